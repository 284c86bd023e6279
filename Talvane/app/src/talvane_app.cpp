#include "app/talvane_app.hpp"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QSvgRenderer>
#include <QTimer>

#include "kit/confirm_dialog.hpp"
#include "model/talvane_model.hpp"

// The icons are compiled into this static library; its resources register only when asked, and
// only from outside any namespace.
static void registerAppResources() {
    Q_INIT_RESOURCE(app);
}

namespace talvane {

namespace {

// Panels may be light or dark and do not say which: a middle grey reads on both.
const QColor kTrayInk(0x8c, 0x8c, 0x8c);

const QString kMainId = QStringLiteral("talvane");
const QString kDirectorId = QStringLiteral("director");
// The tray's popup content in a window of its own, for desktops without a tray.
const QString kMenuId = QStringLiteral("menu");

QString iconResource(MenuBarIcon icon) {
    switch (icon) {
        case MenuBarIcon::Call:
            return QStringLiteral(":/talvane/phone.svg");
        case MenuBarIcon::Ping:
            return QStringLiteral(":/talvane/bell.svg");
        case MenuBarIcon::Request:
            return QStringLiteral(":/talvane/person-plus.svg");
        case MenuBarIcon::Headset:
            return QStringLiteral(":/talvane/headset.svg");
        case MenuBarIcon::Warning:
            return QStringLiteral(":/talvane/warning.svg");
    }
    return {};
}

WindowFacts factsOf(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    return WindowFacts{
        type == Qt::Popup || type == Qt::Tool || type == Qt::ToolTip,
        !window->windowFlags().testFlag(Qt::FramelessWindowHint) && type != Qt::Popup,
        window->isVisible(),
        window->isMinimized(),
    };
}

}  // namespace

QuitQuestionTexts quitQuestionTexts(int crew) {
    return {QStringLiteral("Quit Talvane?"),
            QString::number(crew) + QStringLiteral(" crew will be disconnected."),
            QStringLiteral("Quit")};
}

QIcon menuBarIcon(MenuBarIcon icon, const QColor& color) {
    static const bool registered = (registerAppResources(), true);
    Q_UNUSED(registered);
    QFile file(iconResource(icon));
    QIcon result;
    if (!file.open(QIODevice::ReadOnly)) return result;
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name().toLatin1());
    QSvgRenderer renderer(svg);
    for (const int size : {18, 36, 54}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

void activateApplicationWindows() {
    QWidget* target = QApplication::activeWindow();
    if (!target) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowType() != Qt::Popup) {
                target = widget;
                break;
            }
        }
    }
    if (!target) return;
    target->raise();
    target->activateWindow();
}

TalvaneApp::TalvaneApp(TalvaneModel& model, UserDefaults& defaults, SceneContents contents,
                       bool trayAvailable, QObject* parent)
    : QObject(parent), model_(model), defaults_(defaults), contents_(std::move(contents)) {
    registry_.addScene({kMainId, QStringLiteral("Talvane"), QSize(1180, 820),
                        [this] { return withQuitKey(contents_.talvaneWindow()); }});
    registry_.addScene({kDirectorId, QStringLiteral("Director"), QSize(1280, 820),
                        [this] { return withQuitKey(contents_.directorPanel()); }});
    registry_.addScene({kMenuId, QStringLiteral("Talvane"), QSize(), [this] {
                            return contents_.menuView([this](const QString& id) { registry_.open(id); });
                        }});
    registry_.setCloseGuard([this](QWidget* window) { return mayClose(window); });
    connect(&registry_, &WindowRegistry::windowsChanged, this,
            &TalvaneApp::scheduleActivationUpdate);
    // Looked at once the closed window is gone for good.
    connect(&registry_, &WindowRegistry::windowClosed, this, [this] {
        QTimer::singleShot(0, this, &TalvaneApp::quitWithoutAWayBack);
    });

    connect(&model_.server(), &ServerController::stateChanged, this, &TalvaneApp::refreshLook);
    connect(&model_.server(), &ServerController::statusChanged, this, &TalvaneApp::refreshLook);
    connect(&model_.director(), &DirectorStation::incomingChanged, this,
            &TalvaneApp::refreshLook);
    look_ = menuBarLook(menuBarOk(model_.server().state()),
                        menuSignal(model_.director().incomingCalls(),
                                   model_.director().incomingPings(), model_.server().status()));

    // The quits that reach the application from outside come as its quit event.
    QCoreApplication::instance()->installEventFilter(this);

    if (trayAvailable) makeTrayIcon();
    // As the label first shows: the open-window action is registered, and on the very first
    // launch the main window opens; with no tray to show the label in, the menu window stands in
    // for it, over the main window.
    QTimer::singleShot(0, this, [this] {
        labelShown();
        if (!tray_) showWayBack();
    });
}

