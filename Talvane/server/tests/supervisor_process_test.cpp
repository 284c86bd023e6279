// The supervisor with real child processes: a small fake server program that records how it was
// started, prints what its script says and ends as told.

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include "platform/fake_http_client.hpp"
#include "platform/fake_power_activity.hpp"
#include "platform/qt_wait.hpp"
#include "server/server_controller.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpClient;
using FakePower = testing::FakePowerActivity;
using testing::waitUntil;
using State = ServerController::State;

struct Launch {
    QStringList arguments;
    QString noColor;
    qint64 pid = 0;
};

// A test writes a script for the fake server, starts it through the controller from make(), and
// reads back from launches() how it was started. A script has to be in the folder before the
// launch that is to follow it.
class SupervisorProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // No poll ever succeeds here, so a launched server stays in the starting state and any
        // change comes from its process.
        http.responder = [](const HttpRequest&) {
            return HttpResponse::failed(HttpFailure::CannotConnect, "refused");
        };
    }

    void TearDown() override {
        controller.reset();  // ends whatever still runs
    }

    // The short default lets a restart happen within a test. Tests that look at the failed state
    // or at a pending restart pass an hour, so that it can't move on under them.
    ServerController& make(std::chrono::milliseconds restartDelay = 20ms) {
        ServerController::Options options;
        options.executable = TALVANE_FAKE_SERVER_PATH;
        options.dataFolder = dir.path();
        options.timings.restartDelay = restartDelay;
        options.timings.renameDelay = 20ms;
        options.timings.pollInterval = 1h;
        options.power = &power;
        // Other tests' fake servers run from the same file: none of them is stale.
        options.killStale = [](const QString&, const std::vector<qint64>&) {};
        controller = std::make_unique<ServerController>(LocalServer(http), options);
        return *controller;
    }

    // Launch 0 writes script.txt and launch 2 writes script-2.txt, which lets the first and second
    // start of one test behave differently.
    void script(const QString& text, int launch = 0) {
        QFile file(dir.filePath(launch ? QString("script-%1.txt").arg(launch) : "script.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    void touch(const QString& name) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // A missing file means that nothing was launched yet. A record counts only once its closing
    // --- line is there, so a test that polls this while the server is still writing never sees
    // half a launch.
    std::vector<Launch> launches() const {
        std::vector<Launch> out;
        QFile file(dir.filePath("launches.txt"));
        if (!file.open(QIODevice::ReadOnly)) return out;
        Launch current;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (line == "---") {
                out.push_back(current);
                current = {};
            } else if (line.startsWith("arg ")) {
                current.arguments << line.mid(4);
            } else if (line.startsWith("env NO_COLOR=")) {
                // The prefix is 13 characters long, so the value alone is left; the other two
                // prefixes have 4.
                current.noColor = line.mid(13);
            } else if (line.startsWith("pid ")) {
                current.pid = line.mid(4).toLongLong();
            }
        }
        return out;
    }

    QTemporaryDir dir;
    FakeHttpClient http;
    FakePower power;
    std::unique_ptr<ServerController> controller;
};

TEST_F(SupervisorProcessTest, LaunchesWithItsArgumentsAndCollectsBothOutputs) {
    qputenv("NO_COLOR", "0");  // an inherited value is replaced
    auto& server = make();
    script("out hello from stdout\nerr WARN from stderr\n");
    // The name begins like an option and holds quotes, spaces and shell syntax. It must arrive as
    // one unchanged argument, which it wouldn't if a shell or a split by spaces came between.
    server.start("-Stage \"left\" $(id)");
    // The variable belongs to the whole test process, so it is removed before a failing check can
    // leave it to later tests.
    qunsetenv("NO_COLOR");
    ASSERT_TRUE(waitUntil([&] { return server.log().size() >= 2; }));
    EXPECT_EQ(server.log(), (QStringList{"hello from stdout", "WARN from stderr"}));
    const auto all = launches();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].arguments,
              (QStringList{"--name", "-Stage \"left\" $(id)", "--http-port", "7700", "--config",
                           dir.filePath("show.json"), "--auth", dir.filePath("auth.json"),
                           "--relay-config", dir.filePath("relay.json"), "--exit-with-parent"}));
    EXPECT_EQ(all[0].noColor, "1");
    EXPECT_EQ(server.state(), State::starting());
    EXPECT_TRUE(power.isHeld);
}

