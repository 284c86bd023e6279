/*
 * Puts LoopbackHttpClient in front of real local servers with a scripted check of who holds the
 * connection's other end, then tests that check on its own. The client tests mostly go through
 * exchange(), which turns the completion callback into a returned value. The check is tried first
 * on made-up socket tables, where each situation can be set up exactly, and then on live Qt
 * sockets through both system sources. Connections and answers move forward only while events are
 * processed, so the tests wait on conditions between steps.
 */
#include "platform/loopback_http_client.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <optional>

#include "platform/bystander_process.hpp"
#include "platform/fake_socket_tables.hpp"
#include "platform/free_port.hpp"
#include "platform/local_http_server.hpp"
#include "platform/local_server_guard.hpp"
#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

using testing::CannedResponse;
using testing::LocalHttpServer;
using testing::ReceivedRequest;
using testing::waitUntil;

// Sends one request and waits for its answer.
std::optional<HttpResponse> exchange(LoopbackHttpClient& client, const HttpRequest& request) {
    // Stays empty if no callback comes within ten seconds. That limit is longer than the timeouts
    // set by callers here (300 ms and 1 s), so a request that times out comes back as a TimedOut
    // answer and not as an empty optional.
    std::optional<HttpResponse> answer;
    client.send(request, nullptr, [&](const HttpResponse& r) { answer = r; });
    waitUntil([&] { return answer.has_value(); }, std::chrono::seconds(10));
    return answer;
}

// base must end without a slash, since the path is appended as it is. The query, the header and
// the body are there to be compared on arrival: the first test expects all three to reach the
// server unchanged.
HttpRequest putConfig(const QByteArray& base) {
    HttpRequest request;
    request.method = "PUT";
    request.url = QUrl(QString::fromLatin1(base + "/config?apply=1"));
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"parties":[]})";
    return request;
}

