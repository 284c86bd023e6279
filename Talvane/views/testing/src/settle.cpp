#include "views_testing/settle.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDeadlineTimer>
#include <QScrollBar>
#include <QThread>
#include <vector>

namespace talvane::testing {

namespace {

// Where every shown widget stands and how far every area is scrolled.
void addPlacesAndScrolls(QWidget* window, std::vector<int>& state) {
    if (!window->isVisible()) return;
    state.insert(state.end(), {window->width(), window->height()});
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        const QRect at(widget->mapTo(window, QPoint(0, 0)), widget->size());
        state.insert(state.end(), {at.x(), at.y(), at.width(), at.height()});
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
            state.insert(
                state.end(),
                {area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum(),
                 area->horizontalScrollBar()->value(), area->horizontalScrollBar()->maximum()});
        }
    }
}

std::vector<int> placesAndScrolls(QWidget* window) {
    std::vector<int> state;
    if (window != nullptr) {
        addPlacesAndScrolls(window, state);
    } else {
        for (QWidget* topLevel : QApplication::topLevelWidgets()) {
            addPlacesAndScrolls(topLevel, state);
        }
    }
    return state;
}

}  // namespace

bool settled(QWidget* window, std::chrono::milliseconds deadline) {
    // Turns that move nothing, in a row, before the layout counts as at rest; each turn also
    // lets a short wait pass, so work queued behind a timer gets its turn.
    constexpr int restingTurns = 3;
    QDeadlineTimer timer(deadline);
    std::vector<int> before;
    int unchanged = -1;
    while (!timer.hasExpired()) {
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::vector<int> now = placesAndScrolls(window);
        unchanged = now == before ? unchanged + 1 : 0;
        if (unchanged == restingTurns) return true;
        before = std::move(now);
        QThread::msleep(2);
    }
    return false;
}

}  // namespace talvane::testing
