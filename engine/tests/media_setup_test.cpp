// How a connection's media setup ends: a deadline for an offer nobody completes, and the
// WebRTC layer's own reason when the session fails.

#include <gtest/gtest.h>

#include "../src/connection.hpp"
#include "offline_connection.hpp"
#include "engine/audio.hpp"
#include "engine/shared.hpp"

namespace engine::net {
namespace {

using namespace std::chrono_literals;

using test::fake_clock;
using test::fake_now;

using MediaSetup = test::OfflineConnectionTest;

TEST_F(MediaSetup, AnOfferNobodyCompletesEndsAfterTenSeconds) {
    const Instant start = c.media_started;
    EXPECT_FALSE(media_setup_overdue(c, start + media_setup_limit));
    EXPECT_EQ(media_setup_overdue(c, start + media_setup_limit + 1ms),
              std::string(media_setup_timeout_text));

    // Connected media, or a station still waiting for a director, has no such deadline.
    c.media_connected = true;
    EXPECT_FALSE(media_setup_overdue(c, start + 1h));
    c.media_connected = false;
    c.waiting = true;
    EXPECT_FALSE(media_setup_overdue(c, start + 1h));
}

TEST_F(MediaSetup, BeingLetInStartsTheDeadlineAfresh) {
    c.waiting = true;
    fake_now += 1min;
    proto::ServerMsg::Welcome welcome;
    welcome.station_id = 3;
    EXPECT_FALSE(handle_server_msg(c, welcome, shared));
    EXPECT_FALSE(c.waiting);
    EXPECT_FALSE(media_setup_overdue(c, fake_now + media_setup_limit));
    EXPECT_TRUE(media_setup_overdue(c, fake_now + media_setup_limit + 1ms));
}

TEST_F(MediaSetup, AFailedSessionEndsTheConnectionWithItsOwnReason) {
    // An answer whose only candidate never replies: ICE gives up after its checks.
    rtc::Session session = rtc::Session::create({}, fake_now).value();
    ASSERT_TRUE(session.add_local_candidate(rtc::SocketAddr::v4({127, 0, 0, 1}, 40000)));
    ASSERT_TRUE(session.add_send_section("station"));
    auto offer = session.create_offer();
    ASSERT_TRUE(offer);
    auto answer = rtc::SessionDescription::parse(offer->sdp).value();
    for (auto& m : answer.media) {
        m.setup = rtc::Setup::Active;
        m.direction = rtc::Direction::RecvOnly;
        m.candidates = {rtc::IceCandidate{"1", 1, "udp", 1, rtc::SocketAddr::v4({127, 0, 0, 1}, 9),
                                          "host"}};
    }
    ASSERT_TRUE(session.accept_answer(offer->pending, answer));
    c.rtc = std::move(session);

    auto [mic_tx, mic_rx] = make_ring<float>(audio::kMicRing);
    auto [pkt_tx, pkt_rx] = make_ring<jitter::RxPacket>(audio::kPacketRing);
    NetIo io{std::move(mic_rx), std::move(pkt_tx), nullptr};
    bool ever_connected = false;
    StepResult end;
    for (int second = 0; second < 300 && !end; ++second) {
        fake_now += 1s;
        std::optional<Instant> wake;
        end = drive_rtc(c, shared, io, ever_connected, wake);
    }
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, "ice: no working candidate pair");
}

}  // namespace
}  // namespace engine::net
