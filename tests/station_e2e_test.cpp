// Stations joining the stand-in media server over loopback: real signalling,
// real WebRTC media, real Opus, with an audio thread per station.

#include <gtest/gtest.h>

#include "stand_in/server_process.hpp"
#include "station_harness.hpp"

namespace {

using namespace std::chrono_literals;
using engine::ConnectionStatus;
using stand_in::test::ServerProcess;
using namespace station_test;

TEST(StationEndToEnd, TalkerIsHeardAndCallsPingsAndTextsArrive) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    Station a;
    Station b;
    a.engine().connect(server.address(), "Anna", "Director", std::nullopt, std::nullopt);
    b.engine().connect(server.address(), "Ben", "Crew", std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] { return connected(a) && connected(b); })) << log_of(a) << log_of(b);

    a.engine().set_keys({"stage"}, {"stage"});
    b.engine().set_keys({}, {"stage"});
    a.play_tone(440);
    EXPECT_TRUE(eventually([&] { return b.heard(440) > 0.5; })) << b.heard(440);
    EXPECT_LT(a.heard(440), 0.1);  // nobody hears themselves

    const auto b_id = b.snapshot().station_id;
    ASSERT_TRUE(b_id);
    a.engine().call(engine::SignalTarget::Station{*b_id}, "Ben");
    a.engine().ping(engine::SignalTarget::Party{"stage"});
    a.engine().send_text(engine::SignalTarget::Station{*b_id}, "Ben", "hello Ben");
    EXPECT_TRUE(eventually([&] {
        const auto snap = b.snapshot();
        bool call = false, ping = false, text = false;
        for (const auto& in : snap.incoming) {
            if (in.from_name == "Anna") (in.is_call ? call : ping) = true;
        }
        for (const auto& m : snap.messages) text = text || (m.text == "hello Ben" && !m.mine);
        return call && ping && text;
    })) << log_of(b);
}

TEST(StationEndToEnd, SignallingDropKeepsTheAudioAndRejoins) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    Station a;
    Station b;
    a.engine().connect(server.address(), "Anna", "Director", std::nullopt, std::nullopt);
    b.engine().connect(server.address(), "Ben", "Crew", std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] { return connected(a) && connected(b); }));
    a.engine().set_keys({"stage"}, {"stage"});
    b.engine().set_keys({}, {"stage"});
    a.play_tone(440);
    ASSERT_TRUE(eventually([&] { return b.heard(440) > 0.5; }));

    ASSERT_TRUE(server.control("drop " + std::to_string(*a.snapshot().station_id)));
    EXPECT_TRUE(eventually([&] { return logged(a, "signaling back"); })) << log_of(a);
    EXPECT_TRUE(logged(a, "audio carries on")) << log_of(a);
    EXPECT_TRUE(connected(a));
    EXPECT_TRUE(eventually([&] { return b.heard(440, 1000ms) > 0.5; })) << b.heard(440, 1000ms);
    // The audio session of before the drop carried the tone on: neither station started
    // its audio again. How long the listener's gap was is a figure for the benchmarks.
    EXPECT_EQ(times_logged(a, "audio connected"), 1u) << log_of(a);
    EXPECT_EQ(times_logged(b, "audio connected"), 1u) << log_of(b);
    EXPECT_FALSE(logged(a, "starting audio again")) << log_of(a);
}

TEST(StationEndToEnd, LostServerIsRetriedAndTheStationComesBack) {
    auto server = std::make_unique<ServerProcess>();
    const std::uint16_t port = server->port();
    ASSERT_NE(port, 0);
    Station a;
    a.engine().connect("127.0.0.1:" + std::to_string(port), "Anna", "Director", std::nullopt,
                       std::nullopt);
    ASSERT_TRUE(eventually([&] { return connected(a); }));
    server->kill_now();
    EXPECT_TRUE(eventually([&] { return logged(a, "retry 1"); }, 15000ms)) << log_of(a);
    EXPECT_TRUE(logged(a, "connection lost (")) << log_of(a);
    server = std::make_unique<ServerProcess>(port);
    EXPECT_TRUE(eventually([&] { return connected(a); }, 15000ms)) << log_of(a);
}

// A gated station that loses its signalling backs off before it joins again, and the word that
// lets it join must vouch for the port as the join goes out: one given during the back-off is up
// to two seconds old by then, so only a word given after it lets the station back in.
TEST(StationEndToEnd, AGatedStationRejoinsOnlyOnAWordGivenAfterTheBackOff) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    Station a;
    a.engine().hold_joins();
    a.engine().connect(server.address(), "Anna", "Director", std::nullopt, std::nullopt);
    const std::uint64_t started = a.engine().joins_held();
    ASSERT_NE(started, 0u);
    a.engine().allow_joins(started);
    ASSERT_TRUE(eventually([&] { return connected(a); })) << log_of(a);

    ASSERT_TRUE(server.control("drop " + std::to_string(*a.snapshot().station_id)));
    ASSERT_TRUE(eventually([&] { return logged(a, "retry 1"); })) << log_of(a);
    // The word for the hold the loss began: given during the back-off (on a slow machine perhaps
    // after it, which must not let a join out either).
    const std::uint64_t lost = started + 1;
    a.engine().allow_joins(lost);
    ASSERT_TRUE(eventually([&] {
        const std::uint64_t held = a.engine().joins_held();
        return (held != 0 && held != lost) || times_logged(a, "connected to ") > 1;
    })) << log_of(a);
    EXPECT_EQ(times_logged(a, "connected to "), 1u)
        << "a join went out on the word given during the back-off\n"
        << log_of(a);
    EXPECT_TRUE(a.snapshot().status.is<ConnectionStatus::Reconnecting>()) << log_of(a);

    // A word given now lets the station back in.
    a.engine().allow_joins(a.engine().joins_held());
    EXPECT_TRUE(eventually([&] { return connected(a); })) << log_of(a);
    EXPECT_EQ(times_logged(a, "connected to "), 2u) << log_of(a);
}

TEST(StationEndToEnd, DenialIsFinalWithItsReason) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    ASSERT_TRUE(server.control("deny declined A director said no"));
    Station a;
    a.engine().connect(server.address(), "Anna", "Director", std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] { return a.snapshot().status.is<ConnectionStatus::Failed>(); }));
    const auto status = std::get<ConnectionStatus::Failed>(a.snapshot().status.value);
    EXPECT_EQ(status.message, "A director said no");
    EXPECT_EQ(status.reason, engine::DenyKind::Declined);
    EXPECT_TRUE(logged(a, "refused: A director said no"));
}

}  // namespace
