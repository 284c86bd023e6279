#pragma once

// The application's outer layer: the tray icon (the menu-bar extra) with its popup, the main and
// director windows, the first-launch rule, and whether the application shows as a regular one.
// There is always a way back to the application: with a tray, its icon; without one, the tray's
// popup as a small window of its own, and closing the last window quits as the tray's Quit would.
// No quit the person starts drops the crew without asking first; a termination signal or a
// logout ends the application without asking.

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>

#include "app/activation_policy.hpp"
#include "app/menu_bar_label.hpp"
#include "app/scene_contents.hpp"
#include "app/window_registry.hpp"
#include "kit/confirm_dialog.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {

class TalvaneModel;

class TalvaneApp : public QObject {
    Q_OBJECT
  public:
    // `trayAvailable`: whether the desktop shows tray icons now. Without a tray the menu window
    // (the popup's content as a window) opens at start, so the application is never invisible.
    TalvaneApp(TalvaneModel& model, UserDefaults& defaults, SceneContents contents,
               bool trayAvailable, QObject* parent = nullptr);
    ~TalvaneApp() override;

    // Follows the desktop's tray coming or going. When it goes, the menu window opens.
    void setTrayAvailable(bool available);
    // A second launch: brings the main window forward (opening it when it is closed); without a
    // tray, the menu window, which leads to every other.
    void showOnRelaunch();
    // Quits, but asks first while crew are on, naming how many would be dropped.
    void requestQuit();
    // Brings the application to the front: the window the person is in or was just given.
    void activate();
    // The open question before quitting, else null.
    ConfirmDialog* quitQuestion() const { return quitQuestion_; }
    // Ends the application without asking, whatever windows are open, stopping the services as
    // any quit does. A quit of the application that did not come from here (a termination
    // signal's, a session manager's at logout) ends it this way too.
    void terminate();

    WindowRegistry& windows() { return registry_; }
    // Null without a tray.
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    // The tray popup while it exists, else null.
    QWidget* popup() const { return popup_; }
    // Opens the popup under the tray icon, or closes it when open.
    void togglePopup();

    MenuBarLook look() const { return look_; }
    ActivationPolicy activationPolicy() const { return policy_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void makeTrayIcon();
    QWidget* withQuitKey(QWidget* window);
    void showWayBack();
    bool mayClose(QWidget* window);
    void askToQuit(QWidget* over);
    void quitNow();
    void quitWithoutAWayBack();
    void refreshLook();
    void labelShown();
    void scheduleActivationUpdate();
    void updateActivationPolicy();

    TalvaneModel& model_;
    UserDefaults& defaults_;
    SceneContents contents_;
    WindowRegistry registry_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<QWidget> popup_;
    QPointer<ConfirmDialog> quitQuestion_;
    MenuBarLook look_;
    ActivationPolicy policy_ = ActivationPolicy::Accessory;
    bool activationUpdateQueued_ = false;
    bool quitting_ = false;
};

// The question before quitting while `crew` people are on: "Quit Talvane?" and
// "<crew> crew will be disconnected.", with the button "Quit".
struct QuitQuestionTexts {
    QString question;
    QString detail;
    QString action;
    bool operator==(const QuitQuestionTexts&) const = default;
};
QuitQuestionTexts quitQuestionTexts(int crew);

// Brings the application's active window, else its first visible window, to the front.
void activateApplicationWindows();

// The tray icon's image for `icon`, tinted with `color` (a stand-in for a menu bar's template
// image tinting).
QIcon menuBarIcon(MenuBarIcon icon, const QColor& color);

}  // namespace talvane
