// One copy per user: the lock, the hand-over through the local socket, and a lock left behind.

#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <cstdlib>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using Claim = SingleInstance::Claim;
using testing::waitUntil;

// A later launch, on a thread of its own, while this thread's event loop lets the running copy
// (if it is in this process) answer. The lock tells holders apart by process, and this process
// holds none of the later launch's locks, so it sees the running copy's lock held.
Claim laterLaunch(const QString& folder, std::chrono::milliseconds deadline) {
    std::future<Claim> claim = std::async(std::launch::async, [folder, deadline] {
        SingleInstance later(folder, QStringLiteral("talvane"));
        return later.claim(deadline);
    });
    waitUntil([&] { return claim.wait_for(0s) == std::future_status::ready; }, deadline + 20s);
    return claim.get();
}

// The running copy, in this process.
class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        first = std::make_unique<SingleInstance>(dir.path(), QStringLiteral("talvane"));
        QObject::connect(first.get(), &SingleInstance::showRequested, [this] { ++shows; });
        ASSERT_EQ(first->claim(), Claim::first);
    }

    QTemporaryDir dir;
    std::unique_ptr<SingleInstance> first;
    int shows = 0;
};

TEST_F(SingleInstanceTest, TheFirstLaunchHoldsOnAndALaterOneHandsOver) {
    EXPECT_TRUE(QFile::exists(first->lockPath()));
    EXPECT_TRUE(QFile::exists(first->socketPath()));
    EXPECT_EQ(laterLaunch(dir.path(), 10s), Claim::handedOver);
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(laterLaunch(dir.path(), 10s), Claim::handedOver);
    EXPECT_EQ(shows, 2);
}

TEST_F(SingleInstanceTest, ACopyThatHoldsTheLockButDoesNotAnswerIsLeftAlone) {
    // This thread does not run its event loop meanwhile: the running copy is busy.
    std::future<Claim> claim = std::async(std::launch::async, [folder = dir.path()] {
        SingleInstance later(folder, QStringLiteral("talvane"));
        return later.claim(300ms);
    });
    EXPECT_EQ(claim.get(), Claim::unanswered);
    EXPECT_TRUE(QFile::exists(first->lockPath()));
}

