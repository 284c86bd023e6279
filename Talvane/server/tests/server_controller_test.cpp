// The supervisor with a scripted child process and a scripted HTTP client: output, exits,
// restarts, the status poll's rules and the shape of the local commands.

#include <gtest/gtest.h>

#include <QPointer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/fake_child_process.hpp"
#include "platform/fake_http_client.hpp"
#include "platform/fake_power_activity.hpp"
#include "platform/fake_socket_tables.hpp"
#include "platform/local_http_server.hpp"
#include "platform/local_server_guard.hpp"
#include "platform/loopback_http_client.hpp"
#include "platform/network_http_client.hpp"
#include "platform/qt_wait.hpp"
#include "server/server_controller.hpp"
#include "server/status_fixtures.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::FakeHttpClient;
using FakeChild = testing::FakeChildProcess;
using FakePower = testing::FakePowerActivity;
using testing::stationJson;
using testing::statusJson;
using testing::waitUntil;
using State = ServerController::State;

// Keeps the captured events in order, so tests can count them and read their messages. It calls
// itself enabled, so a test that expects no events isn't passing merely because reporting is off.
struct RecordingReporter final : CrashReporter {
    std::vector<ReportEvent> events;
    bool enabled() const override { return true; }
    void capture(const ReportEvent& event) override { events.push_back(event); }
};

// The controller is driven entirely through fakes that the fixture owns, and its callbacks write
// to the vectors below. The controller is declared last and so destroyed first, while the fakes
// and vectors it points to are still alive.
class ServerControllerTest : public ::testing::Test {
  protected:
    // MissingExecutableFailsUntilItIsThere also calls this by hand, to put the file back into the
    // same folder after removing it.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A stand-in for the executable: only its existence is looked at, the children are fakes.
        QFile exe(dir.filePath("intercom-server"));
        // Opening for writing is what creates the file; it stays empty and is closed when `exe`
        // goes out of scope.
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
        exe.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Over the scripted client, or over `client` with the server's port at `port`.
    ServerController& make(ServerController::Timings timings = {}, HttpClient* client = nullptr,
                           quint16 port = 7700) {
        // May be called several times in one test. The new controller then replaces the old one,
        // but `children`, `calls`, `reporter` and `power` keep what they gathered, so looping
        // tests look at children.back() or clear `calls` first.
        ServerController::Options options;
        options.executable = dir.filePath("intercom-server");
        options.dataFolder = dir.path();
        options.timings = timings;
        options.power = &power;
        options.reporter = &reporter;
        // Runs once per launch. The controller gets ownership of the child and the fixture keeps
        // only a watching pointer, so children[n] is the n-th launch counted from zero.
        // `nextLaunchError` is read here, so it has to be set before start().
        options.processes = [this] {
            auto child = std::make_unique<FakeChild>();
            child->failWith = nextLaunchError;
            children.push_back(child.get());
            return child;
        };
        // Only notes the path, so no real process on the machine running the tests is looked for
        // or ended.
        options.killStale = [this](const QString& executable, const std::vector<qint64>&) {
            staleKills.push_back(executable);
        };
        controller = std::make_unique<ServerController>(LocalServer(client ? *client : http, port), options);
        controller->onRelayChange = [this] { calls.push_back("relay"); };
        // Notes the state at the moment of the call: plain "status" means the controller wasn't
        // running yet when it reported the document, and "status(running)" means it already was.
        // The order tests below depend on that difference.
        controller->onStatus = [this] {
            calls.push_back(controller->state().isRunning() ? "status(running)" : "status");
        };
        controller->onRunning = [this] { calls.push_back("running"); };
        return *controller;
    }

    // Polls are answered by hand: this answers the oldest one.
    void answerPoll(const HttpResponse& response) {
        // A failed ASSERT here leaves only this helper, not the test that called it; the test goes
        // on with the failure recorded.
        ASSERT_FALSE(http.pending.empty());
        ASSERT_EQ(http.pending.front().request.url.path(), "/status");
        http.answerNext(response);
    }
    void answerPoll(const QJsonObject& document, int status = 200) {
        answerPoll(HttpResponse::answer(status, bytes(document)));
    }
    // A refused connection, the plainest failed poll: it brings no document and no text that the
    // state would show.
    void failPoll() { answerPoll(HttpResponse::failed(HttpFailure::CannotConnect, "refused")); }

    QTemporaryDir dir;
    FakeHttpClient http;
    FakePower power;
    RecordingReporter reporter;
    // Stays in force for later launches too until a test clears it; empty means the launch
    // succeeds.
    std::optional<QString> nextLaunchError;
    // QPointer turns null once the controller deletes a child, so a finished child can't be
    // mistaken for a live one.
    std::vector<QPointer<FakeChild>> children;
    std::vector<QString> staleKills;
    std::vector<QString> calls;
    std::unique_ptr<ServerController> controller;
};

// Short delays let waitUntil see a restart quickly. The poll timeout is left at its default, which
// the launch test below pins at 2000 ms. With no ticks in between, the number of requests and
// failed polls in a test is exact.
ServerController::Timings fast() {
    ServerController::Timings t;
    t.restartDelay = 20ms;
    t.renameDelay = 20ms;
    t.pollInterval = 1h;  // polls happen only when a test asks for them
    return t;
}

