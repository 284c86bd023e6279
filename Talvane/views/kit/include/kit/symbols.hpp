#pragma once

// The symbols the views name ("phone.fill", "ear.fill", "headset" …) as icons in a given colour:
// a symbolic icon of the desktop theme where one clearly means the same, else our own drawing.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "kit/palette.hpp"

namespace talvane {

// A null icon for a name we have no symbol for. The icon takes its colour as it is drawn.
QIcon symbolIcon(const QString& name, const Shade& color);
// The same, drawn in `selectedColor` where its item is selected (a menu item under the pointer).
QIcon symbolIcon(const QString& name, const Shade& color, const Shade& selectedColor);
QPixmap symbolPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);
bool hasSymbol(const QString& name);

// A symbol on its own, `size` square, in a colour looked up as it is drawn.
class SymbolView : public QWidget {
    Q_OBJECT
  public:
    SymbolView(QString name, Shade color, int size, QWidget* parent = nullptr);
    void set(const QString& name, const Shade& color);
    QString name() const { return name_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString name_;
    Shade color_;
};

}  // namespace talvane
