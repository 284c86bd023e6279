/*
 * Connects two sessions over real UDP sockets on one thread, sends a different tone each way, then
 * moves the offerer to a new socket in mid-call. Endpoint ties a session to its sockets and
 * collects what comes out; run_until polls both endpoints, feeds them input and timeouts, and
 * calls the tick that writes audio. The test checks that media keeps flowing after the move and
 * that the tones arrive at the right pitch.
 */
#include <gtest/gtest.h>

#include <memory>

#include "opus_tone.hpp"
#include "rtc/session.hpp"
#include "udp_socket.hpp"

namespace rtc {
namespace {

using namespace std::chrono_literals;
using test_net::UdpSocket;

// One of our sessions with the sockets its candidates stand for.
struct Endpoint {
    Session session;
    // Held by pointer so that the reference returned by open stays valid when the vector grows.
    std::vector<std::unique_ptr<UdpSocket>> sockets;
    Clock::time_point wake = Clock::now();
    // A count, not a flag, so that a second Connected event after the switch would show.
    int connected = 0;
    std::vector<event::MediaData> media;
    test_audio::Decoder decoder;

    explicit Endpoint(Session s) : session(std::move(s)) {}

    UdpSocket& open() {
        sockets.push_back(std::make_unique<UdpSocket>());
        return *sockets.back();
    }

    void flush() {
        // A fallback for the case that the output ends without a Timeout; normally the Timeout
        // below replaces it.
        wake = Clock::now() + 1s;
        while (auto o = session.poll_output()) {
            if (auto* t = std::get_if<Transmit>(&*o)) {
                // The session names the source address of each datagram, so it must leave from the
                // socket bound there; with several sockets open, another one would give the peer
                // the wrong address pair.
                for (auto& s : sockets)
                    if (s->local() == t->source) s->send_to(t->destination, t->bytes);
            } else if (auto* e = std::get_if<Event>(&*o)) {
                if (std::holds_alternative<event::Connected>(*e)) ++connected;
                if (auto* m = std::get_if<event::MediaData>(e)) {
                    // Decoding comes first because the move on the next line takes the payload
                    // away.
                    decoder.decode(m->payload);
                    media.push_back(std::move(*m));
                }
            } else {
                wake = std::get<Timeout>(*o).at;
                break;
            }
        }
    }

    void read_all() {
        for (auto& s : sockets) {
            while (auto d = s->receive()) {
                // The socket's own address goes in as the destination, so the session can tell
                // which of its candidates received the datagram.
                EXPECT_TRUE(session.handle_input({Clock::now(), d->source, s->local(), d->bytes}));
            }
        }
    }
};

// Runs both endpoints over their real sockets, calling `tick` every 10 ms, until `done`
// holds or a deadline far beyond any healthy run passes; a loaded machine only slows it.
bool run_until(Endpoint& a, Endpoint& b, const std::function<bool()>& done,
               const std::function<void()>& tick) {
    const auto deadline = Clock::now() + 30s;
    auto next_tick = Clock::now();
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::vector<pollfd> fds;
        for (Endpoint* e : {&a, &b})
            for (auto& s : e->sockets) fds.push_back({s->fd(), POLLIN, 0});
        // Sleeps until the first of either session's timer, the next tick and the deadline;
        // arriving data ends the sleep sooner.
        auto wake = std::min({a.wake, b.wake, next_tick, deadline});
        // poll takes a negative timeout as endless, so a wake time already past is raised to 0.
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(0, ms)));
        for (Endpoint* e : {&a, &b}) {
            // Reading comes before the timer check, so that a reply already waiting in the socket
            // counts before its timeout; flush then sends what both produced and renews wake.
            e->read_all();
            if (Clock::now() >= e->wake) {
                EXPECT_TRUE(e->session.handle_timeout(Clock::now()));
            }
            e->flush();
        }
        if (Clock::now() >= next_tick) {
            tick();
            // Adds to the planned time instead of starting from now, so a late round is made up by
            // the following ones and the audio keeps its average rate.
            next_tick += 10ms;
            // The tick may have queued audio after the flush above; without this it would wait for
            // the next pass.
            a.flush();
            b.flush();
        }
    }
    return true;
}

