// The whole application: started as a person starts it, it launches the media server beside it
// with the station name, the server answers on 127.0.0.1:7700, and a SIGTERM ends both. One copy
// runs per user: a second launch hands over to the first and ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <set>

#include "platform/network_http_client.hpp"
#include "platform/qt_wait.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

// One GET /status of the local media server; nothing unless it answered.
std::optional<QJsonObject> localStatus(NetworkHttpClient& http) {
    HttpRequest request;
    request.url = QUrl("http://127.0.0.1:7700/status");
    request.timeout = std::chrono::milliseconds(2000);
    std::optional<HttpResponse> answer;
    QObject owner;
    http.send(request, &owner, [&](const HttpResponse& response) { answer = response; });
    if (!waitUntil([&] { return answer.has_value(); })) return std::nullopt;
    if (!answer->succeeded()) return std::nullopt;
    return QJsonDocument::fromJson(answer->body).object();
}

// The media servers that `parent` launched, by their process ids.
std::set<qint64> serversOf(qint64 parent) {
    std::set<qint64> servers;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (comm) state ppid ...": the name may hold blanks, so read after its last ")".
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const qsizetype open = line.indexOf('(');
        if (open < 0 || close < open) continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == "intercom-server" && rest.size() > 1 &&
            rest[1].toLongLong() == parent)
            servers.insert(pid);
    }
    return servers;
}

class ApplicationRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        for (const char* folder : {"config", "data", "cache", "runtime"})
            QDir(home.path()).mkpath(folder);
        QFile::setPermissions(home.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The settings where the application will look for them.
        const QByteArray ownConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
        {
            const auto defaults = UserDefaults::forCurrentUser();
            defaults->setValue("talvaneName", QStringLiteral("Run Test"));
            defaults->setValue("hasLaunched", true);
        }
        if (ownConfig.isEmpty()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", ownConfig);
        }
        ASSERT_FALSE(localStatus(http).has_value()) << "something else answers on port 7700";
    }

    void TearDown() override {
        for (QProcess* app : {&first, &second})
            if (app->state() != QProcess::NotRunning) {
                app->kill();
                app->waitForFinished(30000);
            }
    }

    // Starts the application as this test's user would, in this test's folders.
    void launch(QProcess& app) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
        environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(TALVANE_APP_PATH, {});
        ASSERT_TRUE(app.waitForStarted());
    }

    std::optional<QJsonObject> waitForStatus() {
        std::optional<QJsonObject> status;
        waitUntil(
            [&] {
                status = localStatus(http);
                return status.has_value();
            },
            30s);
        return status;
    }

    QTemporaryDir home;
    NetworkHttpClient http;
    QProcess first;
    QProcess second;
};

TEST_F(ApplicationRun, StartsTheMediaServerAndStopsItOnSigterm) {
    launch(first);
    const std::optional<QJsonObject> status = waitForStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ((*status)["name"].toString(), "Run Test");
    // The show file the server was started with lives in the application's data folder.
    EXPECT_TRUE(QFile::exists(home.filePath("data/Talvane/show.json")));

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return !localStatus(http).has_value(); }, 30s));
}

TEST_F(ApplicationRun, ASecondLaunchHandsOverAndOneServerRunsAllAlong) {
    launch(first);
    std::optional<QJsonObject> status = waitForStatus();
    ASSERT_TRUE(status.has_value());
    const std::set<qint64> servers = serversOf(first.processId());
    ASSERT_EQ(servers.size(), 1u);
    qint64 uptime = (*status)["uptime_secs"].toInteger();

    // The running copy shows its window and the second launch ends, starting nothing.
    launch(second);
    ASSERT_TRUE(second.waitForFinished(30000)) << "the second copy kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    // The same server goes on answering, never restarted, for a few seconds more.
    const qint64 until = uptime + 3;
    ASSERT_TRUE(waitUntil(
        [&] {
            status = localStatus(http);
            if (!status) return false;
            const qint64 now = (*status)["uptime_secs"].toInteger();
            EXPECT_GE(now, uptime) << "the server was restarted";
            uptime = now;
            return now >= until;
        },
        30s));
    EXPECT_EQ(serversOf(first.processId()), servers);
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(ApplicationRun, ALockLeftByAKilledCopyDoesNotStopTheNextStart) {
    launch(first);
    ASSERT_TRUE(waitForStatus().has_value());
    // Killed outright, the copy leaves its lock and socket behind; its server ends with it.
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(30000));
    ASSERT_TRUE(waitUntil([&] { return !localStatus(http).has_value(); }, 30s));

    launch(second);
    const std::optional<QJsonObject> status = waitForStatus();
    ASSERT_TRUE(status.has_value()) << "the next copy did not start";
    EXPECT_EQ((*status)["name"].toString(), "Run Test");
    second.terminate();
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
}

}  // namespace
}  // namespace talvane