TEST_F(ServerControllerTest, LaunchPassesElevenArgumentsAndNoColor) {
    auto& server = make(fast());
    // The name is full of shell syntax on purpose: it has to arrive as one untouched argument,
    // which holds only while the program is started from an argument list and not through a shell.
    const QString name = "Main Hall; rm -rf ~ $(reboot) \"quoted\"";
    server.start(name);
    ASSERT_EQ(children.size(), 1u);
    const ChildLaunch& launch = children[0]->launched;
    EXPECT_EQ(launch.program, dir.filePath("intercom-server"));
    EXPECT_EQ(launch.arguments,
              (QStringList{"--name", name, "--http-port", "7700", "--config", dir.filePath("show.json"),
                           "--auth", dir.filePath("auth.json"), "--relay-config",
                           dir.filePath("relay.json"), "--exit-with-parent"}));
    EXPECT_EQ(launch.environment.value("NO_COLOR"), "1");
    // One sweep for leftover servers per launch, aimed at the same executable path that is
    // started.
    EXPECT_EQ(staleKills, std::vector<QString>{dir.filePath("intercom-server")});
    EXPECT_EQ(server.state(), State::starting());
    EXPECT_EQ(power.begins, 1);
    EXPECT_EQ(power.reason, "Talvane is running the church's intercom");
    // The launch polls at once.
    ASSERT_EQ(http.sent.size(), 1u);
    EXPECT_EQ(http.sent[0].url.toString(), "http://127.0.0.1:7700/status");
    EXPECT_EQ(http.sent[0].timeout, 2000ms);
}

// The second name isn't lost: it is what the next launch will use, as the restart tests show. The
// running child keeps the name it was started with.
TEST_F(ServerControllerTest, StartWithAServerRunningOnlyKeepsTheName) {
    auto& server = make(fast());
    server.start("One");
    server.start("Two");
    EXPECT_EQ(children.size(), 1u);
    EXPECT_EQ(server.name(), "Two");
    EXPECT_EQ(server.state(), State::starting());
}

TEST_F(ServerControllerTest, MissingExecutableFailsUntilItIsThere) {
    auto& server = make(fast());
    // Removed after make(), so the check has to happen at start() and not when the controller is
    // built.
    QFile::remove(dir.filePath("intercom-server"));
    server.start("One");
    EXPECT_EQ(server.state(),
              State::failed("The media server is missing from the app. Rebuild with scripts/run."));
    EXPECT_TRUE(children.empty());
    // The power activity begins only with a launch that gets past this check; otherwise the
    // computer would be kept awake for nothing.
    EXPECT_EQ(power.begins, 0);
    SetUp();
    server.start("One");
    EXPECT_EQ(children.size(), 1u);
    EXPECT_EQ(server.state(), State::starting());
}

// A launch that fails outright differs from a server that exits: trying again would most likely
// meet the same error, so no restart is scheduled and no poll is sent. The state keeps the error
// until someone calls start() again.
TEST_F(ServerControllerTest, LaunchErrorIsReportedAndNotRetried) {
    auto& server = make(fast());
    nextLaunchError = "Permission denied";
    server.start("One");
    EXPECT_EQ(server.state(), State::failed("Couldn't start the media server: Permission denied"));
    EXPECT_FALSE(server.hasProcess());
    EXPECT_FALSE(server.restartPending());
    EXPECT_TRUE(http.sent.empty());
}

TEST_F(ServerControllerTest, OutputBecomesLinesOfTheLog) {
    auto& server = make(fast());
    server.start("One");
    FakeChild* child = children[0];
    // The blank line between the two is dropped, so it takes up none of the log's places.
    child->print("a\n\nb\n");
    EXPECT_EQ(server.log(), (QStringList{"a", "b"}));
    // A line cut by a chunk boundary is kept whole.
    child->print("hal");
    // "hal" had no line break and was held back; this chunk completes it, and the log gains "half
    // line" as one entry.
    child->print("f line\n");
    // A chunk that is not UTF-8 loses only its own line.
    child->print("bad \xff\xfe line\nstill good\n");
    EXPECT_EQ(server.log(), (QStringList{"a", "b", "half line", "still good"}));
}

// A server that prints a gigabyte without a line break holds a few kilobytes of the log, not the
// gigabyte, and what it prints afterwards is still read.
TEST_F(ServerControllerTest, AnEndlessLineIsKeptAsItsBeginningAndTheRestSkipped) {
    auto& server = make(fast());
    server.start("One");
    FakeChild* child = children[0];
    // The beginning comes in a chunk of its own, so the limit has to count over the whole line and
    // not start anew with each chunk. 64 blocks of 1 MB follow before the first line break.
    child->print("WARN disk nearly full: ");
    const QByteArray block(1024 * 1024, 'x');
    for (int i = 0; i < 64; ++i) child->print(block);
    child->print("\nnext line\n");
    ASSERT_EQ(server.log().size(), 2);
    const QString& cut = server.log()[0];
    EXPECT_TRUE(cut.startsWith("WARN disk nearly full: xxx"));
    EXPECT_TRUE(cut.endsWith(QStringLiteral("x\u2026")));
    // The kept part is plain ASCII, so its bytes equal its characters: the limit's worth of text
    // plus one character for the ellipsis.
    EXPECT_EQ(cut.size(), ServerLogLines::kLongestLine + 1);
    EXPECT_EQ(server.log()[1], "next line");
}