TEST_F(SupervisorProcessTest, AnExitCodeAndASignalAreToldApart) {
    auto& server = make(1h);
    script("out ready\nexit 3\n", 1);
    server.start("One");
    ASSERT_TRUE(waitUntil([&] { return server.state().isFailed(); }));
    EXPECT_EQ(server.state(), State::failed("Server stopped (exit 3). Restarting…"));
    EXPECT_EQ(server.log(), QStringList{"ready"});

    // This start comes while the restart is still an hour away. It launches at once and is the
    // second launch, hence the script's number.
    script("signal 9\n", 2);
    server.start("One");
    ASSERT_TRUE(waitUntil([&] { return server.state().isFailed(); }));
    EXPECT_EQ(server.state(), State::failed("Server stopped (signal 9). Restarting…"));
}

TEST_F(SupervisorProcessTest, RestartsAfterTheDelayWithTheSameName) {
    auto& server = make();
    script("err ERROR port taken\nexit 1\n", 1);
    server.start("Main Hall");
    // The launch record shows the second process, and the state shows that the controller has left
    // failed; either may come first.
    ASSERT_TRUE(waitUntil([&] { return launches().size() >= 2 && server.state().isStarting(); }));
    EXPECT_EQ(launches()[1].arguments[1], "Main Hall");
    EXPECT_TRUE(server.hasProcess());
}

TEST_F(SupervisorProcessTest, StopDuringTheWaitKeepsItStopped) {
    auto& server = make(1h);
    script("exit 1\n");
    server.start("One");
    ASSERT_TRUE(waitUntil([&] { return server.restartPending(); }));
    // The process has already ended, so what stop() must do here is cancel the waiting restart;
    // the launch count stays at one.
    server.stop();
    EXPECT_FALSE(server.restartPending());
    EXPECT_EQ(server.state(), State::stopped());
    EXPECT_EQ(launches().size(), 1u);
    EXPECT_FALSE(power.isHeld);
}

TEST_F(SupervisorProcessTest, StopEndsTheServerQuietly) {
    auto& server = make();
    server.start("One");
    // The pid is read from the launch record below, so the record must be complete before the
    // server is stopped.
    ASSERT_TRUE(waitUntil([&] { return !launches().empty(); }));
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return server.lingeringProcesses() == 0; }));
    EXPECT_EQ(server.state(), State::stopped());
    EXPECT_FALSE(server.restartPending());
    // Signal 0 sends nothing and only asks whether the process exists, so -1 means it doesn't.
    EXPECT_EQ(::kill(static_cast<pid_t>(launches()[0].pid), 0), -1) << "the process is gone";
}

TEST_F(SupervisorProcessTest, RestartWhileTheOldServerLingers) {
    auto& server = make();
    // The first server ignores the terminate request and ends later, with a failure.
    script("ignore-term\nout old server up\nwait-for release-old\nerr ERROR old server ends\nexit 1\n", 1);
    server.start("Old");
    // The script prints this line after ignore-term, so once it is in the log the server already
    // ignores the request. An earlier restart could end it at once, and nothing would linger.
    ASSERT_TRUE(waitUntil([&] { return server.log().contains("old server up"); }));
    server.restart("New");
    EXPECT_EQ(server.state(), State::stopped());
    ASSERT_TRUE(waitUntil([&] { return launches().size() >= 2 && server.state().isStarting(); }));
    EXPECT_EQ(launches()[1].arguments[1], "New");
    // The old process is still alive beside the new one and is counted apart from it.
    EXPECT_EQ(server.lingeringProcesses(), 1);

    touch("release-old");
    // The old server now ends with an error and exit 1. That must not count as a failure of the
    // new one: the state stays starting, no restart is pending and there is no third launch.
    ASSERT_TRUE(waitUntil([&] { return server.lingeringProcesses() == 0; }));
    EXPECT_EQ(server.state(), State::starting());
    EXPECT_TRUE(server.hasProcess());
    EXPECT_FALSE(server.restartPending());
    EXPECT_EQ(launches().size(), 2u);
    EXPECT_EQ(::kill(static_cast<pid_t>(launches()[1].pid), 0), 0) << "the new server runs on";
}

}  // namespace
}  // namespace talvane
