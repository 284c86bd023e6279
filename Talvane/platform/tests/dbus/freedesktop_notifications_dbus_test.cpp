// End to end over a real D-Bus daemon: run under `dbus-run-session`. A small stand-in for the
// desktop's notification service sits on its own connection to the private session bus, so every
// call and signal passes through the daemon as it would on a desktop.

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusError>
#include <QVariantMap>

#include "platform/freedesktop_notification_center.hpp"
#include "platform/qt_wait.hpp"
#include "platform/signal_notifications.hpp"

namespace talvane {
namespace {

struct NotifyCall {
    QString app;
    uint replaces;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    uint id;
};

class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    std::vector<NotifyCall> notifies;
    std::vector<uint> closes;

  public slots:
    QStringList GetCapabilities() { return {"actions", "body", "body-markup"}; }
    uint Notify(const QString& app, uint replaces, const QString& /*icon*/, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int /*timeout*/) {
        const uint id = replaces != 0 ? replaces : ++lastId_;
        notifies.push_back({app, replaces, summary, body, actions, hints, id});
        return id;
    }
    void CloseNotification(uint id) {
        closes.push_back(id);
        emit NotificationClosed(id, 3);
    }

  signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

  private:
    uint lastId_ = 100;
};

class FreedesktopNotificationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(serviceBus.isConnected()) << "run this test under dbus-run-session";
        ASSERT_TRUE(serviceBus.registerObject(
            "/org/freedesktop/Notifications", &service,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(serviceBus.registerService("org.freedesktop.Notifications"))
            << serviceBus.lastError().message().toStdString();
        center = std::make_unique<FreedesktopNotificationCenter>(QDBusConnection::sessionBus());
        notifications = std::make_unique<SignalNotifications>(*center);
        notifications->onAction = [this](std::uint64_t id, SignalNotifications::Action a) {
            actions.emplace_back(id, a);
        };
        notifications->onRequest = [this](std::uint64_t id) { requests.push_back(id); };
    }
    void TearDown() override {
        serviceBus.unregisterService("org.freedesktop.Notifications");
        serviceBus.unregisterObject("/org/freedesktop/Notifications");
    }

    // Posts and waits until the service has it and its id has come back: the answer to Notify is
    // sent before anything the service does afterwards, so a response from it is then ours.
    uint post(const std::function<void()>& posting) {
        const std::size_t before = service.notifies.size();
        posting();
        EXPECT_TRUE(testing::waitUntil([&] { return service.notifies.size() >= before + 1; }));
        return service.notifies.at(before).id;
    }

    QDBusConnection serviceBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notification-service");
    FakeNotificationService service;
    std::unique_ptr<FreedesktopNotificationCenter> center;
    std::unique_ptr<SignalNotifications> notifications;
    std::vector<std::pair<std::uint64_t, SignalNotifications::Action>> actions;
    std::vector<std::uint64_t> requests;
};

TEST_F(FreedesktopNotificationsTest, PostsRespondsReplacesAndRemoves) {
    const uint callId =
        post([&] { notifications->postSignal(42, true, "Call from <Sam>", "<b>Sam & co</b>"); });
    const NotifyCall& call = service.notifies.back();
    EXPECT_EQ(call.app, "Talvane");
    EXPECT_EQ(call.replaces, 0u);
    EXPECT_EQ(call.summary, "Call from <Sam>");
    EXPECT_EQ(call.body, "&lt;b&gt;Sam &amp; co&lt;/b&gt;");  // shown as typed, never as markup
    EXPECT_EQ(call.actions,
              (QStringList{"default", "Open", "answer", "Answer", "decline", "Decline"}));
    EXPECT_EQ(call.hints.value("suppress-sound").toBool(), true);

    // The operator answers from the desktop.
    emit service.ActionInvoked(callId, "answer");
    ASSERT_TRUE(testing::waitUntil([&] { return !actions.empty(); }));
    EXPECT_EQ(actions[0], std::make_pair(std::uint64_t{42}, SignalNotifications::Action::answer));

    // Another application's notification is not ours.
    emit service.ActionInvoked(7, "answer");

    // A ping with the same signal id replaces the call in place.
    post([&] { notifications->postSignal(42, false, "Sam pinged", "Camera"); });
    EXPECT_EQ(service.notifies.back().replaces, callId);
    EXPECT_EQ(service.notifies.back().actions,
              (QStringList{"default", "Open", "callBack", "Call back", "dismiss", "Dismiss"}));

    const uint requestId = post(
        [&] { notifications->postRequest(7, "Lee wants to join", "Guest, no Quorvel account"); });
    EXPECT_EQ(service.notifies.back().actions, (QStringList{"default", "Open", "open", "Review"}));
    emit service.ActionInvoked(requestId, "default");
    ASSERT_TRUE(testing::waitUntil([&] { return !requests.empty(); }));
    EXPECT_EQ(requests[0], 7u);
    EXPECT_EQ(actions.size(), 1u);

    EXPECT_EQ(center->deliveredIdentifiers(), (QStringList{"request-7", "signal-42"}));
    notifications->clearSignals();
    ASSERT_TRUE(testing::waitUntil([&] { return !service.closes.empty(); }));
    EXPECT_EQ(service.closes[0], callId);
    EXPECT_EQ(center->deliveredIdentifiers(), QStringList{"request-7"});
}

TEST_F(FreedesktopNotificationsTest, NotificationsTheDesktopClosedAreNoLongerDelivered) {
    const uint first = post([&] { notifications->postRequest(1, "A wants to join", ""); });
    const uint second = post([&] { notifications->postRequest(2, "B wants to join", ""); });
    // A signal reaches the client only after the answer to the post before it. Sent in this order,
    // once the dismissed one is gone the expired one has been handled too.
    emit service.NotificationClosed(second, 1);  // expired: may still be in the desktop's list
    emit service.NotificationClosed(first, 2);   // dismissed by the operator
    ASSERT_TRUE(
        testing::waitUntil([&] { return !center->deliveredIdentifiers().contains("request-1"); }));
    EXPECT_EQ(center->deliveredIdentifiers(), QStringList{"request-2"});
}

TEST_F(FreedesktopNotificationsTest, ARemovalBeforeTheServiceAnsweredStillClosesIt) {
    notifications->postSignal(9, true, "Call", "");
    notifications->clearSignals();  // the id is not known yet
    EXPECT_TRUE(center->deliveredIdentifiers().isEmpty());
    ASSERT_TRUE(testing::waitUntil([&] { return !service.closes.empty(); }));
    EXPECT_EQ(service.closes[0], service.notifies.back().id);
}

}  // namespace
}  // namespace talvane

#include "freedesktop_notifications_dbus_test.moc"
