// Stations with WebRTC sessions of their own, each over its own UDP socket, send
// and hear audio through the real intercom-server on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "opus_tone.hpp"
#include "proto/datagrams.hpp"
#include "rtc/session.hpp"
#include "stand_in/stand_in_peer.hpp"

namespace {

using namespace std::chrono_literals;
using rtc::Clock;
using stand_in::test::Client;
using stand_in::test::join;
using stand_in::test::ServerProcess;

// A non-blocking UDP socket on 127.0.0.1 with a port chosen by the system.
class UdpSocket {
  public:
    // The zeroed sin_port asks the system for a free port. getsockname then overwrites the same
    // struct with the address really bound, and local_ is built from that, so it can be offered as
    // a candidate.
    UdpSocket() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        local_ = rtc::SocketAddr::v4({127, 0, 0, 1}, ntohs(a.sin_port));
    }
    ~UdpSocket() { close(fd_); }
    // The destructor closes fd_, so a copy would close the same descriptor twice. That is also why
    // StationMedia, which holds one, is passed around by pointer or reference.
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int fd() const { return fd_; }
    const rtc::SocketAddr& local() const { return local_; }

    // IPv4 only: four address bytes are copied as they are, already in network order, and just the
    // port is converted. The result of sendto is not looked at, so a datagram that cannot go out
    // is lost, as UDP allows.
    void send_to(const rtc::SocketAddr& to, std::span<const std::uint8_t> bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        std::memcpy(&a.sin_addr, to.ip_bytes(), 4);
        a.sin_port = htons(to.port());
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    struct Datagram {
        rtc::SocketAddr source;
        std::vector<std::uint8_t> bytes;
    };
    // Gives nullopt when nothing is waiting, since the socket does not block, so callers loop on
    // it until the socket is drained. An empty datagram still counts as one, with no bytes; one
    // longer than the buffer is cut to 2048.
    std::optional<Datagram> receive() const {
        std::vector<std::uint8_t> buf(2048);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const auto n =
            recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        std::array<std::uint8_t, 4> ip{};
        std::memcpy(ip.data(), &a.sin_addr, 4);
        return Datagram{rtc::SocketAddr::v4(ip, ntohs(a.sin_port)), std::move(buf)};
    }

  private:
    int fd_ = -1;
    rtc::SocketAddr local_;
};

// Probes and WebRTC traffic share a socket, so whatever the probe decoder accepts is sorted out
// before the session sees it.
bool is_probe(const std::vector<std::uint8_t>& bytes) {
    return proto::PathProbe::decode(bytes).has_value();
}

// A station's media, as a station makes it: an offerer with one send section and eight
// slot sections, over a UDP socket of its own.
struct StationMedia {
    rtc::Session session = *rtc::Session::create({}, Clock::now());
    UdpSocket socket;
    rtc::Mid send_mid;
    std::vector<rtc::Mid> slot_mids;
    rtc::PendingOffer pending;
    // Starting at the present moment makes the first pass of run() go through without waiting and
    // gives the session its first timeout call.
    Clock::time_point wake = Clock::now();
    bool connected = false;
    // Received audio by section, decoded.
    std::map<rtc::Mid, std::vector<rtc::event::MediaData>> media;
    // An Opus decoder carries state from one packet to the next, so each section has its own.
    std::map<rtc::Mid, test_audio::Decoder> decoded;
    std::vector<std::vector<std::uint8_t>> probe_replies;
    std::size_t datagrams = 0;  // from the server, probe replies excepted
    // Empty until accept() has read it from the answer; the echo test sends its probes there.
    std::optional<rtc::SocketAddr> server;

    // The order of the receive sections matters: the number in a Slot message is used as an index
    // into slot_mids, so slot 0 is the first one added here.
    StationMedia() {
        send_mid = *session.add_send_section("station");
        for (int i = 0; i < 8; ++i) slot_mids.push_back(*session.add_recv_section());
        (void)session.add_local_candidate(socket.local());
    }

