#pragma once

// Counts widgets as they join a parent, anywhere in the application: every widget a view makes
// is put into it, so this counts what a view creates while it lives.

#include <QApplication>
#include <QChildEvent>
#include <QObject>
#include <cstdint>

namespace bench {

class WidgetCreations : public QObject {
  public:
    WidgetCreations() { qApp->installEventFilter(this); }
    ~WidgetCreations() override { qApp->removeEventFilter(this); }
    std::uint64_t count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded &&
            static_cast<QChildEvent*>(event)->child()->isWidgetType())
            ++count;
        return false;
    }
};

}  // namespace bench
