/*
 * Checks that requests for the local media server's port go out only while the launched process
 * holds that port. The tests build up in layers: real sockets read through both kinds of socket
 * table, then readPortHolder on made-up tables, then LocalServerGuard with a check function handed
 * to it. The guard passes an allowed request to the inner client and answers a refused one itself,
 * from the event loop. So the tests must run the loop before they look at an answer.
 */
#include "platform/local_server_guard.hpp"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <unistd.h>

#include "platform/bystander_process.hpp"
#include "platform/fake_http_client.hpp"
#include "platform/fake_socket_tables.hpp"
#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

using testing::FakeHttpClient;
using testing::FakeSocketTables;
using testing::waitUntil;

using testing::Bystander;

// The same answers from the kernel's socket diagnostics and from the tables under /proc.
TEST(ProcessListensOn, TellsTheProcessThatHoldsTheListeningSocket) {
    // Both sources must pass the same checks; the trace names the one that failed.
    for (const SocketTables* tables : {&systemSocketTables(), &procSocketTables()}) {
        SCOPED_TRACE(tables == &procSocketTables() ? "/proc tables" : "socket diagnostics");
        const auto holds = [tables](qint64 pid, quint16 port) {
            return readPortHolder(*tables, pid, port).held();
        };
        QTcpServer loopback;
        // Port 0 lets the system pick a free port, so runs side by side don't collide.
        ASSERT_TRUE(loopback.listen(QHostAddress::LocalHost, 0));
        QTcpServer everywhere;  // IPv6 and IPv4 at once, as a server bound to "::" is
        ASSERT_TRUE(everywhere.listen(QHostAddress::Any, 0));
        QTcpServer elsewhere;  // a loopback address that connections to 127.0.0.1 don't reach
        // The port the system picks on 127.0.0.2 may be the one 127.0.0.1 got: take another then.
        do {
            // A QTcpServer that is already listening refuses to listen again, so it is closed
            // before each try. The ports must differ: on a shared number this process would hold
            // the port through `loopback`, and the check that it doesn't would fail.
            elsewhere.close();
            ASSERT_TRUE(elsewhere.listen(QHostAddress("127.0.0.2"), 0));
        } while (elsewhere.serverPort() == loopback.serverPort());
        // A second live process that holds none of these sockets.
        Bystander other;
        ASSERT_GT(other.pid(), 0);

        EXPECT_TRUE(holds(getpid(), loopback.serverPort()));
        EXPECT_TRUE(holds(getpid(), everywhere.serverPort()));
        EXPECT_FALSE(holds(getpid(), elsewhere.serverPort())) << "nobody listens on 127.0.0.1";
        EXPECT_FALSE(holds(other.pid(), loopback.serverPort())) << "a squatter's port";
        EXPECT_FALSE(holds(other.pid(), everywhere.serverPort()));
        // Pid 0 stands for no server, so it holds nothing even while the port is listened on.
        EXPECT_FALSE(holds(0, loopback.serverPort()));

        // Kept before closing, since serverPort() returns 0 once the server no longer listens.
        const quint16 port = loopback.serverPort();
        loopback.close();
        EXPECT_FALSE(holds(getpid(), port)) << "nobody listens there";
    }
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, 0));
    // The same question asked without naming a table source: once as a plain bool, once as a
    // result with a verdict and a cause.
    EXPECT_TRUE(processListensOn(getpid(), listening.serverPort()));
    EXPECT_EQ(portHeldBy(getpid(), listening.serverPort()), PortCheckResult(true));
}

