#include "app/window_registry.hpp"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QScreen>
#include <algorithm>

#include "app/window_placement.hpp"

namespace talvane {

namespace {

// A title bar and thin borders, for as long as no window of the application shows the frame the
// window manager really adds.
const QMargins kTypicalFrame(4, 32, 4, 4);

// The window manager's frame around `window` once it is shown.
QMargins frameOf(const QWidget* window) {
    const QRect inner = window->geometry();
    const QRect outer = window->frameGeometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

// Puts a new window inside the available area of the screen the person is on: the screen of the
// application's active window, else the one under the pointer.
void place(QWidget* window) {
    std::vector<QRect> areas;
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        areas.push_back(primary->availableGeometry());
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            areas.push_back(screen->availableGeometry());
    // Every window of the application has the same frame: any shown one tells how large it is
    // (popups and dialogs have none or another).
    const QWidget* active = QApplication::activeWindow();
    const QWidget* framed = active && active->windowType() == Qt::Window ? active : nullptr;
    for (const QWidget* other : QApplication::topLevelWidgets())
        if (!framed && other != window && other->isVisible() && other->windowType() == Qt::Window)
            framed = other;
    const QMargins frame = framed ? frameOf(framed) : kTypicalFrame;
    const QPoint near = active ? active->frameGeometry().center() : QCursor::pos();
    const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint());
    const QRect placed = placeWindow({window->size(), minimum, frame}, areas, near);
    window->resize(placed.size());
    // Placed by its frame's corner: window managers put the frame there (an X11 window's
    // position is its frame's unless it asks otherwise), and without one it is the window's own.
    window->move(placed.topLeft() - QPoint(frame.left(), frame.top()));
}

}  // namespace

WindowRegistry::~WindowRegistry() {
    for (auto& [id, window] : open_) delete window.data();
}

void WindowRegistry::addScene(Scene scene) {
    scenes_.push_back(std::move(scene));
}

QWidget* WindowRegistry::window(const QString& id) const {
    const auto found = open_.find(id);
    return found == open_.end() ? nullptr : found->second.data();
}

std::vector<QWidget*> WindowRegistry::windows() const {
    std::vector<QWidget*> list;
    for (const Scene& scene : scenes_)
        if (QWidget* w = window(scene.id)) list.push_back(w);
    return list;
}

QWidget* WindowRegistry::open(const QString& id, Activation activation) {
    QWidget* existing = window(id);
    if (!existing) {
        const auto scene = std::find_if(scenes_.begin(), scenes_.end(),
                                        [&](const Scene& s) { return s.id == id; });
        if (scene == scenes_.end()) return nullptr;
        existing = scene->makeContent();
        existing->setWindowTitle(scene->title);
        existing->setObjectName(scene->id);
        if (scene->defaultSize.isEmpty())
            existing->adjustSize();
        else
            existing->resize(scene->defaultSize);
        place(existing);
        existing->setAttribute(Qt::WA_DeleteOnClose);
        existing->installEventFilter(this);
        connect(existing, &QObject::destroyed, this, &WindowRegistry::windowsChanged);
        connect(existing, &QObject::destroyed, this, &WindowRegistry::windowClosed);
        open_[id] = existing;
    }
    if (existing->isMinimized()) existing->showNormal();
    existing->setAttribute(Qt::WA_ShowWithoutActivating, activation == Activation::keep);
    existing->show();
    existing->raise();
    if (activation == Activation::activate) {
        existing->activateWindow();
        current_ = existing;
    }
    return existing;
}

void WindowRegistry::setCloseGuard(std::function<bool(QWidget*)> guard) {
    closeGuard_ = std::move(guard);
}

bool WindowRegistry::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && closeGuard_ && watched->isWidgetType() &&
        !closeGuard_(static_cast<QWidget*>(watched))) {
        event->ignore();
        return true;
    }
    if (event->type() == QEvent::WindowActivate) current_ = static_cast<QWidget*>(watched);
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::WindowStateChange:
        case QEvent::WindowActivate:
            emit windowsChanged();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace talvane
