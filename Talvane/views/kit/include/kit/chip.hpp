#pragma once

// Small labels: the capsule chip ("LIVE", "CONNECTED"), the status dot, and the eyebrow above
// sections and card rows ("01 / OVERVIEW").

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

#include "kit/palette.hpp"

namespace talvane {

class Chip : public QWidget {
    Q_OBJECT
  public:
    Chip(QString text, Shade fill, Shade foreground, bool dot, QWidget* parent = nullptr);
    void set(const QString& text, const Shade& fill, const Shade& foreground, bool dot);
    // The text as drawn: upper-cased.
    QString shownText() const { return text_.toUpper(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    Shade fill_;
    Shade foreground_;
    bool dot_;
};

class StatusDot : public QWidget {
    Q_OBJECT
  public:
    explicit StatusDot(Shade color, QWidget* parent = nullptr);
    void setColor(const Shade& color);
    QColor color() const { return color_.resolved(); }
    QSize sizeHint() const override { return {8, 8}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Shade color_;
};

// Narrower than its text, the eyebrow shortens the text with "…" (the number always shows).
class Eyebrow : public QWidget {
    Q_OBJECT
  public:
    Eyebrow(std::optional<QString> number, QString text, QWidget* parent = nullptr);
    void set(const std::optional<QString>& number, const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<QString> number_;
    QString text_;
};

}  // namespace talvane
