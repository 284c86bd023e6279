#pragma once

// The symbols the views name ("phone.fill", "ear.fill", "headset" …) as icons in a given colour:
// a symbolic icon of the desktop theme where one clearly means the same, else our own drawing.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace talvane {

// A null icon for a name we have no symbol for.
QIcon symbolIcon(const QString& name, const QColor& color);
QPixmap symbolPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);
bool hasSymbol(const QString& name);

}  // namespace talvane
