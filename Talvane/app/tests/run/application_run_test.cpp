// The whole application: started as a person starts it, it launches the media server beside it
// with the station name, the server answers on 127.0.0.1:7700, and a SIGTERM ends both. It keeps
// its files whole on a full disk and sends nothing to another program that holds the port.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <signal.h>
#include <unistd.h>

#include "platform/local_http_server.hpp"
#include "platform/network_http_client.hpp"
#include "platform/qt_wait.hpp"
#include "platform/test_files.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {
namespace {

using testing::contentOf;
using testing::put;

using testing::waitUntil;

// One GET /status of the local media server; nothing unless it answered.
std::optional<QByteArray> localStatus(NetworkHttpClient& http) {
    HttpRequest request;
    request.url = QUrl("http://127.0.0.1:7700/status");
    request.timeout = std::chrono::milliseconds(2000);
    std::optional<HttpResponse> answer;
    QObject owner;
    http.send(request, &owner, [&](const HttpResponse& response) { answer = response; });
    if (!waitUntil([&] { return answer.has_value(); })) return std::nullopt;
    if (!answer->succeeded()) return std::nullopt;
    return answer->body;
}

// A home for one run of the application: its configuration and data folders under `root`, its
// cache and runtime folders beside them.
struct AppHome {
    QTemporaryDir dir;
    QString root;

    explicit AppHome(const QString& under = {}) {
        root = under.isEmpty() ? dir.path() : under;
        for (const char* folder : {"cache", "runtime"}) QDir(dir.path()).mkpath(folder);
        QFile::setPermissions(dir.filePath("runtime"), QFileDevice::ReadOwner |
                                                           QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner);
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", root + "/config");
        environment.insert("XDG_DATA_HOME", root + "/data");
        environment.insert("XDG_CACHE_HOME", dir.filePath("cache"));
        environment.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return environment;
    }
};

// The settings a person left behind: named, launched before, no installation id yet (so the
// application stores one at start).
QByteArray settingsNamed(const QString& name) {
    return QJsonDocument(QJsonObject{{"talvaneName", name}, {"hasLaunched", true}}).toJson();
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

TEST(ApplicationRun, StartsTheMediaServerAndStopsItOnSigterm) {
    AppHome home;
    ASSERT_TRUE(put(home.root + "/config/Talvane/settings.json", settingsNamed("Run Test")));

    NetworkHttpClient http;
    ASSERT_FALSE(localStatus(http).has_value()) << "something else answers on port 7700";

    QProcess app;
    app.setProcessEnvironment(home.environment());
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(TALVANE_APP_PATH, {});
    ASSERT_TRUE(app.waitForStarted());

    std::optional<QByteArray> status;
    ASSERT_TRUE(waitUntil(
        [&] {
            status = localStatus(http);
            return status.has_value();
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(status->contains("\"name\":\"Run Test\"")) << status->left(300).toStdString();
    // The show file the server was started with lives in the application's data folder.
    EXPECT_TRUE(QFile::exists(home.root + "/data/Talvane/show.json"));

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(
        waitUntil([&] { return !localStatus(http).has_value(); }, std::chrono::seconds(30)));
}

// Another program (of any user) that holds 127.0.0.1:7700 before the application's server can
// bind it gets no request at all: not the status polls, not the settings, not the relay grant.
TEST(ApplicationRun, SendsNothingToAnotherProgramThatHoldsTheServersPort) {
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

    AppHome home;
    ASSERT_TRUE(put(home.root + "/config/Talvane/settings.json", settingsNamed("Port Test")));
    CountedLaunches counted;
    QProcess app;
    app.setProcessEnvironment(home.environment());
    app.start(counted.app, {});
    ASSERT_TRUE(app.waitForStarted());

    // The application's own server cannot bind the port and ends; each launch starts a status
    // poll at once, and the server is launched again after its restart delay.
    EXPECT_TRUE(waitUntil([&] { return counted.launches() >= 3; }, std::chrono::seconds(60)));
    EXPECT_TRUE(squatter.received.empty())
        << squatter.received.size() << " requests, the first "
        << squatter.received.front().method.toStdString() << " "
        << squatter.received.front().path.toStdString();

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(30000));
}

// The configuration and data folders on a small disk that is full: starting, running and quitting
// leave the settings and the only good copy of the show as they were, and the server runs the
// show the application loaded.
TEST(ApplicationRun, AFullDiskLeavesTheSettingsAndTheShowBackupWhole) {
    const bool root = geteuid() == 0;
    AppHome home;
    const QString full = home.dir.filePath("full");
    const QString seed = home.dir.filePath("seed");
    const QString out = home.dir.filePath("out");
    for (const QString& folder : {full, out}) QDir().mkpath(folder);
    const QByteArray settings = settingsNamed("Full Disk");
    QJsonObject backupShow{{"parties", QJsonArray{QJsonObject{{"id", "backup-stage"},
                                                              {"name", "Backup Stage"}}}}};
    const QByteArray backup = QJsonDocument(backupShow).toJson();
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
    if (!root) arguments << "--map-root-user";
    arguments << "sh" << "-c" << script << "sh" << full << seed << out << TALVANE_APP_PATH;
    QProcess run;
    AppHome onDisk(full);
    run.setProcessEnvironment(onDisk.environment());
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start("unshare", arguments);
    ASSERT_TRUE(run.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(out + "/app.pid") || run.state() == QProcess::NotRunning; },
                          std::chrono::seconds(30)));
    if (!QFile::exists(out + "/app.pid")) GTEST_SKIP() << "this machine lets no test mount a small disk";

    NetworkHttpClient http;
    std::optional<QByteArray> status;
    EXPECT_TRUE(waitUntil(
        [&] {
            status = localStatus(http);
            return status && status->contains("\"name\":\"Full Disk\"") &&
                   status->contains("\"id\":\"backup-stage\"");
        },
        std::chrono::seconds(60)))
        << (status ? status->left(400).toStdString() : "no answer");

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
