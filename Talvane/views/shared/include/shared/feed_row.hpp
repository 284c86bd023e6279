#pragma once

// A program feed in a list: its name and input over each other, its live state on the right.
// The overview card and the menu-bar window show the same row at their own sizes.

#include <QPointer>
#include <QWidget>

namespace talvane {

class ElidedLabel;
class FeedRunner;

struct FeedRowLook {
    int nameSize;
    int subtitleSize;
    int meterWidth;
    int verticalPadding;
    bool dividerAbove;
};

class FeedRow : public QWidget {
    Q_OBJECT
  public:
    FeedRow(FeedRunner& runner, const FeedRowLook& look, QWidget* parent = nullptr);
    void refresh();

  private:
    QPointer<FeedRunner> runner_;
    ElidedLabel* name_;
    ElidedLabel* subtitle_;
};

}  // namespace talvane