// Nothing goes out before the other end of the connection is known to be the server's, and
// it goes out once that is known, however long the listener takes to get there.
TEST(LoopbackHttpClient, SendsOnlyOnceTheConnectionsOtherEndIsTheServers) {
    // Must come back word for word inside the failure text of the Unchecked case, so the same
    // string feeds both the verdict and the expected answer.
    const QString hidden = QStringLiteral("its open files can't be read: Permission denied");
    struct Case {
        const char* name;
        // Handed out in order, one for each time the client asks. The number of entries is also
        // the exact number of times it is expected to ask.
        std::deque<PeerCheckResult> verdicts;
        std::optional<HttpFailure> refusedAs;  // none: sent
    };
    const Case cases[] = {
        {"the server's at once", {PeerVerdict::Server}, std::nullopt},
        {"the server's once it took the connection",
         {PeerVerdict::NotAccepted, PeerVerdict::NotAccepted, PeerVerdict::Server},
         std::nullopt},
        {"another program's", {PeerVerdict::Other}, HttpFailure::Refused},
        {"another program's once it took the connection",
         {PeerVerdict::NotAccepted, PeerVerdict::Other},
         HttpFailure::Refused},
        {"nobody's that can be told",
         {PeerVerdict::NotAccepted, {PeerVerdict::Unknown, hidden}},
         HttpFailure::Unchecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server(
            [](const ReceivedRequest&) { return CannedResponse::with(200, "{\"ok\":true}"); });
        ASSERT_TRUE(server.listening());
        // A working copy, because the script is used up as the client asks, while c.verdicts keeps
        // its full length for the count below.
        std::deque<PeerCheckResult> verdicts = c.verdicts;
        int asked = 0;
        LoopbackHttpClient client([&](quint16 serverPort, quint16 clientPort) {
            // The check gets the server's port first and the client's second. A client port of 0
            // would mean that the socket isn't bound yet, and then there would be no connection to
            // look up.
            EXPECT_EQ(serverPort, server.port());
            EXPECT_NE(clientPort, 0);
            ++asked;
            const PeerCheckResult next = verdicts.front();
            // The last verdict is never taken out, so front() stays valid even if the client asks
            // more often than scripted. The surplus then shows as a wrong count in asked.
            if (verdicts.size() > 1) verdicts.pop_front();
            return next;
        });

        const auto answer = exchange(client, putConfig(server.base()));
        ASSERT_TRUE(answer.has_value());
        // NotAccepted means ask again and anything else is final. For NotAccepted, NotAccepted,
        // Server that makes three calls: fewer would mean sending too early, more would mean
        // asking on after the verdict was in.
        EXPECT_EQ(asked, static_cast<int>(c.verdicts.size()));
        if (!c.refusedAs) {
            EXPECT_EQ(*answer, HttpResponse::answer(200, "{\"ok\":true}"));
            ASSERT_EQ(server.received.size(), 1u);
            const ReceivedRequest& got = server.received.front();
            EXPECT_EQ(got.method, "PUT");
            EXPECT_EQ(got.path, "/config?apply=1");
            EXPECT_EQ(got.header("Content-Type"), "application/json");
            // putConfig() doesn't set this header, so the client adds it. With it the connection
            // ends after this one answer, and a verdict isn't carried over to a later request.
            EXPECT_EQ(got.header("Connection"), "close");
            EXPECT_EQ(got.body, R"({"parties":[]})");
        } else {
            // The two failures differ in what they tell: Unchecked names the port and the cause,
            // as the holder couldn't be found out, while Refused has one fixed text for a holder
            // known to be someone else.
            EXPECT_EQ(
                *answer,
                *c.refusedAs == HttpFailure::Unchecked
                    ? HttpResponse::failed(HttpFailure::Unchecked,
                                           LocalServerGuard::cantCheckText(server.port(), hidden))
                    : HttpResponse::failed(HttpFailure::Refused, LocalServerGuard::kRefusedText));
            // A condition that is never true makes this a plain pause with events still processed.
            // A request sent in spite of the verdict gets 100 ms to arrive before the list is
            // expected to be empty.
            waitUntil([] { return false; }, std::chrono::milliseconds(100));
            EXPECT_TRUE(server.received.empty());
        }
    }
}

TEST(LoopbackHttpClient, FailuresAreValuesWithTheirKind) {
    // Approves every connection, so the failures below can come only from the connection, the
    // timeout or the size limit and not from the check.
    const auto server = [](quint16) { return PeerVerdict::Server; };
    LoopbackHttpClient client([&](quint16 port, quint16) { return server(port); });

    // Nobody listens.
    HttpRequest nobody;
    nobody.url = QUrl(QStringLiteral("http://127.0.0.1:%1/status").arg(testing::freeLocalPort()));
    const auto refused = exchange(client, nobody);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->failure, HttpFailure::CannotConnect);

    // The server never answers: the request's own timeout ends it.
    LocalHttpServer silent([](const ReceivedRequest&) { return CannedResponse::silence(); });
    HttpRequest waiting;
    waiting.url = QUrl(QString::fromLatin1(silent.base() + "/status"));
    waiting.timeout = std::chrono::milliseconds(300);
    const auto late = exchange(client, waiting);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->failure, HttpFailure::TimedOut);

    // An answer over the request's limit is abandoned, with its length as announced.
    LocalHttpServer large(
        [](const ReceivedRequest&) { return CannedResponse::with(200, QByteArray(2048, 'x')); });
    HttpRequest bounded;
    bounded.url = QUrl(QString::fromLatin1(large.base() + "/status"));
    // Half of what the server sends. The result has to report 2048, the size of the whole answer,
    // and not the 1024 at which reading may stop.
    bounded.maxBodyBytes = 1024;
    const auto tooLarge = exchange(client, bounded);
    // Compared as an optional, ahead of the check for a value: an empty one is merely unequal,
    // while the -> further down needs a value to be there.
    EXPECT_EQ(tooLarge, HttpResponse::tooLarge(2048));
    ASSERT_TRUE(tooLarge.has_value());
    EXPECT_EQ(tooLarge->failureText, QStringLiteral("The answer was too large."));

    // An error status is an answer like any other.
    LocalHttpServer missing(
        [](const ReceivedRequest&) { return CannedResponse::with(404, "no such request"); });
    HttpRequest gone;
    gone.method = "POST";
    gone.url = QUrl(QString::fromLatin1(missing.base() + "/requests/7/approve"));
    EXPECT_EQ(exchange(client, gone), HttpResponse::answer(404, "no such request"));
}

