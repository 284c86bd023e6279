#pragma once

// Small widgets the show-setup editors share beside the kit's text parts: the selectable capsule
// chip and a wrapping row of them, the segmented picker, and label helpers.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

#include "kit/styled_button.hpp"
#include "kit/text_parts.hpp"

namespace talvane {
class BrandCard;
}

namespace talvane::setup_view {

// A capsule 30 high: selected chips are filled with the soft accent and bordered with the accent.
// Party chips lead with a dot in the party's colour. Long texts are shortened with "…".
class SelectableChip : public QAbstractButton {
    Q_OBJECT
  public:
    SelectableChip(QString key, qreal sidePadding, QWidget* parent = nullptr);
    const QString& key() const { return key_; }
    const QString& label() const { return label_; }
    void setLook(const QString& text, std::optional<QColor> dot, bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString shownText() const;
    QString key_;
    QString label_;
    qreal sidePadding_;
    std::optional<QColor> dot_;
    bool selected_ = false;
};

// One chip per item, 8 apart, wrapping onto further lines where the width runs out. Chips of
// keys that stay are kept; `toggled` comes only from clicks.
class ChipFlow : public QWidget {
    Q_OBJECT
  public:
    struct Item {
        QString key;
        QString text;
        std::optional<QColor> dot;
        bool selected = false;
    };
    ChipFlow(qreal sidePadding, QWidget* parent = nullptr);
    void setItems(const std::vector<Item>& items);
    SelectableChip* chip(const QString& key) const;
    std::vector<SelectableChip*> chips() const { return chips_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void toggled(const QString& key);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    int place(int width, bool apply) const;
    qreal sidePadding_;
    std::vector<SelectableChip*> chips_;
};

// A row of segments, one of them current. `picked` comes only from clicks.
class SegmentedPicker : public QWidget {
    Q_OBJECT
  public:
    SegmentedPicker(const QStringList& segments, int width, const QString& title,
                    QWidget* parent = nullptr);
    void setCurrent(int index);
    int current() const { return current_; }
    QAbstractButton* segment(int index) const {
        return segments_.at(static_cast<std::size_t>(index));
    }

  signals:
    void picked(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<QAbstractButton*> segments_;
    int current_ = 0;
};

// A check box drawn in the kit's colours: a rounded square with a tick, then its title.
class CheckRow : public QAbstractButton {
    Q_OBJECT
  public:
    CheckRow(const QString& title, const QFont& font, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A wrapping label that keeps its maximum width also when the layout asks for its height.
class WrappedLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
    int heightForWidth(int width) const override {
        return QLabel::heightForWidth(qMin(width, maximumWidth()));
    }
};

// A plain-text label (outside text is never markup).
QLabel* makeLabel(const QString& text, const QFont& font, const Shade& colour, bool wraps = false);
// A wrapping plain-text label at most `maxWidth` wide.
QLabel* makeWrappedLabel(const QString& text, const QFont& font, const Shade& colour, int maxWidth);
// Shows `text` on the button, shortened with "…" to `maxWidth` for the label; the whole text is
// its accessible name.
void setButtonText(QAbstractButton* button, const QString& text, const QFont& font, qreal maxWidth);
// The card's content takes the card's whole width (the kit's card keeps its content leading and
// as narrow as it can be).
void fillWidth(BrandCard* card);
// An eyebrow's text (drawn upper-case) shortened with "…" to `maxWidth`, so that a long group
// name cannot widen its card.
QString eyebrowText(const QString& text, qreal maxWidth);
// A tooltip that shows `text` as it is: tooltips would otherwise guess markup in outside names.
void setPlainToolTip(QWidget* widget, const QString& text);
// The red trash button of rows.
SymbolButton* makeTrashButton(const QString& accessibleName);
// A menu entry's title showing `text` as it is ("&" is no mnemonic).
QString menuTitle(const QString& text);
// Opens `menu` under `anchor`, without a nested event loop.
void popUpBelow(QMenu* menu, QWidget* anchor);

}  // namespace talvane::setup_view