// An answer far larger than any status document, whole or without end, is abandoned as it
// arrives: it takes neither the memory nor the main thread, and counts as a failed poll.
TEST_F(ServerControllerTest, AHugeStatusAnswerIsRefusedAndNeverTakenForTheStatus) {
    // Valid JSON with every field in place, so size is the only reason left to refuse it. Were it
    // read in full, the poll would succeed and the state would be running.
    QJsonObject huge = testing::statusJson();
    huge["name"] = QString(20 * 1024 * 1024, QChar('n'));  // still a valid document
    testing::LocalHttpServer answers([&](const testing::ReceivedRequest&) {
        return testing::CannedResponse::with(200, bytes(huge));
    });
    NetworkHttpClient network;
    auto& server = make(fast(), &network, answers.port());
    bool polled = false;
    server.start("One");
    // This failure belongs to the poll that start() sends by itself; the poll below is the second,
    // hence exactly 2. That is under the limit of six, so the state is still starting.
    ASSERT_TRUE(waitUntil([&] { return server.failedPolls() >= 1; }));
    server.pollStatus([&] { polled = true; });
    ASSERT_TRUE(waitUntil([&] { return polled; }));
    EXPECT_EQ(server.failedPolls(), 2);
    EXPECT_FALSE(server.status().has_value());
    EXPECT_TRUE(server.state().isStarting());
}

// The same through the client the application talks to its server with, for a document just past
// what is read (as 256 stations with long names once made it).
TEST_F(ServerControllerTest, AStatusPastWhatIsReadIsNamedAsSuch) {
    QJsonObject large = testing::statusJson();
    // 2400 × 1024 is 2,457,600 characters, one byte each; divided by 1,048,576 that is 2.34, and
    // with the few other fields it still rounds up to the 2.4 MB in the text below.
    large["name"] = QString(2400 * 1024, QChar('n'));
    testing::LocalHttpServer answers([&](const testing::ReceivedRequest&) {
        return testing::CannedResponse::with(200, bytes(large));
    });
    // The check of who holds the port answers Server for whatever ports it is given, so a failed
    // poll can't come from that check, only from the size.
    LoopbackHttpClient loopback([](quint16, quint16) { return PeerVerdict::Server; });
    auto& server = make(fast(), &loopback, answers.port());
    server.start("One");
    ASSERT_TRUE(waitUntil([&] { return server.failedPolls() >= 1; }));
    // Polls one at a time and waits for each to finish, so the loop stops at the limit exactly and
    // the state text is the one set by the sixth failure.
    while (server.failedPolls() < ServerController::kFailedPollLimit) {
        bool polled = false;
        server.pollStatus([&] { polled = true; });
        ASSERT_TRUE(waitUntil([&] { return polled; }));
    }
    EXPECT_EQ(server.state(),
              State::failed("The media server's status is too large to read (2.4 MB)."));
    EXPECT_FALSE(server.status().has_value());
}

// A server that answers one request with a body without length or end, written from a thread of
// its own (as another process would) for as long as the client reads it.
class EndlessAnswer {
  public:
    // The port is left at zero in the address, so the system picks a free one and getsockname()
    // reads it back. If any of the three calls fails, port_ stays 0, which the test asserts
    // against before using it.
    EndlessAnswer() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(listener_, 4) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        // Started last, once the listener is ready and port_ is written: the thread uses the
        // listener at once, and port_ is not written again.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: raise the flag, wait for the thread, then close the listener. Closing it
    // earlier would leave serve() polling a descriptor that is gone, or one the system has since
    // given to something else.
    ~EndlessAnswer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    quint16 port() const { return port_; }
    // Bytes handed to the kernel, not bytes the client has read; the difference sits in the socket
    // buffers.
    qint64 sent() const { return sent_; }

  private:
    void serve() {
        pollfd waiting{listener_, POLLIN, 0};
        // Wakes every 100 ms to look at the flag, so the destructor isn't stuck when no client
        // ever connects.
        while (!stop_ && ::poll(&waiting, 1, 100) <= 0) {
        }
        if (stop_) return;
        const int peer = ::accept(listener_, nullptr, nullptr);
        std::string request;
        char buffer[4096];
        // Reads up to the blank line that ends the request's head. One recv() may bring only part
        // of it, so the pieces are gathered before searching.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // Without a Content-Length and with "Connection: close", the body lasts until the
        // connection ends, so the client can't refuse it by an announced size and has to count
        // what arrives. The body opens a JSON string that is never closed.
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"name\": \"";
        ::send(peer, head.data(), head.size(), MSG_NOSIGNAL);
        // Spaces are valid inside the open string, and since all bytes are alike, a send that
        // takes only part of the block needs no bookkeeping.
        const std::string block(64 * 1024, ' ');
        while (!stop_) {
            pollfd writable{peer, POLLOUT, 0};
            // Waits at most 100 ms for room, so a client that stops reading can't keep the thread
            // from seeing the flag.
            if (::poll(&writable, 1, 100) <= 0) continue;
            // MSG_NOSIGNAL turns writing to a closed connection into an error; otherwise SIGPIPE
            // would end the whole test program just when the client does what the test wants.
            // MSG_DONTWAIT keeps a full buffer from blocking the thread.
            const ssize_t n = ::send(peer, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            // EAGAIN only means there is no room right now. Other errors, such as the client
            // having hung up, end the answer.
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) sent_ += n;
        }
        ::close(peer);
    }

    int listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    quint16 port_ = 0;
    // Both values cross threads: the test's thread sets the flag and reads the count while serve()
    // is running, so they are atomic.
    std::atomic<bool> stop_{false};
    std::atomic<qint64> sent_{0};
    std::thread thread_;
};