TalvaneApp::~TalvaneApp() {
    // The windows closed below are not the operator's doing.
    disconnect(&registry_, nullptr, this, nullptr);
    registry_.setCloseGuard({});
    if (model_.openTalvaneWindow()) model_.setOpenTalvaneWindow({});
    delete quitQuestion_.data();
    delete popup_.data();
}

void TalvaneApp::makeTrayIcon() {
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setIcon(menuBarIcon(look_.icon, kTrayInk));
    tray_->setToolTip(look_.accessibilityLabel);
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                    togglePopup();
            });
    tray_->show();
}

QWidget* TalvaneApp::withQuitKey(QWidget* window) {
    // Ctrl+Q does in every window what the menu's Quit Talvane does; the menu view has its own.
    // Named outright: the desktops' quit key, which some platform themes leave unset.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
    connect(quit, &QShortcut::activated, this, &TalvaneApp::requestQuit);
    return window;
}

void TalvaneApp::setTrayAvailable(bool available) {
    if (available == (tray_ != nullptr)) return;
    if (available) {
        makeTrayIcon();
        return;
    }
    if (popup_) popup_->close();
    tray_.reset();
    // Without a tray the menu window is the way to every window. It does not take the keyboard
    // from a window the person is in (the director may be holding Space to talk).
    for (QWidget* window : registry_.windows())
        if (window->isActiveWindow()) {
            registry_.open(kMenuId, WindowRegistry::Activation::keep);
            return;
        }
    showWayBack();
}

void TalvaneApp::showWayBack() {
    // Raised and activated last, so that it is above every other window of the application, with
    // or without a window manager.
    registry_.open(kMenuId);
}

void TalvaneApp::showOnRelaunch() {
    if (tray_) {
        registry_.open(kMainId);
        return;
    }
    showWayBack();
}

bool TalvaneApp::mayClose(QWidget* window) {
    if (tray_ || quitting_) return true;
    for (const QWidget* other : registry_.windows())
        if (other != window) return true;
    // The last window: closing it quits, which must not drop the crew unasked.
    if (model_.connectedCrew() == 0) return true;
    askToQuit(window);
    return false;
}

void TalvaneApp::requestQuit() {
    if (quitting_) return;
    if (model_.connectedCrew() == 0) {
        quitNow();
        return;
    }
    // Over the window the person is in; from the tray's popup, which closes, on its own.
    QWidget* over = nullptr;
    for (QWidget* window : registry_.windows())
        if (window == QApplication::activeWindow()) over = window;
    if (popup_) popup_->close();
    askToQuit(over);
}

void TalvaneApp::askToQuit(QWidget* over) {
    if (quitQuestion_) {
        quitQuestion_->raise();
        quitQuestion_->activateWindow();
        return;
    }
    const QuitQuestionTexts texts = quitQuestionTexts(model_.connectedCrew());
    auto* question = new ConfirmDialog({.title = texts.question,
                                        .body = texts.detail,
                                        .confirm = texts.action,
                                        .destructive = true},
                                       over);
    connect(question, &ConfirmDialog::confirmed, this, &TalvaneApp::quitNow);
    quitQuestion_ = question;
    question->open();
}

