#pragma once

// A menu picker (a combo box in the kit's look) whose chosen item's text is shortened with "…"
// when the picker is narrower than it: device, party and role names come from outside and can be
// of any length.

#include <QComboBox>

namespace talvane {

class Picker : public QComboBox {
    Q_OBJECT
  public:
    explicit Picker(QWidget* parent = nullptr);
    // The chosen item's text as drawn at the picker's present width.
    QString shownText() const;
    // Never shorter than the style sheet's least height, however the layout asks.
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect textRect() const;
};

}  // namespace talvane