    // accept() needs the pending offer kept here. A second call replaces it, so the answer handed
    // to accept() must belong to the latest offer.
    proto::ClientMsg offer() {
        auto offer = *session.create_offer();
        pending = offer.pending;
        return proto::ClientMsg::Offer{offer.sdp, send_mid, slot_mids};
    }

    // Fails when the text does not parse or its first section has no candidate. The first
    // candidate of that section is taken as the server's address, before the session itself takes
    // the answer.
    bool accept(const std::string& answer_sdp) {
        auto answer = rtc::SessionDescription::parse(answer_sdp);
        if (!answer || answer->media.empty() || answer->media.front().candidates.empty()) {
            return false;
        }
        server = answer->media.front().candidates.front().address;
        const bool ok = session.accept_answer(pending, *answer).has_value();
        flush();
        return ok;
    }

    // Empties the socket first, then runs the timer if it is due, then flushes once for both.
    // Probe replies are set aside before the count, so `datagrams` tells only of session traffic.
    void read() {
        while (auto d = socket.receive()) {
            if (is_probe(d->bytes)) {
                probe_replies.push_back(std::move(d->bytes));
                continue;
            }
            ++datagrams;
            (void)session.handle_input({Clock::now(), d->source, socket.local(), d->bytes});
        }
        if (Clock::now() >= wake) (void)session.handle_timeout(Clock::now());
        flush();
    }

    // Polls the session until it gives a Timeout, which means nothing more is ready and says when
    // to call again. Needed after everything that feeds the session, or its packets and the new
    // `wake` stay inside it.
    void flush() {
        while (auto out = session.poll_output()) {
            if (auto* t = std::get_if<rtc::Transmit>(&*out)) {
                socket.send_to(t->destination, t->bytes);
            } else if (auto* e = std::get_if<rtc::Event>(&*out)) {
                if (std::holds_alternative<rtc::event::Connected>(*e)) connected = true;
                if (auto* m = std::get_if<rtc::event::MediaData>(e)) {
                    // Decoding comes before the move, which takes the payload away.
                    decoded[m->mid].decode(m->payload);
                    media[m->mid].push_back(std::move(*m));
                }
            } else {
                wake = std::get<rtc::Timeout>(*out).at;
                break;
            }
        }
    }
};

// Far beyond any healthy run: a loaded machine only makes a wait longer, never fails it.
constexpr auto generous = 30s;

// Drives the stations over their sockets until `until` or `done`, calling `tick` every 10 ms.
// Reads at least once, so what already arrived is handled even when the caller was late.
void run(const std::vector<StationMedia*>& stations, Clock::time_point until,
         const std::function<void()>& tick = {}, const std::function<bool()>& done = {}) {
    auto next_tick = Clock::now();
    for (bool first = true; first || (Clock::now() < until && !(done && done())); first = false) {
        std::vector<pollfd> fds;
        // Sleeps no longer than the nearest of the next tick, the end of the run and the stations'
        // own timers; an incoming datagram ends the wait sooner.
        auto wake = std::min(next_tick, until);
        for (StationMedia* s : stations) {
            fds.push_back({s->socket.fd(), POLLIN, 0});
            wake = std::min(wake, s->wake);
        }
        // Rounded up: with 0.4 ms left, cutting down to 0 would make the loop spin until the
        // moment came. A moment already past gives a negative number, which poll would take as
        // waiting forever, hence the floor of 0.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
        poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(0, ms)));
        for (StationMedia* s : stations) s->read();
        if (Clock::now() >= next_tick) {
            if (tick) tick();
            // Sends what the tick has just written, rather than leaving it for the next pass.
            for (StationMedia* s : stations) s->flush();
            // Counted from the planned time, not from now: after a 35 ms stall the next passes do
            // not wait and tick one after another until the missed frames are made up.
            next_tick += 10ms;
        }
    }
}

// Joins and returns the station id the welcome gives.
proto::StationId join_as(Client& c, const std::string& name, const std::string& role) {
    c.send(join(name, role));
    const auto welcome = c.expect<proto::ServerMsg::Welcome>();
    return welcome ? welcome->station_id : 0;
}

