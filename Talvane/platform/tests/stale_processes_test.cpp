#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/qt_wait.hpp"
#include "platform/stale_processes.hpp"

namespace talvane {
namespace {

using testing::waitUntil;

// A copy of `sleep` under our server's name: the kernel reports the copy's path as its executable.
QString copyOfSleep(const QTemporaryDir& dir, const QString& sub) {
    QDir(dir.path()).mkpath(sub);
    const QString path = dir.filePath(sub + "/intercom-server");
    QFile::copy("/bin/sleep", path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return path;
}

TEST(StaleProcesses, OnlyOurExactExecutableIsEnded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ours = copyOfSleep(dir, "app");
    const QString other = copyOfSleep(dir, "elsewhere");

    QProcess stale, kept, otherCopy, mentionsUs;
    stale.start(ours, {"600"});
    kept.start(ours, {"600"});
    otherCopy.start(other, {"600"});
    // A different program whose command line starts with our path, as a pattern kill would match.
    mentionsUs.start("/bin/sh", {"-c", "exec /bin/sleep 600", ours + " --name x"});
    for (QProcess* p : {&stale, &kept, &otherCopy, &mentionsUs}) ASSERT_TRUE(p->waitForStarted());

    const auto signalled = terminateOwnProcessesOf(ours, {kept.processId()});
    EXPECT_EQ(signalled, std::vector<qint64>{stale.processId()});
    ASSERT_TRUE(stale.waitForFinished(20000));
    EXPECT_EQ(stale.exitStatus(), QProcess::CrashExit);
    for (QProcess* p : {&kept, &otherCopy, &mentionsUs}) {
        EXPECT_EQ(p->state(), QProcess::Running);
        p->kill();
        p->waitForFinished();
    }
}

TEST(StaleProcesses, AMissingExecutableEndsNothing) {
    EXPECT_TRUE(terminateOwnProcessesOf("/nonexistent/intercom-server").empty());
}

}  // namespace
}  // namespace talvane