TEST(LoopbackHttpClient, NoAnswerReachesAnOwnerThatIsGone) {
    LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse::with(200, "{}"); });
    LoopbackHttpClient client([](quint16, quint16) { return PeerVerdict::Server; });
    bool called = false;
    {
        QObject owner;
        // The owner is destroyed at the closing brace, before the test waits for anything. The
        // flag lives outside the block, so a callback that came anyway would still have somewhere
        // valid to write.
        client.send(putConfig(server.base()), &owner, [&](const HttpResponse&) { called = true; });
    }
    waitUntil([&] { return !server.received.empty(); }, std::chrono::seconds(5));
    // Gives the answer time to travel back after the request is in. Without this pause the flag
    // could be false just because the answer was still on its way.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(called);
}

// A request still under way when the application quits goes with it: nobody hears of it, not
// even that its connection closed as it went.
TEST(LoopbackHttpClient, ARequestUnderWayAtQuitGoesUnanswered) {
    LocalHttpServer silent([](const ReceivedRequest&) { return CannedResponse::silence(); });
    LoopbackHttpClient client([](quint16, quint16) { return PeerVerdict::Server; });
    HttpRequest waiting;
    waiting.url = QUrl(QString::fromLatin1(silent.base() + "/status"));
    // Far longer than the test should last, so that an answer seen at the end points to the quit
    // and not to the request's own timeout.
    waiting.timeout = std::chrono::minutes(1);
    std::optional<HttpResponse> answer;
    client.send(waiting, nullptr, [&](const HttpResponse& r) { answer = r; });
    // The request has to be at the server before the quit; otherwise the test would cover one that
    // is still connecting or being checked.
    ASSERT_TRUE(waitUntil([&] { return !silent.received.empty(); }));

    // Queued, not called directly, because quit() has no effect before exec() runs. The timer
    // fires once the loop is running, and exec() then returns after announcing that the
    // application is about to quit.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();

    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    // The streamed text is evaluated only when the expectation fails, which is exactly when answer
    // holds a value, so the dereference never meets an empty optional.
    EXPECT_FALSE(answer.has_value()) << "answered: " << answer->failureText.toStdString();
}

// While the listener doesn't take the connection (a server that has stopped), the check is
// asked again less and less often: a handful of times in a second, not every few milliseconds.
TEST(LoopbackHttpClient, LooksAtAConnectionNotTakenLessAndLessOften) {
    LocalHttpServer server([](const ReceivedRequest&) { return CannedResponse::with(200, "{}"); });
    int asked = 0;
    LoopbackHttpClient client([&](quint16, quint16) {
        ++asked;
        // Never settles, so the client keeps asking until the request's one second is over.
        // Nothing but the timeout can end the exchange.
        return PeerVerdict::NotAccepted;
    });
    HttpRequest request;
    request.url = QUrl(QString::fromLatin1(server.base() + "/status"));
    request.timeout = std::chrono::seconds(1);
    QElapsedTimer clock;
    clock.start();
    const auto answer = exchange(client, request);
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->failure, HttpFailure::TimedOut);
    // Once connected, then 5, 10, 20, … up to 200 ms apart: ten looks in the request's second,
    // where a look every 5 ms made 200. A busy machine only spreads them further.
    EXPECT_GE(asked, 1);
    // With those gaps the looks fall at 0, 5, 15, 35, 75, 155 and 315 ms, which makes seven, and
    // then one every 200 ms: 515, 715 and 915. For 1000 ms the limit is 7 + 5 = 12, a little above
    // the ten expected. It grows with the measured time, so a slow machine doesn't fail the test.
    EXPECT_LE(asked, 7 + elapsed / 200) << "in " << elapsed << " ms";
    // The listener is a working server that would have answered. That it received nothing shows
    // that the client goes by the verdict alone.
    EXPECT_TRUE(server.received.empty());
}

