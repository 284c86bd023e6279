#pragma once

// The three button looks of every view. A style is a value (kind and minimum height); the button
// draws its label, optional symbol and fill from it. Styles have no hover look and do not dim when
// disabled: a caller that wants a dimmed button sets its opacity.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <optional>

#include "kit/focus_ring.hpp"
#include "kit/palette.hpp"

namespace talvane {

struct ButtonStyle {
    enum class Kind { Primary, Secondary, Danger };
    Kind kind = Kind::Secondary;
    qreal height = 36;

    QFont labelFont() const;
    QColor labelColor() const;
    qreal horizontalPadding() const;
    QColor fill(bool pressed) const;
    std::optional<QColor> border() const;
    // The primary style stretches to the width offered; the others keep their own width.
    bool fillsWidth() const { return kind == Kind::Primary; }

    bool operator==(const ButtonStyle&) const = default;
};

inline ButtonStyle PrimaryButtonStyle(qreal height) { return {ButtonStyle::Kind::Primary, height}; }
inline ButtonStyle SecondaryButtonStyle(qreal height) { return {ButtonStyle::Kind::Secondary, height}; }
inline ButtonStyle DangerButtonStyle(qreal height) { return {ButtonStyle::Kind::Danger, height}; }

class StyledButton : public WithFocusRing<QAbstractButton> {
    Q_OBJECT
  public:
    StyledButton(const QString& text, ButtonStyle style, QWidget* parent = nullptr);

    const ButtonStyle& buttonStyle() const { return style_; }
    void setButtonStyle(const ButtonStyle& style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ButtonStyle style_;
};

// A button that is only its text, in a colour of its own ("Remove" in red): no fill, no border.
class TextButton : public WithFocusRing<QAbstractButton> {
    Q_OBJECT
  public:
    TextButton(const QString& text, const QFont& font, Shade colour, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Shade colour_;
};

// A disclosure: a chevron that points right while closed and down while open, then the title.
// Checked means open.
class DisclosureButton : public WithFocusRing<QAbstractButton> {
    Q_OBJECT
  public:
    DisclosureButton(const QString& title, const QFont& font, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A button that is only a symbol (a row's red trash): no fill and no border, a soft press, and the
// kit's focus ring after keyboard focus.
class SymbolButton : public WithFocusRing<QAbstractButton> {
    Q_OBJECT
  public:
    SymbolButton(const QString& symbol, Shade colour, int symbolSize, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace talvane