TEST_F(ServerControllerTest, AnEndlessStatusAnswerIsCutOffEarly) {
    EndlessAnswer endless;
    ASSERT_NE(endless.port(), 0);
    NetworkHttpClient network;
    ServerController::Timings timings = fast();
    // Twice the 30 s that the wait below allows, so a failure seen in time can't be the deadline's
    // doing.
    timings.pollTimeout = 60s;  // only the size may end it
    auto& server = make(timings, &network, endless.port());
    server.start("One");
    // Given up on long before its deadline, having read little more than a status document can
    // be (the kernel's buffers hold a few megabytes more).
    ASSERT_TRUE(waitUntil([&] { return server.failedPolls() >= 1; }, 30s));
    // The allowance is wide because `sent` includes what the kernel has buffered on both sides; a
    // client that read on without a limit would pass 64 MB quickly over loopback.
    EXPECT_LT(endless.sent(), 64 * 1024 * 1024) << "the client read on long past any status document";
    EXPECT_FALSE(server.status().has_value());
}

TEST(ServerLogLines, LongLinesAreCutWhereACharacterBeginsAndEndsFlushTheRest) {
    ServerLogLines lines;
    // Two-byte characters across the limit: the cut never splits one.
    const QByteArray wide = QString(3000, QChar(0x00E9)).toUtf8();  // "é" × 3000 = 6000 bytes
    // The limit counts UTF-8 bytes, and "é" takes two, so half as many characters as the limit fit
    // before the ellipsis. The cut line's remainder is skipped up to its line break, and "short"
    // is read normally. "partial" has no line break and is held.
    const QStringList first = lines.feed(wide + "\nshort\npartial");
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0], QString(ServerLogLines::kLongestLine / 2, QChar(0x00E9)) + QChar(0x2026));
    EXPECT_EQ(first[1], "short");
    // finish() hands out the held text and forgets it, so the second call has nothing to give.
    EXPECT_EQ(lines.finish(), QStringList{"partial"});
    EXPECT_EQ(lines.finish(), QStringList{});
    // A line exactly at the limit is whole.
    const QByteArray exact(ServerLogLines::kLongestLine, 'y');
    // The line break doesn't count towards the limit, and the same object can be fed again after
    // finish().
    EXPECT_EQ(lines.feed(exact + "\n"), QStringList{QString::fromLatin1(exact)});
}

TEST_F(ServerControllerTest, LogKeepsTheNewest500Lines) {
    auto& server = make(fast());
    server.start("One");
    QByteArray chunk;
    for (int i = 1; i <= 499; ++i) chunk += "line " + QByteArray::number(i) + "\n";
    children[0]->print(chunk);
    children[0]->print("line 500\nline 501\nline 502\n");
    ASSERT_EQ(server.log().size(), 500);
    EXPECT_EQ(server.log().front(), "line 3");
    EXPECT_EQ(server.log().back(), "line 502");
}

TEST_F(ServerControllerTest, ExitTextsTakeTheNewestSeriousLine) {
    struct Case {
        QByteArray output;
        ChildExit exit;
        QString text;
    };
    // The flag in each exit tells a signal (true) from an exit code (false). The cases also show
    // that the last serious line wins whatever its level, that ordinary lines after it are passed
    // over, and that the words are matched by case: "warn" doesn't count.
    const std::vector<Case> cases = {
        {"", {false, 1}, "Server stopped (exit 1). Restarting…"},
        {"", {false, -2}, "Server stopped (exit -2). Restarting…"},
        {"ok\n", {true, 11}, "Server stopped (signal 11). Restarting…"},
        {"x ERROR bind failed\nfine\n", {false, 1}, "Server stopped: x ERROR bind failed"},
        {"thread panicked at a\nWARN slow disk\n", {false, 101}, "Server stopped: WARN slow disk"},
        {"warn lower case\n", {false, 3}, "Server stopped (exit 3). Restarting…"},
    };
    for (const Case& c : cases) {
        ServerController::Timings timings = fast();
        // Keeps the restart from happening during the test, so the failed state stays there to be
        // compared.
        timings.restartDelay = 1h;
        // A new controller per case begins with an empty log; otherwise a serious line from one
        // case would turn up in the text of the next.
        auto& server = make(timings);
        server.start("One");
        children.back()->print(c.output);
        children.back()->end(c.exit);
        EXPECT_EQ(server.state(), State::failed(c.text)) << c.text.toStdString();
        EXPECT_FALSE(server.status());
        EXPECT_TRUE(server.restartPending());
    }
}

TEST_F(ServerControllerTest, UnexpectedExitReportsAndRestartsWithTheStoredName) {
    auto& server = make(fast());
    server.start("One");
    answerPoll(statusJson());
    ASSERT_TRUE(server.status());
    // "panicked" makes this a serious line, so the report quotes it instead of the exit code.
    children[0]->print("thread 'main' panicked at oops\n");
    children[0]->end({false, 101});
    EXPECT_FALSE(server.status());
    ASSERT_EQ(reporter.events.size(), 1u);
    EXPECT_EQ(reporter.events[0].message, "Media server stopped: thread 'main' panicked at oops");
    ASSERT_TRUE(waitUntil([&] { return children.size() >= 2; }));
    // start() was called only once; the restart takes the name from the controller.
    EXPECT_EQ(children[1]->launched.arguments[1], "One");
    EXPECT_EQ(server.state(), State::starting());
    // Twice in a row: restarted twice; the same cause is reported once.
    children[1]->print("thread 'main' panicked at oops\n");
    // The same line gives the same report message as before. The server is restarted all the same;
    // only the report is held back, so a crash loop doesn't send one per round.
    children[1]->end({false, 101});
    ASSERT_TRUE(waitUntil([&] { return children.size() >= 3; }));
    EXPECT_EQ(reporter.events.size(), 1u);
    // The power activity is held across restarts.
    EXPECT_EQ(power.begins, 1);
    EXPECT_EQ(power.ends, 0);
}

