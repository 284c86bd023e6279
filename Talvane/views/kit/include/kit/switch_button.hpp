#pragma once

// An on/off control drawn as a switch (a sliding knob in a capsule) with its title before it. It
// is a check box underneath, so it is read, set and announced like one.

#include <QCheckBox>
#include "kit/focus_ring.hpp"

namespace talvane {

class SwitchButton : public WithFocusRing<QCheckBox> {
    Q_OBJECT
  public:
    explicit SwitchButton(const QString& title = QString(), QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int trackWidth = 36;
    static constexpr int trackHeight = 20;

  protected:
    void paintEvent(QPaintEvent* event) override;
    // The whole face, title included, answers a click.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

  private:
    QRectF trackRect() const;
};

}  // namespace talvane
