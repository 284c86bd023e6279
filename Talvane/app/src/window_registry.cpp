#include "app/window_registry.hpp"

#include <QEvent>
#include <algorithm>

namespace talvane {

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

QWidget* WindowRegistry::open(const QString& id) {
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
        existing->setAttribute(Qt::WA_DeleteOnClose);
        existing->installEventFilter(this);
        connect(existing, &QObject::destroyed, this, &WindowRegistry::windowsChanged);
        connect(existing, &QObject::destroyed, this, &WindowRegistry::windowClosed);
        open_[id] = existing;
    }
    if (existing->isMinimized()) existing->showNormal();
    existing->show();
    existing->raise();
    existing->activateWindow();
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
