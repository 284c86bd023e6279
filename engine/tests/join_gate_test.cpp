// The join gate: its rules alone, the engine object's holds, and what a held station's network
// thread does (and doesn't) send to a real listener on loopback.

#include "engine/join_gate.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "offline_connection.hpp"
#include "signaling.hpp"

namespace engine {
namespace {

using namespace std::chrono_literals;

// --- The rules ---

enum class Step { Hold, Renew, Allow };
// One step and what must hold right after it. Hold and Renew leave number and allowed at their
// defaults, since the loop reads those two only for Allow, while held is compared after every
// step.
struct Action {
    Step step;
    std::uint64_t number = 0;  // for Allow
    bool allowed = false;      // what Allow answers
    std::uint64_t held = 0;    // held() afterwards
};

struct HoldCase {
    const char* name;
    std::vector<Action> actions;
};

// Numbers count up from 1 and 0 means nothing is held. In the third case hold gives 1 and renew
// gives 2, so allow(1) is refused and leaves 2 standing, and allow(2) brings held() to 0. The
// count outlives an allowed hold: in the fourth case renew after the word gives 2, not 1 again, so
// a used number can't match a later hold.
TEST(JoinHolds, Table) {
    const std::vector<HoldCase> cases = {
        {"an ungated station is never held, and no word does anything",
         {{Step::Renew, 0, false, 0}, {Step::Allow, 0, false, 0}, {Step::Allow, 1, false, 0}}},
        {"a hold ends with its own number, once",
         {{Step::Hold, 0, false, 1}, {Step::Allow, 1, true, 0}, {Step::Allow, 1, false, 0}}},
        {"a start or a loss after the hold makes a new one that the old number doesn't end",
         {{Step::Hold, 0, false, 1},
          {Step::Renew, 0, false, 2},
          {Step::Allow, 1, false, 2},
          {Step::Allow, 2, true, 0}}},
        {"a loss after the word holds again",
         {{Step::Hold, 0, false, 1}, {Step::Allow, 1, true, 0}, {Step::Renew, 0, false, 2}}},
        {"a number from the future ends nothing",
         {{Step::Hold, 0, false, 1}, {Step::Allow, 2, false, 1}}},
        {"holding again while held makes a new number",
         {{Step::Hold, 0, false, 1}, {Step::Hold, 0, false, 2}, {Step::Allow, 1, false, 2}}},
    };
    for (const HoldCase& c : cases) {
        // A fresh object for each case, because the expected numbers assume that counting starts
        // at 1.
        JoinHolds holds;
        for (std::size_t i = 0; i < c.actions.size(); ++i) {
            const Action& a = c.actions[i];
            switch (a.step) {
                case Step::Hold:
                    holds.hold();
                    break;
                case Step::Renew:
                    holds.renew();
                    break;
                case Step::Allow:
                    EXPECT_EQ(holds.allow(a.number), a.allowed) << c.name << " #" << i;
                    break;
            }
            EXPECT_EQ(holds.held(), a.held) << c.name << " #" << i;
            // may_join() and held() must agree after each step, refused words included.
            EXPECT_EQ(holds.may_join(), a.held == 0) << c.name << " #" << i;
        }
    }
}

// --- The engine object ---

// A network thread that only waits to be stopped.
net::NetIo idle_body(net::ConnectParams, std::shared_ptr<shared::Shared>, net::NetIo io,
                     net::CommandReceiver commands, std::shared_ptr<net::Poller> poller) {
    // Empties the queue before each wait, so a Stop behind other commands is still found. The wait
    // is bounded at 100 ms, so a Stop is noticed even without a wake. Returning io hands the audio
    // ends back to the caller.
    for (;;) {
        while (auto command = commands.try_recv())
            if (std::holds_alternative<net::Command::Stop>(command->value)) return io;
        (void)poller->wait_for(std::chrono::milliseconds(100));
    }
}

TEST(EngineJoinGate, EveryStartOfAHeldEngineWaitsForANewWord) {
    EngineOptions options;
    // Replaces the network loop before the engine is created, so the starts below open no
    // connection and the hold numbers move only through the calls made here.
    options.net_body = &idle_body;
    auto engine = Engine::create(options);
    engine->connect("127.0.0.1", "n", "r", std::nullopt, std::nullopt);
    EXPECT_EQ(engine->joins_held(), 0u) << "an engine never held joins as before";

    engine->hold_joins();
    // Read between the hold and the start, to serve below as the word that came too early: the
    // start must replace this number, and allowing it must then change nothing.
    const std::uint64_t before_start = engine->joins_held();
    ASSERT_NE(before_start, 0u);
    engine->connect_feed("127.0.0.1", "Program");
    const std::uint64_t after_start = engine->joins_held();
    EXPECT_NE(after_start, before_start);
    engine->allow_joins(before_start);
    EXPECT_EQ(engine->joins_held(), after_start) << "a word given before the start";
    engine->allow_joins(after_start);
    EXPECT_EQ(engine->joins_held(), 0u);

    engine->disconnect();
    EXPECT_EQ(engine->joins_held(), 0u) << "stopping is no loss";
    // The word given for the previous run doesn't carry over: held is 0 just before this start and
    // must be non-zero after it.
    engine->connect_feed("127.0.0.1", "Program");
    EXPECT_NE(engine->joins_held(), 0u);
}

// --- The network thread against a real listener ---

class Listener {
  public:
    // The port is left at 0, so the kernel picks a free one at bind and getsockname reads it back;
    // that must come after bind. Once listen is called the kernel completes connections by itself,
    // so a client can connect before anything accepts it.
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(fd_, 8);
    }
    ~Listener() { close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Whether a connection waits to be taken, after at most `wait`.
    bool pending(std::chrono::milliseconds wait) const {
        pollfd p{fd_, POLLIN, 0};
        // Only looks: the connection stays queued for take(). A timeout (0) and an error (-1) both
        // count as nobody waiting.
        return poll(&p, 1, static_cast<int>(wait.count())) == 1;
    }
    // Takes one connection and reads what it carries until `enough` is satisfied or it closes.
    std::string take(const std::function<bool(const std::string&)>& enough) const {
        // The failure texts come back in place of received bytes, so a test that expects an empty
        // string can tell a silent connection from none at all.
        if (!pending(30000ms)) return "(nobody connected)";
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return "(accept failed)";
        std::string got;
        char buffer[4096];
        // The predicate is asked before the first read too, with an empty string. One that always
        // answers false reads until the peer closes, an error, or 30 s without data; the limit
        // applies to each read, not to the whole exchange.
        while (!enough(got)) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 30000) != 1) break;
            const ssize_t n = read(c, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        close(c);
        return got;
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Whether the station logged `line` within 30 s.
bool logs(shared::Shared& shared, const std::string& line) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        const auto lines = shared.log_lines();
        if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The network loop of a gated station on a thread of its own; stopped and joined when it goes,
// whatever the test found.
struct GatedLoop {
    std::shared_ptr<JoinGate> gate = std::make_shared<JoinGate>();
    std::shared_ptr<shared::Shared> sh = std::make_shared<shared::Shared>();
    std::shared_ptr<net::Poller> poller = net::Poller::create().value();
    net::CommandSender tx;
    std::optional<net::NetIo> back;
    std::thread thread;

    explicit GatedLoop(std::string server) : GatedLoop(std::move(server), net::make_channel()) {}
    GatedLoop(std::string server, std::pair<net::CommandSender, net::CommandReceiver> channel)
        : tx(std::move(channel.first)) {
        // Held before the thread starts, so the loop can't find the gate open on its first look.
        gate->hold();
        net::ConnectParams params;
        params.server = std::move(server);
        params.name = "Director";
        params.role = "Director";
        params.gate = gate;
        auto [mic_tx, mic_rx] = make_ring<float>(audio::kMicRing);
        auto [pkt_tx, pkt_rx] = make_ring<jitter::RxPacket>(audio::kPacketRing);
        // Started last, when the members it uses through this are built. The lambda is mutable
        // because its captures are moved on into net::run.
        thread =
            std::thread([this, params = std::move(params), rx = std::move(channel.second),
                         io = net::NetIo{std::move(mic_rx), std::move(pkt_tx), nullptr}]() mutable {
                // Written on the loop's thread without a lock, so tests read back only after
                // joining.
                back = net::run(std::move(params), sh, std::move(io), std::move(rx), poller);
            });
    }
    ~GatedLoop() {
        // A test may have joined the thread already, and joining twice throws. Destroying a thread
        // that is still joinable would end the process.
        if (thread.joinable()) stop();
    }
    void stop() {
        // Queued before the wake, so the woken loop finds it.
        tx.send(net::Command{net::Command::Stop{}});
        (void)poller->wake();
        thread.join();
    }
};

TEST(NetworkLoopJoinGate, AHeldStationConnectsToNobodyUntilItsHoldIsAllowed) {
    Listener listener;
    GatedLoop loop(listener.address());
    const std::uint64_t hold = loop.gate->held();

    // Waiting for this line shows that the loop has reached the gate; without it, an empty
    // listener could just mean that the thread hadn't got that far.
    ASSERT_TRUE(logs(*loop.sh, "join held until the server is confirmed"));
    EXPECT_FALSE(listener.pending(0ms));
    EXPECT_EQ(loop.sh->status.get(), ConnectionStatus(ConnectionStatus::Connecting{}));

    // A stale word ends nothing; the current one lets the upgrade go out.
    EXPECT_FALSE(loop.gate->allow(hold - 1));
    EXPECT_FALSE(listener.pending(0ms));
    ASSERT_TRUE(loop.gate->allow(hold));
    (void)loop.poller->wake();
    ASSERT_TRUE(listener.pending(30000ms));
    // Reads up to the blank line that ends the HTTP request headers, then closes without a reply.
    const std::string got =
        listener.take([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
    EXPECT_TRUE(got.starts_with("GET /ws ")) << got;

    // The upgrade is never answered, so this attempt fails; whatever ends an attempt holds the
    // joins again.
    loop.thread.join();
    ASSERT_TRUE(loop.back);
    EXPECT_NE(loop.gate->held(), 0u);
    // A new number, so the word already given can't open the next attempt.
    EXPECT_NE(loop.gate->held(), hold);
}

TEST(NetworkLoopJoinGate, StopEndsTheWaitForAWord) {
    GatedLoop loop("127.0.0.1:9");
    ASSERT_TRUE(logs(*loop.sh, "join held until the server is confirmed"));
    // Queued ahead of Stop, so the wait has to get past another command before it can end.
    loop.tx.send(net::Command{net::Command::Send{proto::ClientMsg::Ping{1}}});
    loop.stop();
    ASSERT_TRUE(loop.back);
    EXPECT_EQ(loop.sh->status.get(), ConnectionStatus(ConnectionStatus::Idle{}));
}

// --- Opening the signalling connection ---

TEST(OpenJoinGate, AGateThatClosesWhileConnectingLetsNotEvenTheUpgradeOut) {
    Listener listener;
    net::OpenParams params;
    params.server = listener.address();
    params.name = "Director";
    params.role = "Director";
    // Counts the looks at the gate: the first gets true (1 == 1), the second false (2 == 1).
    int asked = 0;
    // Open when the attempts start, shut by the time the connection stands.
    params.may_join = [&asked] { return ++asked == 1; };
    std::string got;
    // Runs beside open_ws, which blocks this thread. The predicate is never satisfied, so take()
    // returns everything sent before the close.
    std::thread reader([&] { got = listener.take([](const std::string&) { return false; }); });
    auto opened = net::open_ws(params, std::string("resume-token"), false);
    reader.join();
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_EQ(std::get<std::string>(opened), net::held_text);
    // Empty means that a connection was accepted and carried no bytes, neither the upgrade nor the
    // token.
    EXPECT_EQ(got, "");
}

TEST(OpenJoinGate, AShutGateConnectsToNobody) {
    Listener listener;
    net::OpenParams params;
    params.server = listener.address();
    params.may_join = [] { return false; };
    auto opened = net::open_ws(params, std::nullopt, false);
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_EQ(std::get<std::string>(opened), net::held_text);
    // No wait is needed: open_ws has returned, and a loopback connection it had made would already
    // be queued.
    EXPECT_FALSE(listener.pending(0ms));
}

// --- A running connection that loses its signalling ---

class GatedSignalingLossTest : public net::test::OfflineConnectionTest {
  protected:
    void SetUp() override {
        c.session_token = "s1";
        c.media_connected = true;
    }
    std::shared_ptr<net::Poller> poller = net::Poller::create().value();
};

TEST_F(GatedSignalingLossTest, BehindAGateTheConnectionEndsInsteadOfRejoining) {
    c.params.gate = std::make_shared<JoinGate>();
    // Held and then allowed, so the gate stands open when the signalling is lost: its presence
    // alone must end the connection, with the loss's own text as the reason and no rejoin begun.
    c.params.gate->hold();
    ASSERT_TRUE(c.params.gate->allow(c.params.gate->held()));
    const auto end = net::signaling_lost(c, shared, *poller, "server closed the connection");
    EXPECT_EQ(end, std::optional<std::string>("server closed the connection"));
    EXPECT_EQ(c.rejoin, nullptr);
}

}  // namespace
}  // namespace engine
