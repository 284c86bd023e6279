#pragma once

// One program feed's live state: its level meter while live, "Connecting…" or "Off", or its
// problem in red (at most two lines). Follows the runner by itself.

#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace talvane {

class ElidedLabel;
class FeedRunner;
class LevelMeter;

class FeedStateView : public QWidget {
    Q_OBJECT
  public:
    FeedStateView(FeedRunner& runner, int meterWidth, Qt::Alignment alignment, QWidget* parent = nullptr);
    void refresh();

    // What shows now, for tests: "meter", the word, or the problem text.
    QString shownText() const;
    bool showsMeter() const;

  private:
    QPointer<FeedRunner> runner_;
    int meterWidth_;
    LevelMeter* meter_;
    QLabel* word_;
    QWidget* problem_;
    ElidedLabel* problemText_;
};

}  // namespace talvane
