// The logind inhibitor against a fake login manager on a private peer-to-peer D-Bus connection.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusServer>
#include <QDBusUnixFileDescriptor>
#include <QTemporaryDir>

#include "platform/power_activity.hpp"
#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

using testing::waitUntil;

// Hands out the write end of a pipe as the lock, as logind does with its inhibitor descriptors;
// the lock is free again once every copy of that end is closed, which the read end shows as EOF.
class FakeLogin : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public:
    QStringList lastCall;
    int readEnd = -1;
    bool refuse = false;

    ~FakeLogin() override {
        if (readEnd >= 0) close(readEnd);
    }

  public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        lastCall = {what, who, why, mode};
        if (refuse) {
            sendErrorReply(QDBusError::AccessDenied, "not allowed");
            return {};
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return {};
        readEnd = fds[0];
        QDBusUnixFileDescriptor lock(fds[1]);  // takes a copy
        close(fds[1]);
        return lock;
    }
};

bool lockReleased(int readEnd) {
    pollfd p{readEnd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    return read(readEnd, &c, 1) == 0;
}

class PowerActivityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        server = std::make_unique<QDBusServer>("unix:path=" + dir.filePath("bus"));
        ASSERT_TRUE(server->isConnected()) << server->lastError().message().toStdString();
        QObject::connect(server.get(), &QDBusServer::newConnection, [this](const QDBusConnection& c) {
            serverSide = std::make_unique<QDBusConnection>(c);
            serverSide->registerObject("/org/freedesktop/login1", &login, QDBusConnection::ExportAllSlots);
        });
        client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToPeer(server->address(), "power-test"));
        ASSERT_TRUE(client->isConnected());
        ASSERT_TRUE(waitUntil([&] { return serverSide != nullptr; }));
    }
    void TearDown() override { QDBusConnection::disconnectFromPeer("power-test"); }

    QTemporaryDir dir;
    FakeLogin login;
    std::unique_ptr<QDBusServer> server;
    std::unique_ptr<QDBusConnection> serverSide;
    std::unique_ptr<QDBusConnection> client;
};

TEST_F(PowerActivityTest, HoldsTheIdleLockUntilEnded) {
    LogindInhibitor inhibitor(*client);
    inhibitor.begin("Talvane is running the church's intercom");
    EXPECT_TRUE(inhibitor.held());
    ASSERT_TRUE(waitUntil([&] { return inhibitor.locked(); }));
    EXPECT_EQ(login.lastCall,
              (QStringList{"idle", "Talvane", "Talvane is running the church's intercom", "block"}));
    EXPECT_FALSE(lockReleased(login.readEnd));
    inhibitor.end();
    EXPECT_FALSE(inhibitor.held());
    // The bus's own copies of the lock, in the messages that carried it, go on its thread.
    EXPECT_TRUE(waitUntil([&] { return lockReleased(login.readEnd); }, std::chrono::seconds(5)));
}

TEST_F(PowerActivityTest, ARefusalIsIgnored) {
    login.refuse = true;
    LogindInhibitor inhibitor(*client);
    inhibitor.begin("why");
    ASSERT_TRUE(waitUntil([&] { return !login.lastCall.isEmpty(); }));
    EXPECT_TRUE(inhibitor.held()) << "the work goes on as if held";
    EXPECT_FALSE(inhibitor.locked());
    inhibitor.end();
}

TEST_F(PowerActivityTest, ALockArrivingAfterTheEndIsLetGo) {
    LogindInhibitor inhibitor(*client);
    inhibitor.begin("why");
    inhibitor.end();  // before the answer is in
    ASSERT_TRUE(waitUntil([&] { return login.readEnd >= 0 && lockReleased(login.readEnd); }));
    EXPECT_FALSE(inhibitor.locked());
}

}  // namespace
}  // namespace talvane

#include "power_activity_test.moc"