TEST_F(ServerControllerTest, StopDuringTheRestartWaitCancelsIt) {
    ServerController::Timings timings = fast();
    timings.restartDelay = 1h;
    auto& server = make(timings);
    server.start("One");
    children[0]->end({false, 1});
    ASSERT_TRUE(server.restartPending());
    server.stop();
    EXPECT_FALSE(server.restartPending());
    EXPECT_EQ(server.state(), State::stopped());
    EXPECT_EQ(children.size(), 1u);
    // stop() lets go of the power activity even with no process left to end; the exit alone had
    // kept it, as a restart was due.
    EXPECT_FALSE(power.isHeld);
}

TEST_F(ServerControllerTest, StartDuringTheRestartWaitLaunchesOnce) {
    ServerController::Timings timings = fast();
    // With an hour to wait, the second launch can only come from start() itself. It has to cancel
    // the timer, or another launch would follow later.
    timings.restartDelay = 1h;
    auto& server = make(timings);
    server.start("One");
    children[0]->end({false, 1});
    server.start("Two");
    EXPECT_FALSE(server.restartPending());
    EXPECT_EQ(children.size(), 2u);
    EXPECT_EQ(children[1]->launched.arguments[1], "Two");
}

TEST_F(ServerControllerTest, ExitAfterStopIsExpected) {
    auto& server = make(fast());
    server.start("One");
    answerPoll(statusJson());
    server.stop();
    EXPECT_TRUE(children[0]->terminated);
    EXPECT_EQ(server.state(), State::stopped());
    EXPECT_FALSE(server.status());
    // stop() only asks the process to end. Until it has, the controller keeps it aside, apart from
    // the current server, so that its exit is recognised as the expected one.
    EXPECT_EQ(server.lingeringProcesses(), 1);
    // 15 is SIGTERM, the usual end after being asked to stop. Without stop() the same exit counts
    // as unexpected and leads to a restart, as AnAnswerFromBeforeAStopIsDropped shows.
    children[0]->end({true, 15});
    EXPECT_EQ(server.lingeringProcesses(), 0);
    EXPECT_EQ(server.state(), State::stopped());
    EXPECT_TRUE(reporter.events.empty());
    EXPECT_FALSE(server.restartPending());
    EXPECT_EQ(power.ends, 1);
}

TEST_F(ServerControllerTest, SlowExitOfTheOldServerAfterRestartLeavesTheNewOneAlone) {
    auto& server = make(fast());
    server.start("Old name");
    FakeChild* old = children[0];
    server.restart("New name");
    // restart() stops at once and launches only after renameDelay, so the state passes through
    // stopped for a moment.
    EXPECT_EQ(server.state(), State::stopped());
    EXPECT_FALSE(server.status());
    ASSERT_TRUE(waitUntil([&] { return children.size() >= 2; }));
    EXPECT_EQ(children[1]->launched.arguments[1], "New name");
    // The old server ends late, with a failure code and a serious line.
    old->print("ERROR shutting down\n");
    // An exit is matched to the child it came from. Handled as the current server's, this one
    // would set a failed state, send a report and schedule a third launch.
    old->end({false, 1});
    EXPECT_EQ(server.state(), State::starting());
    EXPECT_TRUE(server.hasProcess());
    EXPECT_TRUE(reporter.events.empty());
    EXPECT_FALSE(server.restartPending());
    EXPECT_EQ(children.size(), 2u);
    // The new one is still supervised: its own exit is handled.
    children[1]->end({false, 2});
    // The new server printed nothing. The line is the old one's: both write to one log, and the
    // exit text searches all of it.
    EXPECT_EQ(server.state(), State::failed("Server stopped: ERROR shutting down"));
}

TEST_F(ServerControllerTest, FirstGoodPollCallsBackInOrder) {
    auto& server = make(fast());
    server.start("One");
    answerPoll(statusJson(10, QString("ready")));
    // The relay change comes first, then the document, while the state is still starting, and
    // "running" last. Code in onStatus therefore can't assume that the state is already running.
    EXPECT_EQ(calls, (std::vector<QString>{"relay", "status", "running"}));
    EXPECT_EQ(server.state(), State::running());
    EXPECT_EQ(server.status()->relay, QString("ready"));
}

TEST_F(ServerControllerTest, ChangesAndRepeatsOfTheDocument) {
    auto& server = make(fast());
    server.start("One");
    answerPoll(statusJson(10, QString("ready")));
    calls.clear();

    int statusSignals = 0;
    // Counted separately from onStatus, since the signal has to keep quiet on a repeated document
    // as well.
    QObject::connect(&server, &ServerController::statusChanged, [&] { ++statusSignals; });
    server.pollStatus();
    answerPoll(statusJson(10, QString("ready")));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(statusSignals, 0);

    server.pollStatus();
    answerPoll(statusJson(11, QString("ready")));
    EXPECT_EQ(calls, (std::vector<QString>{"status(running)"}));

    calls.clear();
    server.pollStatus();
    // No relay in this document, so going from "ready" to none counts as a relay change too. The
    // uptime changes as well, which gives the status call.
    answerPoll(statusJson(12));
    EXPECT_EQ(calls, (std::vector<QString>{"relay", "status(running)"}));

    calls.clear();
    server.pollStatus();
    // 12 seconds, then 3: the process is the same to the controller, but the uptime can't fall
    // without a new start, so onRunning is called again to let its owner set the server up afresh.
    answerPoll(statusJson(3));  // uptime went back: restarted behind our back
    EXPECT_EQ(calls, (std::vector<QString>{"status(running)", "running"}));
}

