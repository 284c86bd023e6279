#pragma once

// Small building blocks the main and menu-bar windows share beside the kit's text parts: wrapping
// labels, section headers, warning banners, switches and layouts without margins.

#include <QBoxLayout>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QString>

#include "kit/focus_ring.hpp"
#include "kit/text_parts.hpp"

namespace talvane {

namespace shared_view {

// A plain-text label (see kit/text_parts.hpp) wrapping onto as many lines as it needs.
QLabel* wrappingLabel(const QString& text, const QFont& font, const Shade& colour, QWidget* parent = nullptr);
// A menu picker whose width never follows its longest item (device and role names come from outside).
QComboBox* picker(const QString& accessibleName, const QFont& font);
QVBoxLayout* column(QWidget* owner, int spacing);
QVBoxLayout* column(int spacing);
QHBoxLayout* row(int spacing);
// A section header: eyebrow with number and word, title, and an optional intro.
QWidget* sectionHeader(const QString& number, const QString& word, const QString& title, const QString& intro);
// A red warning on the soft red fill, with the warning symbol.
QWidget* warningBanner(const QString& text);
// The same for a warning whose words change: the banner and the label that holds them.
struct ChangingBanner {
    QWidget* widget;
    QLabel* text;
};
ChangingBanner changingWarningBanner();
// Fades a disabled button so it reads as unavailable; an enabled one shows plainly again.
void dimWhenDisabled(QWidget* button);
// A card title and its explanation.
QLabel* cardTitle(const QString& text);
QLabel* cardExplanation(const QString& text);

// A switch (a check box drawn as one). The view shows the model's value and acts on `toggled` by
// the user only: call `show` to set it without emitting.
class Switch : public WithFocusRing<QCheckBox> {
    Q_OBJECT
  public:
    explicit Switch(const QString& accessibleName, QWidget* parent = nullptr);
    void showValue(bool on);
    QSize sizeHint() const override { return {44, 26}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace shared_view
}  // namespace talvane
