// The whole application: started as a person starts it, it launches the media server beside it
// with the station name, the server answers on 127.0.0.1:7700, and a SIGTERM ends both. One copy
// runs per user: a second launch hands over to the first and ends. It keeps its files whole on a
// full disk and sends nothing to another program that holds the server's port.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <set>

#include "platform/local_http_server.hpp"
#include "platform/network_http_client.hpp"
#include "platform/qt_wait.hpp"
#include "platform/test_files.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::contentOf;
using testing::put;
using testing::waitUntil;

// Until the application's server answers: a few seconds alone, but under the sanitizers beside a
// machine's worth of other work a start has taken close to half a minute. The deadline is only
// waited out when the test fails.
constexpr auto startDeadline = 90s;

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

// The application in a folder of its own, beside an "intercom-server" that notes each launch
// in "launches" before it becomes the real server (same process, same arguments).
struct CountedLaunches {
    QTemporaryDir dir;
    QString app;

    CountedLaunches() {
        app = dir.filePath("Talvane");
        const QString built = QStringLiteral(TALVANE_APP_PATH);
        if (::link(QFile::encodeName(built).constData(), QFile::encodeName(app).constData()) != 0)
            QFile::copy(built, app);
        const QString real = QFileInfo(built).dir().filePath("intercom-server");
        put(dir.filePath("intercom-server"),
            ("#!/bin/sh\necho $$ >> \"$(dirname \"$0\")/launches\"\nexec '" + real + "' \"$@\"\n")
                .toUtf8());
        QFile::setPermissions(dir.filePath("intercom-server"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    qsizetype launches() const { return contentOf(dir.filePath("launches")).count('\n'); }
};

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

    // This test's folders, the configuration and data ones under `root`.
    QProcessEnvironment environment(const QString& root) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", root + "/config");
        environment.insert("XDG_DATA_HOME", root + "/data");
        environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
        environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return environment;
    }

    // Starts the application as this test's user would, in this test's folders.
    void launch(QProcess& app, const QString& program = QStringLiteral(TALVANE_APP_PATH)) {
        app.setProcessEnvironment(environment(home.path()));
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(program, {});
        ASSERT_TRUE(app.waitForStarted());
    }

    std::optional<QJsonObject> waitForStatus() {
        std::optional<QJsonObject> status;
        waitUntil(
            [&] {
                status = localStatus(http);
                return status.has_value();
            },
            startDeadline);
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

// Another program (of any user) that holds 127.0.0.1:7700 before the application's server can
// bind it gets no request at all: not the status polls, not the settings, not the relay grant.
TEST_F(ApplicationRun, SendsNothingToAnotherProgramThatHoldsTheServersPort) {
    const QJsonObject document{{"name", "Squatter"},       {"version", "1"},
                               {"uptime_secs", 1},         {"addresses", QJsonArray{}},
                               {"parties", QJsonArray{}},  {"stations", QJsonArray{}},
                               {"calls_ringing", 0},       {"tally_connected", false},
                               {"tally", QJsonArray{}}};
    testing::LocalHttpServer squatter(
        [&](const testing::ReceivedRequest&) {
            return testing::CannedResponse::with(200, QJsonDocument(document).toJson());
        },
        7700);
    ASSERT_TRUE(squatter.listening()) << "something else holds port 7700";

    CountedLaunches counted;
    launch(first, counted.app);
    // The application's own server cannot bind the port and ends; each launch starts a status
    // poll at once, and the server is launched again after its restart delay.
    EXPECT_TRUE(waitUntil([&] { return counted.launches() >= 3; }, 60s));
    EXPECT_TRUE(squatter.received.empty())
        << squatter.received.size() << " requests, the first "
        << squatter.received.front().method.toStdString() << " "
        << squatter.received.front().path.toStdString();
}

// The configuration and data folders on a small disk that is full: starting, running and quitting
// leave the settings and the only good copy of the show as they were, and the server runs the
// show the application loaded.
TEST_F(ApplicationRun, AFullDiskLeavesTheSettingsAndTheShowBackupWhole) {
    const QString full = home.filePath("full");
    const QString seed = home.filePath("seed");
    const QString out = home.filePath("out");
    for (const QString& folder : {full, out}) QDir().mkpath(folder);
    // Named, launched before, no installation id yet: the application stores one at start.
    const QByteArray settings =
        QJsonDocument(QJsonObject{{"talvaneName", "Full Disk"}, {"hasLaunched", true}}).toJson();
    const QByteArray backup = QJsonDocument(QJsonObject{
        {"parties", QJsonArray{QJsonObject{{"id", "backup-stage"}, {"name", "Backup Stage"}}}}}).toJson();
    ASSERT_TRUE(put(seed + "/config/Talvane/settings.json", settings));
    // Unreadable: the backup is what is left.
    ASSERT_TRUE(put(seed + "/data/Talvane/show.json", "{}"));
    ASSERT_TRUE(put(seed + "/data/Talvane/show.backup.json", backup));

    // A mount of its own, seen by the application only; the results are copied out at the end.
    const QString script = QStringLiteral(
        "set -e\n"
        "mount -t tmpfs -o size=1m tmpfs \"$1\"\n"
        "cp -r \"$2/.\" \"$1/\"\n"
        "dd if=/dev/zero of=\"$1/filler\" bs=4k 2>/dev/null || true\n"
        "\"$4\" & echo $! > \"$3/app.pid\"\n"
        "wait $! || true\n"
        "cp -r \"$1/config\" \"$1/data\" \"$3/\"\n");
    QStringList arguments{"--mount", "--propagation", "private"};
    if (geteuid() != 0) arguments << "--map-root-user";
    arguments << "sh" << "-c" << script << "sh" << full << seed << out << TALVANE_APP_PATH;
    QProcess run;
    run.setProcessEnvironment(environment(full));
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start("unshare", arguments);
    ASSERT_TRUE(run.waitForStarted());
    ASSERT_TRUE(waitUntil(
        [&] { return QFile::exists(out + "/app.pid") || run.state() == QProcess::NotRunning; }, 30s));
    if (!QFile::exists(out + "/app.pid")) GTEST_SKIP() << "this machine lets no test mount a small disk";

    std::optional<QJsonObject> status;
    EXPECT_TRUE(waitUntil(
        [&] {
            status = localStatus(http);
            return status && (*status)["name"].toString() == "Full Disk" &&
                   QJsonDocument((*status)["parties"].toArray()).toJson().contains("\"backup-stage\"");
        },
        startDeadline))
        << (status ? QJsonDocument(*status).toJson().left(400).toStdString() : "no answer");

    const qint64 pid = contentOf(out + "/app.pid").trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(run.waitForFinished(60000));

    EXPECT_EQ(contentOf(out + "/config/Talvane/settings.json").toStdString(), settings.toStdString());
    EXPECT_EQ(contentOf(out + "/data/Talvane/show.backup.json").toStdString(), backup.toStdString());
    const QStringList aside = QDir(out + "/data/Talvane").entryList({"show.unreadable-*.json"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(contentOf(out + "/data/Talvane/" + aside.front()), "{}");
    for (const QString& name : QDir(out + "/data/Talvane").entryList(QDir::Files))
        EXPECT_FALSE(name.contains(".tmp-")) << "left behind: " << name.toStdString();
}

}  // namespace
}  // namespace talvane