// A server that never answers its first poll, such as one held up before it listens, is named
// like a hung one; its first answer still makes it running.
TEST_F(ServerControllerTest, SixFailedPollsInARowWhileStarting) {
    auto& server = make(fast());
    server.start("One");
    for (int i = 0; i < 5; ++i) {
        // The first failure answers the poll sent by start(); only the later ones need a poll of
        // their own.
        if (i > 0) server.pollStatus();
        failPoll();
    }
    EXPECT_EQ(server.state(), State::starting());
    server.pollStatus();
    failPoll();
    EXPECT_EQ(server.state(), State::failed("The media server started but isn't answering."));
    EXPECT_TRUE(server.hasProcess()) << "the server is named, not ended";
    server.pollStatus();
    failPoll();
    EXPECT_EQ(server.state(), State::failed("The media server started but isn't answering."));
    server.pollStatus();
    answerPoll(statusJson());
    EXPECT_EQ(server.state(), State::running());
    // "status" comes without "(running)" because the state was still failed when the document
    // arrived. There is no relay call, as the document has none and none was known before.
    EXPECT_EQ(calls, (std::vector<QString>{"status", "running"}));
}

TEST_F(ServerControllerTest, SixFailedPollsInARowWhileRunning) {
    auto& server = make(fast());
    server.start("One");
    // The launch's poll is still unanswered, so from here on there is one more poll waiting than
    // answered, and each answer goes to the poll before the newest. That is allowed: an answer is
    // dropped only if a newer poll has been answered already.
    server.pollStatus();
    failPoll();
    server.pollStatus();
    answerPoll(statusJson());
    // One good answer sets the count back to zero, so the six failures have to come in a row.
    EXPECT_EQ(server.failedPolls(), 0);
    for (int i = 0; i < 5; ++i) {
        server.pollStatus();
        failPoll();
    }
    EXPECT_EQ(server.state(), State::running());
    server.pollStatus();
    // HTTP 200 and valid JSON, but a required field is gone, so it can't be read as a status. This
    // is the sixth failure after the five above.
    QJsonObject withoutTally = statusJson(11);
    withoutTally.remove("tally");
    answerPoll(withoutTally);  // an answer that is no document is a failed poll too
    EXPECT_EQ(server.state(), State::failed("The media server isn't answering."));
    // Unlike an exit, which clears the status, silence leaves the last document in place.
    EXPECT_EQ(server.status()->uptimeSecs, 10u) << "the last document is kept";

    calls.clear();
    server.pollStatus();
    answerPoll(statusJson(12), 500);  // any HTTP status with a valid document is an answer
    EXPECT_EQ(server.state(), State::running());
    EXPECT_EQ(server.failedPolls(), 0);
    EXPECT_EQ(calls, (std::vector<QString>{"status", "running"}));
}

