/*
 * Finds the director window by its title among the application's windows, to tell whether it has
 * the focus and to bring it forward. A window titled otherwise is not recognized: the check then
 * gives false and showing does nothing.
 */
#include <QGuiApplication>
#include <QWindow>

#include "director/director_seams.hpp"

namespace talvane {
namespace {
const QString kDirectorTitle = QStringLiteral("Director");
}

bool QtDirectorWindows::directorWindowIsKey() const {
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
    const QWindow* focused = QGuiApplication::focusWindow();
    return focused && focused->title() == kDirectorTitle;
}

void QtDirectorWindows::showDirectorWindow() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->title() != kDirectorTitle) continue;
        window->show();
        window->raise();
        window->requestActivate();
        return;
    }
}

}  // namespace talvane
