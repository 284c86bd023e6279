#include "director_window/space_talk.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace talvane {

bool typesSpace(const QWidget* focused) {
    if (auto* line = qobject_cast<const QLineEdit*>(focused)) return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(focused)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(focused)) return !plain->isReadOnly();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(focused)) return !spin->isReadOnly();
    if (auto* combo = qobject_cast<const QComboBox*>(focused)) return combo->isEditable();
    return false;
}

SpaceTalk::SpaceTalk(QWidget* window, std::function<void(bool)> held, QObject* parent)
    : QObject(parent), window_(window), held_(std::move(held)) {
    // Key events go to the focused control first and reach the window only if that control leaves
    // them: only the application sees them before a button takes Space.
    qApp->installEventFilter(this);
}

SpaceTalk::~SpaceTalk() {
    qApp->removeEventFilter(this);
}

void SpaceTalk::release() {
    if (!talking_) return;
    talking_ = false;
    held_(false);
}

bool SpaceTalk::inWindow(const QWidget* widget) const {
    if (!window_) return false;
    while (widget) {
        const QWidget* top = widget->window();
        if (top == window_) return true;
        // A popup belongs to the control that opened it; any other window is a window of its own.
        if (top->windowType() != Qt::Popup) return false;
        widget = top->parentWidget();
    }
    return false;
}

bool SpaceTalk::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Space let go in another window never comes here.
    if (type == QEvent::WindowDeactivate && watched == window_) {
        release();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Space || !watched->isWidgetType()) return false;
    const auto* widget = static_cast<const QWidget*>(watched);
    if (!inWindow(widget)) return false;
    if (type == QEvent::KeyRelease) {
        if (!talking_) return false;
        // A release that auto-repeat sends with each repeated press does not end the hold.
        if (!key->isAutoRepeat()) release();
        return true;
    }
    // While the hold lasts, repeats go nowhere, also where the focus has moved into a field.
    if (talking_) return true;
    if (typesSpace(widget)) return false;
    if (!key->isAutoRepeat()) {
        talking_ = true;
        held_(true);
    }
    return true;
}

}  // namespace talvane
