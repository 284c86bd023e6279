#pragma once

// The small pieces every view builds its texts from: labels that never read their text as
// markup (names and messages come from outside), their colour, and the hairline between rows.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <string>

#include "kit/palette.hpp"

namespace talvane {

class ElidedLabel;

// Texts from the model and the engine arrive as UTF-8 std::strings.
inline QString toQString(const std::string& text) { return QString::fromStdString(text); }

// Sets the colour a widget draws its text with, and keeps it in step with the appearance; an
// unchanged colour touches nothing.
void setTextColour(QWidget* widget, const Shade& colour);
// Sets the room between a label's edges and its text. Unlike setContentsMargins, it survives the
// style sheet polishing the label again (which puts back the margins of its first polish).
void setTextInset(QWidget* label, const QMargins& inset);
// The text colour last set with setTextColour (none: the widget inherits its text colour).
std::optional<Shade> textColourOf(const QWidget* widget);
// Gives every text coloured with a Palette role its colour in the present appearance.
void recolourTexts();
// A label that never reads its text as markup.
QLabel* plainLabel(const QString& text, const QFont& font, const Shade& colour, QWidget* parent = nullptr);
// A one-line plain-text label cut with "…".
ElidedLabel* elidedLabel(const QString& text, const QFont& font, const Shade& colour, QWidget* parent = nullptr);
// A hairline in the line colour, across the width it is given.
QFrame* divider();
// The room above a line of `small` text that puts its baseline level with that of `large` text,
// when both lines start at the same top (box layouts do not align baselines).
int baselineDrop(const QFont& large, const QFont& small);

}  // namespace talvane