// Offers the station's media and accepts the answer.
void offer_and_accept(Client& c, StationMedia& m) {
    // ASSERT macros need a function returning void, and a failure returns from this helper alone.
    c.send(m.offer());
    const auto answer = c.expect<proto::ServerMsg::Answer>();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(m.accept(answer->sdp));
}

// All stations are driven in one loop, as each handshake needs its own socket and timers served.
// The run also ends when time is up, so the state is asserted afterwards.
void connect_all(const std::vector<StationMedia*>& stations) {
    run(stations, Clock::now() + generous, {}, [&] {
        for (StationMedia* s : stations)
            if (!s->connected) return false;
        return true;
    });
    for (StationMedia* s : stations) ASSERT_TRUE(s->connected);
}

TEST(IntercomServerMedia, ATalkerIsHeardInItsListenersSlot) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    Client a(server.port());
    Client b(server.port());
    const auto anna = join_as(a, "Anna", "Director");
    ASSERT_NE(join_as(b, "Ben", "Crew"), 0u);
    // Anna also listens on the party she talks on, which gives the last check its meaning: she
    // could hear herself there, and must not.
    a.send(proto::ClientMsg::Keys{{"stage"}, {"stage"}});
    b.send(proto::ClientMsg::Keys{{}, {"stage"}});
    const auto slot = b.expect<proto::ServerMsg::Slot>();
    ASSERT_TRUE(slot);
    ASSERT_EQ(slot->station, anna);

    StationMedia ma;
    StationMedia mb;
    offer_and_accept(a, ma);
    offer_and_accept(b, mb);
    EXPECT_EQ(ma.server->ip_string(), "127.0.0.1");
    connect_all({&ma, &mb});

    test_audio::ToneEncoder tone(440);
    std::uint64_t media_time = 0;
    // Looking the section up creates its entry, so a map size of 1 later means that no other
    // section got audio. References into a std::map stay valid when entries are added.
    const auto& heard = mb.media[mb.slot_mids.at(slot->slot)];
    run(
        {&ma, &mb}, Clock::now() + generous,
        [&] {
            (void)ma.session.write_audio(ma.send_mid, media_time, tone.next_frame(), Clock::now());
            // One 10 ms tick is 480 samples at 48 kHz, the clock Opus timestamps use.
            media_time += 480;
        },
        [&] { return heard.size() > 40; });

    // Either the count or the time limit ends the run, so the count is checked again. 41 frames of
    // 10 ms are about 0.4 s of tone to measure.
    EXPECT_GT(heard.size(), 40u);
    EXPECT_EQ(mb.media.size(), 1u) << "audio only in the talker's slot";
    EXPECT_NEAR(test_audio::dominant_frequency(mb.decoded[mb.slot_mids[slot->slot]].samples), 440,
                10);
    // Timestamps go on in steps of one 10 ms frame, as the talker wrote them.
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[1].timestamp - heard[0].timestamp, 480u);
    EXPECT_TRUE(ma.media.empty()) << "a talker does not hear itself on a party";
}

