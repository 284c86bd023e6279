#pragma once

// The small pieces every view builds its texts from: labels that never read their text as
// markup (names and messages come from outside), their colour, and the hairline between rows.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <string>

namespace talvane {

class ElidedLabel;

// Texts from the model and the engine arrive as UTF-8 std::strings.
inline QString toQString(const std::string& text) { return QString::fromStdString(text); }

// Sets the colour a widget draws its text with; an unchanged colour touches nothing.
void setTextColour(QWidget* widget, const QColor& colour);
// A label that never reads its text as markup.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
// A one-line plain-text label cut with "…".
ElidedLabel* elidedLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
// A hairline in the line colour.
QFrame* divider();

}  // namespace talvane