// After the limit, the failed state says why the polls fail now: a status too large to read, a
// server whose port can't be checked, or none that answers; a good poll makes it running again.
TEST_F(ServerControllerTest, AfterTheLimitTheTextSaysWhyThePollsFail) {
    const QString cantCheck = QStringLiteral(
        "Talvane can't check that the media server on port 7700 is its own (its open files can't "
        "be read: Permission denied).");
    // The text of an Unchecked failure is shown word for word, as it names the cause.
    const HttpResponse unchecked = HttpResponse::failed(HttpFailure::Unchecked, cantCheck);
    // This failure's own text is not shown; the state uses one of two fixed sentences, depending
    // on whether the server has answered since its launch.
    const HttpResponse timedOut =
        HttpResponse::failed(HttpFailure::TimedOut, "The status request timed out.");
    struct Case {
        const char* name;
        bool runningFirst;
        std::vector<HttpResponse> failures;  // at least the limit's six
        QString text;
    };
    // 2516582 bytes are just under 2.4 × 1048576 and round up to 2.4 MB. The cases with seven
    // failures change the cause after the limit is reached, to show that the text follows the
    // newest failure and isn't fixed by the sixth.
    const Case cases[] = {
        {"unchecked while starting", false, std::vector<HttpResponse>(6, unchecked), cantCheck},
        {"unchecked while running", true, std::vector<HttpResponse>(6, unchecked), cantCheck},
        {"too large, announced",
         true,
         std::vector<HttpResponse>(6, HttpResponse::tooLarge(2516582)),
         "The media server's status is too large to read (2.4 MB)."},
        {"too large, not announced",
         false,
         std::vector<HttpResponse>(6, HttpResponse::tooLarge(std::nullopt)),
         "The media server's status is too large to read (over 1 MB)."},
        {"the newest failure counts",
         true,
         {unchecked, unchecked, unchecked, unchecked, unchecked, timedOut},
         "The media server isn't answering."},
        {"too large, then silent, never read",
         false,
         {HttpResponse::tooLarge(2516582), timedOut, timedOut, timedOut, timedOut,
          HttpResponse::tooLarge(2516582), timedOut},
         "The media server started but isn't answering."},
        {"silent, then unchecked",
         true,
         {timedOut, timedOut, timedOut, timedOut, timedOut, timedOut, unchecked},
         cantCheck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        auto& server = make(fast());
        server.start("One");
        if (c.runningFirst) answerPoll(statusJson());
        for (std::size_t i = 0; i < c.failures.size(); ++i) {
            // A case that begins running has used up the launch's poll for its good answer, so its
            // first failure needs a new one; otherwise that poll is still waiting.
            if (i > 0 || c.runningFirst) server.pollStatus();
            answerPoll(c.failures[i]);
            // Failures one to five leave the state as it was; from the sixth on it is failed.
            if (i + 1 < ServerController::kFailedPollLimit) {
                EXPECT_EQ(server.state().isRunning(), c.runningFirst) << "poll " << i + 1;
            }
        }
        EXPECT_EQ(server.state(), State::failed(c.text));
        server.pollStatus();
        answerPoll(statusJson(11));
        EXPECT_EQ(server.state(), State::running());
    }
}

TEST(ServerControllerTexts, AStatusTooLargeIsSizedInTenthsOfAMegabyteRoundedUp) {
    // One byte over 1 MB already reads 1.1, so the text can't name a size that seems to fit. Whole
    // megabytes have no decimal. The largest 64-bit value rounds up to 2^43 MB, which would go
    // wrong if the rounding added to the byte count first and overflowed. Without a size, only the
    // reading limit is named.
    const std::pair<std::optional<qint64>, const char*> cases[] = {
        {std::nullopt, "The media server's status is too large to read (over 1 MB)."},
        {1048577, "The media server's status is too large to read (1.1 MB)."},
        {2516582, "The media server's status is too large to read (2.4 MB)."},
        {20 * 1048576, "The media server's status is too large to read (20 MB)."},
        {std::numeric_limits<qint64>::max(),
         "The media server's status is too large to read (8796093022208 MB)."},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(ServerController::tooLargeText(bytes), QString::fromUtf8(text));
}

// A server whose open files the system won't show (a server binary with a file capability, or
// /proc showing only one's own processes): nothing is sent to it, and the supervisor says so.
TEST_F(ServerControllerTest, AServerThatCantBeCheckedIsNamedAsSuch) {
    testing::FakeSocketTables tables;
    tables.sockets = {testing::FakeSocketTables::listener(7700, "11")};
    // Process 4242 holds socket "11", the listener on 7700, so the port itself is accounted for;
    // only the unreadable open files stand in the way.
    tables.holders[4242] = {"11"};
    tables.openFilesCause = QStringLiteral("its open files can't be read: Permission denied");
    FakeHttpClient inner;
    // Would answer at once with a good status, so a single request slipping past the guard would
    // make the state running and fail the test.
    inner.responder = [](const HttpRequest&) {
        return HttpResponse::answer(200, bytes(statusJson()));
    };
    // The tables are captured by reference, so changing them later in the test changes what the
    // next check finds.
    LocalServerGuard guard(inner, 7700, [&](qint64 pid, quint16 port) {
        return readPortHolder(tables, pid, port);
    });
    auto& server = make(fast(), &guard);
    // Set only now because the two need each other: the controller is built over the guard, and
    // the guard asks the controller for the process. The id is looked up at each check, so it
    // follows restarts.
    guard.setServerProcess([&server] { return server.processId(); });
    server.start("One");
    while (server.failedPolls() < ServerController::kFailedPollLimit) {
        bool polled = false;
        server.pollStatus([&] { polled = true; });
        ASSERT_TRUE(waitUntil([&] { return polled; }));
    }
    EXPECT_EQ(server.state(), State::failed("Talvane can't check that the media server on port "
                                            "7700 is its own (its open files can't be read: "
                                            "Permission denied)."));
    EXPECT_TRUE(inner.sent.empty());

    // Once it can be checked, the server is taken at its first answer.
    tables.openFilesCause.clear();
    bool polled = false;
    server.pollStatus([&] { polled = true; });
    ASSERT_TRUE(waitUntil([&] { return polled; }));
    EXPECT_EQ(server.state(), State::running());
}

TEST_F(ServerControllerTest, AnAnswerOvertakenByANewerOneIsDropped) {
    auto& server = make(fast());
    server.start("One");
    server.pollStatus();
    ASSERT_EQ(http.pending.size(), 2u);
    // The newer poll is answered first.
    auto older = std::move(http.pending.front());
    http.pending.pop_front();
    answerPoll(statusJson(20));
    // Were it taken in, an uptime of 19 after 20 would look like a server that had started anew,
    // and "running" would be called a second time.
    older.done(HttpResponse::answer(200, bytes(statusJson(19))));
    EXPECT_EQ(server.status()->uptimeSecs, 20u);
    EXPECT_EQ(calls, (std::vector<QString>{"status", "running"}));

    // Nor does an overtaken failure count against a server that has answered since.
    server.pollStatus();
    server.pollStatus();
    older = std::move(http.pending.front());
    http.pending.pop_front();
    answerPoll(statusJson(21));
    // The failure belongs to a poll sent before the one just answered, so it says nothing about
    // the server now.
    older.done(HttpResponse::failed(HttpFailure::TimedOut, "timed out"));
    EXPECT_EQ(server.failedPolls(), 0);
    EXPECT_EQ(server.state(), State::running());
}

TEST_F(ServerControllerTest, AnAnswerFromBeforeAStopIsDropped) {
    auto& server = make(fast());
    server.start("One");
    server.stop();
    // The request sent at launch outlives stop(); its answer finds that the server it asked about
    // is no longer the current one.
    answerPoll(statusJson());
    EXPECT_FALSE(server.status());
    EXPECT_EQ(server.state(), State::stopped());
    EXPECT_TRUE(calls.empty());

    // Nor does an answer meant for one launch reach the next.
    server.start("One");
    // No stop() came before, so this is an unexpected exit and a third child is launched. Two
    // polls are then waiting, one from each of the last two launches.
    children[1]->end({true, 15});
    ASSERT_TRUE(waitUntil([&] { return children.size() >= 3; }));
    ASSERT_EQ(http.pending.size(), 2u);
    // This goes to the second child's poll. Its document is perfectly good, yet it must not make
    // the third child count as running.
    answerPoll(statusJson(7));
    EXPECT_EQ(server.state(), State::starting());
    EXPECT_FALSE(server.status());
    answerPoll(statusJson(8));
    EXPECT_EQ(server.state(), State::running());
}

TEST_F(ServerControllerTest, WithoutAServerAPollSendsNothing) {
    auto& server = make(fast());
    bool done = false;
    server.pollStatus([&] { done = true; });
    // The callback runs before pollStatus() returns, so a caller waiting for it isn't left hanging
    // when there is nothing to ask.
    EXPECT_TRUE(done);
    EXPECT_TRUE(http.sent.empty());
}

TEST_F(ServerControllerTest, ASilentServerFailsThePollAtTheDeadline) {
    ServerController::Timings timings = fast();
    timings.pollTimeout = 50ms;
    auto& server = make(timings);
    server.start("One");
    ASSERT_TRUE(waitUntil([&] { return server.failedPolls() >= 1; }));
    // The late answer, when it finally comes, is not counted again.
    answerPoll(statusJson());
    EXPECT_EQ(server.failedPolls(), 1);
    EXPECT_FALSE(server.status());
}

TEST_F(ServerControllerTest, EveryTickPollsWhileEarlierPollsAreUnanswered) {
    ServerController::Timings timings = fast();
    // An unanswered poll doesn't hold up the next tick. The launch sends one request and the ticks
    // add the others, none of which counts as failed while it is merely waiting.
    timings.pollInterval = 5ms;
    timings.pollTimeout = 1h;  // nothing answers and nothing times out
    auto& server = make(timings);
    server.start("One");
    ASSERT_TRUE(waitUntil([&] { return http.sent.size() >= 4; }));
    EXPECT_EQ(server.failedPolls(), 0);
}

TEST_F(ServerControllerTest, CommandsPostTheirShapeThenPoll) {
    auto& server = make(fast());
    server.start("One");
    // Clears the launch's poll out of the way before the responder takes over, so the counts below
    // contain only what the commands send.
    answerPoll(statusJson());
    http.sent.clear();
    // The command itself is refused with 404, to show that a command polls and finishes whatever
    // its answer was.
    http.responder = [](const HttpRequest& r) {
        return r.url.path() == "/status" ? HttpResponse::answer(200, bytes(statusJson()))
                                         : HttpResponse::answer(404, "no");
    };
    struct Case {
        std::function<void(std::function<void()>)> run;
        QString url;
        QByteArray body;
    };
    // The big ids are the largest 64-bit and 32-bit unsigned values; passing through a signed type
    // or a double on the way into the path would change their digits. The quotes in the role have
    // to be escaped in the JSON body.
    const std::vector<Case> cases = {
        {[&](auto done) { server.approveRequest(42, "Camera", done); },
         "http://127.0.0.1:7700/requests/42/approve", R"({"role":"Camera"})"},
        {[&](auto done) { server.declineRequest(42, done); },
         "http://127.0.0.1:7700/requests/42/decline", ""},
        {[&](auto done) { server.removeStation(7, done); },
         "http://127.0.0.1:7700/stations/7/remove", ""},
        {[&](auto done) { server.moveStation(7, "Audio \"A\"", done); },
         "http://127.0.0.1:7700/stations/7/move", R"({"role":"Audio \"A\""})"},
        {[&](auto done) { server.approveRequest(18446744073709551615ull, "Crew", done); },
         "http://127.0.0.1:7700/requests/18446744073709551615/approve", R"({"role":"Crew"})"},
        {[&](auto done) { server.removeStation(4294967295u, done); },
         "http://127.0.0.1:7700/stations/4294967295/remove", ""},
    };
    for (const Case& c : cases) {
        http.sent.clear();
        bool done = false;
        c.run([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // When `done` is called both requests have gone out, the command first and the poll after
        // it, so the caller can expect the status to reflect the command.
        ASSERT_EQ(http.sent.size(), 2u) << c.url.toStdString();
        const HttpRequest& post = http.sent[0];
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.url.toString(), c.url);
        EXPECT_EQ(post.body, c.body);
        EXPECT_EQ(post.timeout, 3000ms);
        EXPECT_EQ(post.headers,
                  (std::vector<std::pair<QByteArray, QByteArray>>{{"Content-Type", "application/json"}}));
        EXPECT_EQ(http.sent[1].url.path(), "/status");
    }
}

// The command is still sent, as it doesn't depend on a process being there. The poll after it
// sends nothing without a server, but passes on the callback, so `done` is still reached.
TEST_F(ServerControllerTest, ACommandWithoutAServerEndsWithoutAPoll) {
    auto& server = make(fast());
    http.responder = [](const HttpRequest&) {
        return HttpResponse::failed(HttpFailure::CannotConnect, "refused");
    };
    bool done = false;
    server.declineRequest(1, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(http.sent.size(), 1u);
}

}  // namespace
}  // namespace talvane
