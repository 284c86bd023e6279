// The whole application: started as a person starts it, it launches the media server beside it
// with the station name, the server answers on 127.0.0.1:7700, and a SIGTERM ends both.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/network_http_client.hpp"
#include "platform/qt_wait.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {
namespace {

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

TEST(ApplicationRun, StartsTheMediaServerAndStopsItOnSigterm) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const char* folder : {"config", "data", "cache", "runtime"})
        QDir(home.path()).mkpath(folder);
    QFile::setPermissions(home.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    {
        // The settings where the application will look for them.
        const QByteArray ownConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
        const auto defaults = UserDefaults::forCurrentUser();
        defaults->setValue("talvaneName", QStringLiteral("Run Test"));
        defaults->setValue("hasLaunched", true);
        if (ownConfig.isEmpty()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", ownConfig);
        }
    }

    NetworkHttpClient http;
    ASSERT_FALSE(localStatus(http).has_value()) << "something else answers on port 7700";

    QProcess app;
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

    std::optional<QByteArray> status;
    ASSERT_TRUE(waitUntil(
        [&] {
            status = localStatus(http);
            return status.has_value();
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(status->contains("\"name\":\"Run Test\"")) << status->left(300).toStdString();
    // The show file the server was started with lives in the application's data folder.
    EXPECT_TRUE(QFile::exists(home.filePath("data/Talvane/show.json")));

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(
        waitUntil([&] { return !localStatus(http).has_value(); }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace talvane