void TalvaneApp::terminate() {
    if (quitQuestion_) quitQuestion_->close();
    quitNow();
}

bool TalvaneApp::eventFilter(QObject* watched, QEvent* event) {
    // Its own quit passes once the services are stopped. Any other was asked from outside: a
    // termination signal's handler or the session manager at logout, which nothing may hold up,
    // or the process is killed later with the clean-up undone.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !quitting_) {
        terminate();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TalvaneApp::quitNow() {
    if (quitting_) return;
    quitting_ = true;
    model_.quit();
}

void TalvaneApp::quitWithoutAWayBack() {
    if (tray_ || quitting_ || !registry_.windows().empty()) return;
    // Nothing would be left to reach the application by: no icon, no window, no Quit. The last
    // window closed only because nobody was on, or the person chose to quit.
    quitNow();
}

void TalvaneApp::labelShown() {
    model_.setOpenTalvaneWindow([this] { registry_.open(kMainId); });
    if (defaults_.boolValue(QStringLiteral("hasLaunched"), false)) return;
    defaults_.setValue(QStringLiteral("hasLaunched"), true);
    registry_.open(kMainId);
    activate();
}

void TalvaneApp::refreshLook() {
    const MenuBarLook look =
        menuBarLook(menuBarOk(model_.server().state()),
                    menuSignal(model_.director().incomingCalls(), model_.director().incomingPings(),
                               model_.server().status()));
    if (look == look_) return;
    look_ = look;
    if (tray_) {
        tray_->setIcon(menuBarIcon(look_.icon, kTrayInk));
        tray_->setToolTip(look_.accessibilityLabel);
    }
}

void TalvaneApp::togglePopup() {
    if (popup_ && popup_->isVisible()) {
        popup_->close();
        return;
    }
    if (!popup_) {
        popup_ = contents_.menuView([this](const QString& id) {
            if (popup_) popup_->close();
            registry_.open(id);
        });
        popup_->setWindowFlags(Qt::Popup);
        popup_->setAttribute(Qt::WA_DeleteOnClose);
    }
    popup_->adjustSize();
    // Under (or over) the tray icon when the tray tells where it is, else at the pointer.
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    QPoint at = icon.isValid() ? icon.bottomLeft() : QCursor::pos();
    if (const QScreen* screen = QGuiApplication::screenAt(at)) {
        const QRect area = screen->availableGeometry();
        if (at.y() + popup_->height() > area.bottom())
            at.setY((icon.isValid() ? icon.top() : at.y()) - popup_->height());
        at.setX(std::min(at.x(), area.right() - popup_->width()));
        at.setX(std::max(at.x(), area.left()));
        at.setY(std::max(at.y(), area.top()));
    }
    popup_->move(at);
    popup_->show();
}

void TalvaneApp::scheduleActivationUpdate() {
    // On the next turn, once the window system has settled what changed.
    if (activationUpdateQueued_) return;
    activationUpdateQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        activationUpdateQueued_ = false;
        updateActivationPolicy();
    });
}

void TalvaneApp::updateActivationPolicy() {
    std::vector<WindowFacts> facts;
    for (const QWidget* window : registry_.windows()) facts.push_back(factsOf(window));
    if (popup_) facts.push_back(factsOf(popup_));
    const ActivationStep step = decideActivation(facts, policy_);
    if (!step.setPolicy) return;
    policy_ = *step.setPolicy;
    if (step.activate) activate();
}

void TalvaneApp::activate() {
    // The window just opened may not be the active window yet: raising the one that still is
    // would bury it.
    if (QWidget* current = registry_.current(); current && current->isVisible()) {
        current->raise();
        current->activateWindow();
        return;
    }
    activateApplicationWindows();
}

}  // namespace talvane
