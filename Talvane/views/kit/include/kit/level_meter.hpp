#pragma once

// A horizontal level bar over a sunken track: green up to 0.95, red above, following the level
// with a short linear glide.

#include <QVariantAnimation>
#include <QWidget>

namespace talvane {

struct LevelMeterBar {
    qreal fraction = 0;  // of the track's width, 0…1
    bool red = false;
    bool operator==(const LevelMeterBar&) const = default;
};

// What the meter draws for a level (NaN and negatives draw nothing).
LevelMeterBar levelMeterBar(float level);

class LevelMeter : public QWidget {
    Q_OBJECT
  public:
    explicit LevelMeter(qreal height, QWidget* parent = nullptr);
    void setLevel(float level);
    float level() const { return level_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    float level_ = 0;
    qreal shownFraction_ = 0;
    QVariantAnimation glide_;
};

}  // namespace talvane