// What the check makes of what the system shows, and of what it won't show.
TEST(ReadPortHolder, TellsHeldNotHeldAndWhyItCantTell) {
    const QString hidden = QStringLiteral("its open files can't be read: Permission denied");
    const QString noTables =
        QStringLiteral("the system's socket tables can't be read: No such file or directory");
    // A plain true or false in `expected` converts to a held or not held result; the cases that
    // can't be told spell out the verdict and its cause.
    struct Case {
        const char* name;
        std::vector<TcpSocket> sockets;
        QString tablesCause;
        QString openFilesCause;
        PortCheckResult expected;
    };
    const Case cases[] = {
        {"held", {FakeSocketTables::listener(7700, "11")}, {}, {}, true},
        {"another's listener", {FakeSocketTables::listener(7700, "99")}, {}, {}, false},
        {"one of two listeners another's",
         {FakeSocketTables::listener(7700, "11"), FakeSocketTables::listener(7700, "99")},
         {},
         {},
         false},
        {"nobody listens", {}, {}, {}, false},
        {"another port's listener", {FakeSocketTables::listener(7701, "11")}, {}, {}, false},
        // A server that hasn't opened its port yet is not there, whatever can be read.
        {"nobody listens, open files hidden", {}, {}, hidden, false},
        {"a listener, open files hidden",
         {FakeSocketTables::listener(7700, "11")},
         {},
         hidden,
         {PortVerdict::Unknown, hidden}},
        {"no tables", {}, noTables, {}, {PortVerdict::Unknown, noTables}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSocketTables tables;
        tables.sockets = c.sockets;
        // Process 4242 holds sockets 11 and 12, so a listener numbered 11 is its own and one
        // numbered 99 is another's. With both on port 7700 the answer is not held: one foreign
        // listener is enough.
        tables.holders[4242] = {"11", "12"};
        tables.tablesCause = c.tablesCause;
        tables.openFilesCause = c.openFilesCause;
        const PortCheckResult result = readPortHolder(tables, 4242, 7700);
        EXPECT_EQ(result.verdict, c.expected.verdict);
        EXPECT_EQ(result.cause, c.expected.cause);
        // Asked in each case, so no server means not held even when the tables can't be read.
        EXPECT_EQ(readPortHolder(tables, 0, 7700).verdict, PortVerdict::NotHeld) << "no server";
    }
}

TEST(LocalServerGuard, SendsToTheLocalPortOnlyWhileTheLaunchedServerHoldsIt) {
    FakeHttpClient inner;
    inner.responder = [](const HttpRequest&) { return HttpResponse::answer(200, "ok"); };
    qint64 pid = 0;
    bool serverHoldsPort = false;
    // Records the pid of each check, to show later which sends asked at all.
    std::vector<qint64> checked;
    LocalServerGuard guard(inner, 7700, [&](qint64 p, quint16 port) {
        checked.push_back(p);
        EXPECT_EQ(port, 7700);
        return serverHoldsPort;
    });

    // Sends one request and waits for its answer. The answer must come after send() has returned,
    // for refusals and passed requests alike, so a caller is never called back in the middle of
    // its own call.
    const auto send = [&](const QString& url) {
        HttpRequest request;
        request.url = QUrl(url);
        std::optional<HttpResponse> answer;
        // Has to live until the wait is over, because a refusal is dropped once its owner is gone.
        QObject owner;
        guard.send(request, &owner, [&](const HttpResponse& r) { answer = r; });
        EXPECT_FALSE(answer.has_value()) << "answered inside the call";
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        // After a timeout this gives a default response, so the comparison fails instead of
        // reading an empty optional.
        return answer.value_or(HttpResponse{});
    };

    // No server launched yet, then one that does not hold the port.
    EXPECT_EQ(send("http://127.0.0.1:7700/status"),
              HttpResponse::failed(HttpFailure::Refused, LocalServerGuard::kRefusedText));
    // The guard gets a function, not a number: `pid` is set only afterwards, and the next send
    // already checks 4242.
    guard.setServerProcess([&] { return pid; });
    pid = 4242;
    EXPECT_EQ(send("http://localhost:7700/relay").failure, HttpFailure::Refused);
    // One entry after two sends: with no server process set, the first was refused without asking
    // the check. The second shows that "localhost" is guarded like 127.0.0.1.
    EXPECT_EQ(checked, std::vector<qint64>{4242});
    EXPECT_TRUE(inner.sent.empty());

    serverHoldsPort = true;
    EXPECT_EQ(send("http://127.0.0.1:7700/status").body, "ok");
    // Other hosts and ports are none of its business.
    serverHoldsPort = false;
    // The check would say no now, so an answer of "ok" shows that these two requests don't depend
    // on it. The second has the guarded port number but another host.
    EXPECT_EQ(send("http://127.0.0.1:8080/status").body, "ok");
    EXPECT_EQ(send("https://example.org:7700/functions/x").body, "ok");
    // The one allowed request and the two that are not guarded; neither refusal reached the inner
    // client.
    EXPECT_EQ(inner.sent.size(), 3u);
}

// A port whose holder can't be told gets nothing either, and the answer says why.
TEST(LocalServerGuard, RefusesAPortItCantCheckAndSaysWhy) {
    FakeHttpClient inner;
    inner.responder = [](const HttpRequest&) { return HttpResponse::answer(200, "ok"); };
    FakeSocketTables tables;
    tables.sockets = {FakeSocketTables::listener(7700, "11")};
    tables.holders[4242] = {"11"};
    // The listener is 4242's own, but with its open files hidden that can't be shown, so the
    // verdict is unknown.
    tables.openFilesCause = QStringLiteral("its open files can't be read: Permission denied");
    LocalServerGuard guard(inner, 7700, [&](qint64 pid, quint16 port) {
        return readPortHolder(tables, pid, port);
    });
    guard.setServerProcess([] { return qint64{4242}; });
    std::optional<HttpResponse> answer;
    HttpRequest request;
    request.url = QUrl("http://127.0.0.1:7700/status");
    // With no owner given, the refusal is still delivered.
    guard.send(request, nullptr, [&](const HttpResponse& r) { answer = r; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, HttpResponse::failed(HttpFailure::Unchecked,
                                            "Talvane can't check that the media server on port "
                                            "7700 is its own (its open files can't be read: "
                                            "Permission denied)."));
    EXPECT_TRUE(inner.sent.empty());

    // The same guard and request pass once the files can be read: an earlier refusal is not
    // remembered.
    tables.openFilesCause.clear();
    answer.reset();
    guard.send(request, nullptr, [&](const HttpResponse& r) { answer = r; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->body, "ok");
}

TEST(LocalServerGuard, ARefusalIsNotDeliveredToAnOwnerThatIsGone) {
    FakeHttpClient inner;
    LocalServerGuard guard(inner, 7700, [](qint64, quint16) { return false; });
    bool called = false;
    {
        // Destroyed at the end of this block, before the event loop has run and could deliver the
        // refusal.
        QObject owner;
        HttpRequest request;
        request.url = QUrl("http://127.0.0.1:7700/status");
        guard.send(request, &owner, [&](const HttpResponse&) { called = true; });
    }
    // Gives a queued refusal its chance to arrive; without these passes the test would prove
    // nothing.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace talvane