TEST(Loopback, OffererAndAnswererCarryOpusBothWaysAndSurviveACandidateSwitch) {
    Endpoint offerer(*Session::create({}, Clock::now()));
    Endpoint answerer(*Session::create({}, Clock::now()));
    Mid send_mid = *offerer.session.add_send_section("station");
    std::vector<Mid> slots;
    for (int i = 0; i < 8; ++i) slots.push_back(*offerer.session.add_recv_section());
    SocketAddr first = offerer.open().local();
    ASSERT_TRUE(offerer.session.add_local_candidate(first));
    ASSERT_TRUE(answerer.session.add_local_candidate(answerer.open().local()));

    auto offer = *offerer.session.create_offer();
    auto answer = answerer.session.accept_offer(*SessionDescription::parse(offer.sdp));
    ASSERT_TRUE(answer) << answer.error().text;
    ASSERT_TRUE(offerer.session.accept_answer(offer.pending, *SessionDescription::parse(*answer)));
    // Sends what the finished offer and answer have queued and gives both endpoints a real wake
    // time before the loop starts.
    offerer.flush();
    answerer.flush();

    test_audio::ToneEncoder up(440), down(1000);
    std::uint64_t media_time = 0;
    // The results are ignored because ticks begin before the connection is up. The media time
    // still advances by 480 samples, 10 ms at 48 kHz, so it keeps pace with the ticks.
    auto send_frames = [&] {
        (void)offerer.session.write_audio(send_mid, media_time, up.next_frame(), Clock::now());
        (void)answerer.session.write_audio(slots[0], media_time, down.next_frame(), Clock::now());
        media_time += 480;
    };
    ASSERT_TRUE(run_until(
        offerer, answerer,
        [&] {
            return offerer.connected == 1 && answerer.connected == 1 &&
                   answerer.media.size() > 20 && offerer.media.size() > 20;
        },
        send_frames));
    ASSERT_EQ(offerer.connected, 1);
    ASSERT_EQ(answerer.connected, 1);
    ASSERT_GT(answerer.media.size(), 20u);
    ASSERT_GT(offerer.media.size(), 20u);
    EXPECT_EQ(answerer.media.back().mid, send_mid);
    EXPECT_EQ(offerer.media.back().mid, slots[0]);

    // Move the offerer to a new socket mid-call.
    SocketAddr second = offerer.open().local();
    // The old socket stays open and polled, so datagrams still on their way to the first address
    // are handed to the session as well.
    ASSERT_TRUE(offerer.session.remove_local_candidate(first));
    ASSERT_TRUE(offerer.session.add_local_candidate(second));
    offerer.flush();
    // Counts taken at the switch, so that packets from before it cannot satisfy the condition
    // below.
    auto before_up = answerer.media.size();
    auto before_down = offerer.media.size();
    ASSERT_TRUE(run_until(
        offerer, answerer,
        [&] {
            // There may be no selected pair while the switch is under way, so it is tested before
            // it is read.
            auto pair = offerer.session.selected_pair();
            return answerer.media.size() > before_up + 35 &&
                   offerer.media.size() > before_down + 35 && pair && pair->first == second;
        },
        send_frames));
    EXPECT_GT(answerer.media.size(), before_up + 35);
    EXPECT_GT(offerer.media.size(), before_down + 35);
    EXPECT_EQ(offerer.session.selected_pair()->first, second);
    EXPECT_EQ(offerer.connected, 1);

    // Skip the decoder's first 100 ms while it settles.
    auto tail = [](const std::vector<float>& s) {
        // The min keeps the start within the vector: 3000 samples give an empty tail, 10000 give
        // the last 5200.
        return std::vector<float>(s.begin() + std::min<std::size_t>(s.size(), 4800), s.end());
    };
    // The answerer hears the offerer's 440 Hz and the offerer hears 1000 Hz; different tones would
    // reveal a session that got its own audio back.
    EXPECT_NEAR(test_audio::dominant_frequency(tail(answerer.decoder.samples)), 440, 10);
    EXPECT_NEAR(test_audio::dominant_frequency(tail(offerer.decoder.samples)), 1000, 10);
    EXPECT_EQ(offerer.session.drops().srtp, 0u);
}

}  // namespace
}  // namespace rtc