using testing::Bystander;
using testing::FakeSocketTables;

// What the check makes of what the system shows of the connection, and of what it won't show.
TEST(ReadConnectionHolder, TellsWhoHoldsTheServersEndAndWhyItCantTell) {
    const QString hidden = QStringLiteral("its open files can't be read: Permission denied");
    const QString noTables =
        QStringLiteral("the system's socket tables can't be read: No such file or directory");
    // The explicit length is needed because the literal begins with a zero byte: without it the
    // array would end there and be empty.
    const QByteArray mapped("\0\0\0\0\0\0\0\0\0\0\xff\xff\x7f\x00\x00\x01", 16);
    struct Case {
        const char* name;
        std::vector<TcpSocket> sockets;
        // Empty where the tables can be read, otherwise the reason why not; openFilesCause does
        // the same for the process's open files. A reason comes back in the result only when it
        // kept the question from being settled.
        QString tablesCause;
        QString openFilesCause;
        PeerCheckResult expected;
    };
    // Each case is asked about server port 7700, client port 50000 and process 4242, which holds
    // sockets 11 and 12. So 11 is the server's and 99 is another's. Socket 0 belongs to nobody
    // yet: NotAccepted if the connection is established, Other if it is only half open. A row
    // counts only if both ports and both addresses fit, which is why client port 50001 gives Other
    // even with socket 11.
    const Case cases[] = {
        {"the server's",
         {FakeSocketTables::connection(7700, 50000, "11")},
         {},
         {},
         PeerVerdict::Server},
        {"the server's, on IPv6 mapped",
         {{mapped, 7700, mapped, 50000, socket_tables::kEstablished, "11"}},
         {},
         {},
         PeerVerdict::Server},
        {"another's",
         {FakeSocketTables::connection(7700, 50000, "99")},
         {},
         {},
         PeerVerdict::Other},
        {"not taken yet",
         {FakeSocketTables::connection(7700, 50000, "0")},
         {},
         {},
         PeerVerdict::NotAccepted},
        // Who takes it later is looked at then.
        {"not taken yet, open files hidden",
         {FakeSocketTables::connection(7700, 50000, "0")},
         {},
         hidden,
         PeerVerdict::NotAccepted},
        {"half open (the listener's queue is full)",
         {FakeSocketTables::connection(7700, 50000, "0", 0x03)},
         {},
         {},
         PeerVerdict::Other},
        {"gone: only the listener",
         {FakeSocketTables::listener(7700, "11")},
         {},
         {},
         PeerVerdict::Other},
        {"another connection",
         {FakeSocketTables::connection(7700, 50001, "11")},
         {},
         {},
         PeerVerdict::Other},
        {"from another address",
         {{QByteArray("\x7f\x00\x00\x02", 4), 7700, FakeSocketTables::loopback(), 50000,
           socket_tables::kEstablished, "11"}},
         {},
         {},
         PeerVerdict::Other},
        {"the server's, open files hidden",
         {FakeSocketTables::connection(7700, 50000, "11")},
         {},
         hidden,
         {PeerVerdict::Unknown, hidden}},
        {"no tables", {}, noTables, {}, {PeerVerdict::Unknown, noTables}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSocketTables tables;
        tables.sockets = c.sockets;
        // Two sockets, so the connection's has to be found among several, as in a real server that
        // also holds its listener.
        tables.holders[4242] = {"11", "12"};
        tables.tablesCause = c.tablesCause;
        tables.openFilesCause = c.openFilesCause;
        const PeerCheckResult result = readConnectionHolder(tables, 4242, 7700, 50000);
        EXPECT_EQ(result.verdict, c.expected.verdict);
        EXPECT_EQ(result.cause, c.expected.cause);
        // Process 0 means that no server is running. The answer is Other in each case, even where
        // unreadable tables give Unknown for 4242.
        EXPECT_EQ(readConnectionHolder(tables, 0, 7700, 50000).verdict, PeerVerdict::Other);
    }
}

// The same answers from the kernel's socket diagnostics and from the tables under /proc, for a
// listener on 127.0.0.1 and for one on every address (its connections to 127.0.0.1 are IPv6
// sockets with mapped addresses).
TEST(AcceptedBy, TellsWhoHoldsTheServersEndOfAConnection) {
    // Four rounds, two sources by two listening addresses. The two traces name the pair, since the
    // expectations are the same in each round.
    for (const SocketTables* tables : {&systemSocketTables(), &procSocketTables()}) {
        for (const QHostAddress& address :
             {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::Any)}) {
            SCOPED_TRACE(tables == &procSocketTables() ? "/proc tables" : "socket diagnostics");
            SCOPED_TRACE(address.toString().toStdString());
            const auto holder = [tables](qint64 pid, quint16 serverPort, quint16 clientPort) {
                return readConnectionHolder(*tables, pid, serverPort, clientPort).verdict;
            };
            QTcpServer listener;
            ASSERT_TRUE(listener.listen(address, 0));
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
            QTcpSocket* accepted = nullptr;
            // Both ends must be ready, and they get there separately. Until the listener has taken
            // the connection the verdict would be NotAccepted, and until the client is connected
            // its local port can't be relied on. The accepted socket is kept once found, because a
            // further call would ask for another connection. It belongs to the listener, which
            // deletes it.
            ASSERT_TRUE(waitUntil([&] {
                if (!accepted) accepted = listener.nextPendingConnection();
                return accepted && client.state() == QAbstractSocket::ConnectedState;
            }));
            Bystander other;
            // If the process hadn't started, its pid could be 0 or less, and the Other expected
            // below would come from having no process at all.
            ASSERT_GT(other.pid(), 0);

            const quint16 port = listener.serverPort();
            // The test process plays the server here, as its own listener took the connection. The
            // same ports with the bystander's pid must give Other, so the verdict depends on the
            // process and not just on the connection being there.
            EXPECT_EQ(holder(getpid(), port, client.localPort()), PeerVerdict::Server);
            EXPECT_EQ(holder(other.pid(), port, client.localPort()), PeerVerdict::Other);
            EXPECT_EQ(holder(0, port, client.localPort()), PeerVerdict::Other);
            // A connection from another port is not this one.
            EXPECT_EQ(holder(getpid(), port, testing::freeLocalPort()), PeerVerdict::Other);

            // A listener that stops taking connections, as a stopped server's: the system
            // completes the connection and nobody holds its other end.
            listener.pauseAccepting();
            QTcpSocket waiting;
            waiting.connectToHost(QHostAddress::LocalHost, port);
            ASSERT_TRUE(
                waitUntil([&] { return waiting.state() == QAbstractSocket::ConnectedState; }));
            EXPECT_EQ(holder(getpid(), port, waiting.localPort()), PeerVerdict::NotAccepted);

            // Nobody listens any more.
            listener.close();
            client.abort();
            waiting.abort();
            EXPECT_EQ(holder(getpid(), port, client.localPort()), PeerVerdict::Other);
        }
    }
    // acceptedBy() takes no tables and so picks its source itself. One ordinary connection is
    // enough here, as the cases were gone through above with each source.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    QTcpSocket* accepted = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        if (!accepted) accepted = listener.nextPendingConnection();
        return accepted && client.state() == QAbstractSocket::ConnectedState;
    }));
    EXPECT_EQ(acceptedBy(getpid(), listener.serverPort(), client.localPort()).verdict,
              PeerVerdict::Server);
}

}  // namespace
}  // namespace talvane