TEST(SingleInstanceDeathTest, ALockLeftByACopyThatEndedWithoutLettingGoIsTakenOver) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying copy runs this test again from its start in a process of its own; it finds the
    // folder through the environment.
    QString folder = QString::fromUtf8(qgetenv("SINGLE_INSTANCE_TEST_FOLDER"));
    std::optional<QTemporaryDir> own;
    if (folder.isEmpty()) {
        own.emplace();
        ASSERT_TRUE(own->isValid());
        folder = own->path();
    }
    qputenv("SINGLE_INSTANCE_TEST_FOLDER", folder.toUtf8());
    const auto forget = qScopeGuard([] { qunsetenv("SINGLE_INSTANCE_TEST_FOLDER"); });

    // A copy that takes the lock and its socket and dies without letting go, as a crash does.
    EXPECT_EXIT(
        {
            SingleInstance crashed(folder, QStringLiteral("talvane"));
            std::_Exit(crashed.claim() == Claim::first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    SingleInstance next(folder, QStringLiteral("talvane"));
    ASSERT_TRUE(QFile::exists(next.lockPath()));
    ASSERT_TRUE(QFile::exists(next.socketPath()));

    int shows = 0;
    QObject::connect(&next, &SingleInstance::showRequested, [&] { ++shows; });
    EXPECT_EQ(next.claim(2s), Claim::first);
    EXPECT_EQ(laterLaunch(folder, 10s), Claim::handedOver);
    EXPECT_EQ(shows, 1);
}

TEST_F(SingleInstanceTest, AClientThatSaysSomethingElseIsLetGoWithoutShowing) {
    for (const QByteArray& said : {QByteArray("quit\n"), QByteArray(200, 'x')}) {
        QLocalSocket socket;
        socket.connectToServer(first->socketPath());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(said);
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    }
    EXPECT_EQ(shows, 0);
}

// A folder below a plain file: nobody, root included, can make it or write in it.
QString unwritableFolder(const QTemporaryDir& dir, const QString& name) {
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    if (blocker.open(QIODevice::WriteOnly)) blocker.close();
    return dir.filePath(QStringLiteral("blocked/") + name);
}

TEST(SingleInstanceFolders, WhereTheRuntimeFolderCantBeWrittenTwoCopiesMeetInTheNextPrivateFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList folders{unwritableFolder(dir, "runtime"), dir.filePath("cache/talvane")};
    SingleInstance first(folders, QStringLiteral("talvane"));
    int shows = 0;
    QObject::connect(&first, &SingleInstance::showRequested, [&] { ++shows; });
    ASSERT_EQ(first.claim(), Claim::first);
    EXPECT_EQ(first.lockPath(), dir.filePath("cache/talvane/talvane.lock"));
    EXPECT_TRUE(QFile::exists(first.lockPath()));
    EXPECT_EQ(QFileInfo(dir.filePath("cache/talvane")).permissions() & QFileDevice::Permissions(0x0077),
              QFileDevice::Permissions{})
        << "only its owner may reach the lock and the socket";

    std::future<Claim> later = std::async(std::launch::async, [folders] {
        return SingleInstance(folders, QStringLiteral("talvane")).claim(10s);
    });
    waitUntil([&] { return later.wait_for(0s) == std::future_status::ready; }, 30s);
    EXPECT_EQ(later.get(), Claim::handedOver);
    EXPECT_EQ(shows, 1);
}

TEST(SingleInstanceFolders, WithNoFolderToHoldTheLockNoCopyRunsUnguarded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SingleInstance one(unwritableFolder(dir, "runtime"), QStringLiteral("talvane"));
    const Claim claimed = one.claim(2s);
    EXPECT_NE(claimed, Claim::first);
    EXPECT_EQ(claimed, Claim::noLock);

    SingleInstance both(QStringList{unwritableFolder(dir, "runtime"), unwritableFolder(dir, "cache")},
                        QStringLiteral("talvane"));
    EXPECT_EQ(both.claim(2s), Claim::noLock);
    EXPECT_EQ(both.noLockText(),
              "Talvane can't start: none of these folders can hold the lock that keeps a second copy from running: " +
                  dir.filePath("blocked/runtime") + ", " + dir.filePath("blocked/cache") + ".");
}

TEST(SingleInstanceFolders, ALockIsMadeOnlyInAPrivateFolderOfThisUser) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A relative folder would put the lock wherever the application happened to be started.
    SingleInstance relative(QStringList{QStringLiteral("relative/talvane"), dir.filePath("own")},
                            QStringLiteral("talvane"));
    ASSERT_EQ(relative.claim(), Claim::first);
    EXPECT_EQ(relative.lockPath(), dir.filePath("own/talvane.lock"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("relative")));

    // A folder others may enter is closed to them before the lock goes in.
    const QString open = dir.filePath("open");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_TRUE(QFile::setPermissions(open, QFileDevice::Permissions(0x7777)));
    SingleInstance shared(open, QStringLiteral("talvane"));
    ASSERT_EQ(shared.claim(), Claim::first);
    EXPECT_EQ(QFileInfo(open).permissions() & QFileDevice::Permissions(0x0077), QFileDevice::Permissions{});
}

TEST(SingleInstanceFolders, TheUsersCopiesTryTheRuntimeFolderThenTheirCacheFolder) {
    QTemporaryDir runtime;
    QTemporaryDir cache;
    ASSERT_TRUE(runtime.isValid() && cache.isValid());
    std::vector<std::pair<const char*, QByteArray>> saved;
    for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", runtime.path()}, std::pair{"XDG_CACHE_HOME", cache.path()}}) {
        saved.emplace_back(name, qgetenv(name));
        qputenv(name, value.toUtf8());
    }
    const auto restore = qScopeGuard([&] {
        for (const auto& [name, value] : saved) value.isNull() ? void(qunsetenv(name)) : void(qputenv(name, value));
    });
    EXPECT_EQ(SingleInstance::forCurrentUser()->folders(),
              (QStringList{runtime.path(), cache.path() + QStringLiteral("/talvane")}));
}

}  // namespace
}  // namespace talvane
