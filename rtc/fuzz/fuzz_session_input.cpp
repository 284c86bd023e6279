// Any datagram, from the connected peer's address or a stranger's, must leave the session
// alive; any text must parse to a description or an error.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtc/session.hpp"

namespace {

using namespace std::chrono_literals;

const rtc::SocketAddr kOfferer = *rtc::SocketAddr::parse("127.0.0.1:1000");
const rtc::SocketAddr kAnswerer = *rtc::SocketAddr::parse("127.0.0.1:2000");
const rtc::SocketAddr kStranger = *rtc::SocketAddr::parse("127.0.0.1:3000");

// Two sessions joined in memory under one simulated clock. The constructor adds sections,
// exchanges offer and answer, then steps time until both sides are connected; after that `now`
// stays fixed.
struct Connected {
    rtc::Clock::time_point now{};
    rtc::Session offerer = *rtc::Session::create({}, now);
    rtc::Session answerer = *rtc::Session::create({}, now);

    Connected() {
        (void)offerer.add_send_section("station");
        for (int i = 0; i < 8; ++i) (void)offerer.add_recv_section();
        (void)offerer.add_local_candidate(kOfferer);
        (void)answerer.add_local_candidate(kAnswerer);
        auto offer = *offerer.create_offer();
        auto answer = *answerer.accept_offer(*rtc::SessionDescription::parse(offer.sdp));
        (void)offerer.accept_answer(offer.pending, *rtc::SessionDescription::parse(answer));
        // At most 200 steps of 5 ms, one second of simulated time; the loop ends early once both
        // sides are connected.
        for (int i = 0; i < 200 && !(offerer.is_connected() && answerer.is_connected()); ++i) {
            now += 5ms;
            (void)offerer.handle_timeout(now);
            (void)answerer.handle_timeout(now);
            // A delivered datagram can make the receiver queue a reply, so several rounds let
            // exchanges complete without moving the clock.
            for (int k = 0; k < 20; ++k) {
                shuttle(offerer, answerer);
                shuttle(answerer, offerer);
            }
        }
    }
    void shuttle(rtc::Session& from, rtc::Session& to) {
        while (auto o = from.poll_output()) {
            if (auto* t = std::get_if<rtc::Transmit>(&*o))
                (void)to.handle_input({now, t->source, t->destination, t->bytes});
            // Timeout comes after the transmits and events, so stopping there leaves none of them
            // queued.
            if (std::holds_alternative<rtc::Timeout>(*o)) break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept for the whole process, so an input meets whatever state
    // earlier ones left behind.
    static Connected c;
    std::span<const std::uint8_t> bytes(data, size);
    for (const auto& from : {kAnswerer, kStranger}) {
        if (!c.offerer.handle_input({c.now, from, kOfferer, bytes})) __builtin_trap();
        // Draining after each datagram keeps output from piling up across inputs.
        while (auto o = c.offerer.poll_output())
            if (std::holds_alternative<rtc::Timeout>(*o)) break;
    }
    if (!c.offerer.is_alive()) __builtin_trap();
    (void)rtc::SessionDescription::parse(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
