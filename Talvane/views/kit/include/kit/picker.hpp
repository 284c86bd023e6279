#pragma once

// A menu picker (a combo box in the kit's look) whose chosen item's text is shortened with "…"
// when the picker is narrower than it: device, party and role names come from outside and can be
// of any length. It opens the kit's menu (rounded, the current item ticked) rather than the
// platform's square list.

#include <QComboBox>
#include <QMenu>
#include <QPointer>

namespace talvane {

class Picker : public QComboBox {
    Q_OBJECT
  public:
    explicit Picker(QWidget* parent = nullptr);
    // The chosen item's text as drawn at the picker's present width.
    QString shownText() const;
    // Never shorter than the style sheet's least height, however the layout asks.
    QSize sizeHint() const override;
    // The menu opens below the picker, at least as wide; choosing an item makes it current and
    // emits `activated` and `textActivated`, as the platform's list does.
    void showPopup() override;
    void hidePopup() override;
    // The open menu (none while closed).
    QMenu* popupMenu() const { return menu_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect textRect() const;
    QPointer<QMenu> menu_;
};

}  // namespace talvane
