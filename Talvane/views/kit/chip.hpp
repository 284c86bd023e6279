/*
 * Each widget here paints itself from values its owner hands over, and a setter replaces them
 * later, so one widget can follow a changing state. Chip and StatusDot hold plain QColor values,
 * which do not follow a light/dark change by themselves; the owner has to pass new colours.
 */
#pragma once

// Small labels: the capsule chip ("LIVE", "CONNECTED"), the status dot, and the eyebrow above
// sections and card rows ("01 / OVERVIEW").

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

namespace talvane {

class Chip : public QWidget {
    Q_OBJECT
  public:
    Chip(QString text, QColor fill, QColor foreground, bool dot, QWidget* parent = nullptr);
    void set(const QString& text, const QColor& fill, const QColor& foreground, bool dot);
    // The text as drawn: upper-cased.
    QString shownText() const { return text_.toUpper(); }

    QSize sizeHint() const override;
    // The minimum equals the preferred size, so a layout does not squeeze the chip below it.
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Upper-casing happens on reading: a stored "Live" comes out of shownText() as "LIVE".
    QString text_;
    QColor fill_;
    QColor foreground_;
    bool dot_;
};

class StatusDot : public QWidget {
    Q_OBJECT
  public:
    explicit StatusDot(QColor color, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return color_; }
    QSize sizeHint() const override { return {8, 8}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_;
};

class Eyebrow : public QWidget {
    Q_OBJECT
  public:
    Eyebrow(std::optional<QString> number, QString text, QWidget* parent = nullptr);
    void set(const std::optional<QString>& number, const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // No value means an eyebrow without a number.
    std::optional<QString> number_;
    QString text_;
};

}  // namespace talvane