TEST(IntercomServerMedia, TheEchoPartyLoopsAStationBackAndProbesComeBack) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    Client a(server.port());
    const auto anna = join_as(a, "Anna", "Director");
    a.send(proto::ClientMsg::Keys{{"echo"}, {"echo"}});
    const auto slot = a.expect<proto::ServerMsg::Slot>();
    ASSERT_TRUE(slot);
    ASSERT_EQ(slot->station, anna);

    StationMedia ma;
    offer_and_accept(a, ma);
    connect_all({&ma});
    test_audio::ToneEncoder tone(660);
    std::uint64_t media_time = 0;
    const auto& mid = ma.slot_mids.at(slot->slot);
    run(
        {&ma}, Clock::now() + generous,
        [&] {
            (void)ma.session.write_audio(ma.send_mid, media_time, tone.next_frame(), Clock::now());
            media_time += 480;
        },
        [&] { return ma.media[mid].size() > 30; });
    EXPECT_GT(ma.media[mid].size(), 30u);
    EXPECT_NEAR(test_audio::dominant_frequency(ma.decoded[mid].samples), 660, 10);

    // Probes come back unchanged to whoever sends them, station or not, until echo stops.
    UdpSocket stranger;
    const auto probe = proto::PathProbe{true, 3, 7}.encode();
    // A reply is waited for generously; its absence is looked for over a short window, which
    // a slow machine can only make pass, never fail.
    auto round_trip = [&](const UdpSocket& from,
                          Clock::duration limit =
                              generous) -> std::optional<std::vector<std::uint8_t>> {
        // Sends a single probe, then polls in steps of 50 ms so that the limit is looked at even
        // when nothing arrives. Other datagrams on the socket are dropped.
        from.send_to(*ma.server, probe);
        pollfd p{from.fd(), POLLIN, 0};
        for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
            if (poll(&p, 1, 50) <= 0) continue;
            while (auto d = from.receive()) {
                if (is_probe(d->bytes)) return d->bytes;
            }
        }
        return std::nullopt;
    };
    const std::vector<std::uint8_t> expected(probe.begin(), probe.end());
    EXPECT_EQ(round_trip(stranger), expected);
    // The station's own probe does not go through round_trip, which would throw away the session's
    // datagrams; read() puts the reply in probe_replies instead.
    ma.socket.send_to(*ma.server, probe);
    run({&ma}, Clock::now() + generous, {}, [&] { return !ma.probe_replies.empty(); });
    ASSERT_EQ(ma.probe_replies.size(), 1u);
    EXPECT_EQ(ma.probe_replies[0], expected);

    ASSERT_TRUE(server.control("stop echo"));
    EXPECT_FALSE(round_trip(stranger, 500ms));
    ASSERT_TRUE(server.control("start echo"));
    EXPECT_EQ(round_trip(stranger), expected);
}

TEST(IntercomServerMedia, MediaOffSilencesAStationUntilItOffersAgain) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    Client a(server.port());
    const auto anna = join_as(a, "Anna", "Director");
    a.send(proto::ClientMsg::Keys{{"echo"}, {"echo"}});
    const auto slot = a.expect<proto::ServerMsg::Slot>();
    ASSERT_TRUE(slot);

    // The answer sent twice is the same answer.
    ASSERT_TRUE(server.control("answer twice"));
    StationMedia first;
    // Written out instead of using offer_and_accept, because both answers have to be read before
    // the first is accepted.
    a.send(first.offer());
    const auto answer = a.expect<proto::ServerMsg::Answer>();
    const auto again = a.expect<proto::ServerMsg::Answer>();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(again);
    EXPECT_EQ(answer->sdp, again->sdp);
    ASSERT_TRUE(first.accept(answer->sdp));
    connect_all({&first});

    ASSERT_TRUE(server.control("media off " + std::to_string(anna)));
    // What was already under way settles; then the server answers nothing, not even
    // the consent checks that go out every second.
    run({&first}, Clock::now() + 100ms);
    first.datagrams = 0;
    // Longer than the second between two consent checks, so at least one goes out while replies
    // are being counted.
    run({&first}, Clock::now() + 1300ms);
    EXPECT_EQ(first.datagrams, 0u);

    // A new offer gets a new session that works.
    StationMedia second;
    // Keys are not sent again: the slot given before media went off is still the one used for the
    // new session.
    offer_and_accept(a, second);
    connect_all({&second});
    test_audio::ToneEncoder tone(880);
    std::uint64_t media_time = 0;
    const auto& heard = second.media[second.slot_mids.at(slot->slot)];
    // The silenced station is still driven along with the new one, so anything the server sent it
    // would raise its count, which must stay at 0.
    run(
        {&first, &second}, Clock::now() + generous,
        [&] {
            (void)second.session.write_audio(second.send_mid, media_time, tone.next_frame(),
                                             Clock::now());
            media_time += 480;
        },
        [&] { return heard.size() > 20; });
    EXPECT_GT(heard.size(), 20u);
    EXPECT_EQ(first.datagrams, 0u);
}

}  // namespace
