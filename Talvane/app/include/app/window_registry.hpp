#pragma once

// The application's windows by id: opening an id brings up its window, making it first if it is
// not open, or raising the one that is. A closed window is gone; opening its id again makes a
// fresh one, as on the first time.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

namespace talvane {

class WindowRegistry : public QObject {
    Q_OBJECT
  public:
    struct Scene {
        QString id;
        QString title;
        // An empty size: the content's own size.
        QSize defaultSize;
        std::function<QWidget*()> makeContent;
    };

    using QObject::QObject;
    ~WindowRegistry() override;

    // Whether opening a window also gives it the keyboard.
    enum class Activation { activate, keep };

    void addScene(Scene scene);
    // Opens the scene's window or raises the open one. Null for an unknown id. A window opens
    // inside the available area of the screen the person is on.
    QWidget* open(const QString& id, Activation activation = Activation::activate);
    // The open window of `id`, or null.
    QWidget* window(const QString& id) const;
    // Every open window, in the order their scenes were added.
    std::vector<QWidget*> windows() const;
    // The window the person is in: the open window that was last activated, or opened and given
    // the keyboard since (before the window system has made it the active window). Else null.
    QWidget* current() const { return current_; }
    // Asked before a window closes at the person's request; false keeps it open.
    void setCloseGuard(std::function<bool(QWidget* window)> guard);

  signals:
    // A window was shown, hidden, closed, minimised or restored, or became active.
    void windowsChanged();
    // A window was closed (it is gone: opening its id again makes a fresh one).
    void windowClosed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::vector<Scene> scenes_;
    std::map<QString, QPointer<QWidget>> open_;
    std::function<bool(QWidget*)> closeGuard_;
    QPointer<QWidget> current_;
};

}  // namespace talvane
