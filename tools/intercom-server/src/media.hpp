#pragma once

// The media side of the stand-in media server, without I/O: one WebRTC answerer
// per station, the demultiplexing of the shared UDP socket's datagrams, the
// echo of path probes and the forwarding of each talker's audio to the slots
// of its listeners. The caller owns the socket and the clock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "room.hpp"
#include "rtc/session.hpp"

namespace stand_in {

// A datagram to send from the local address `source`.
struct Datagram {
    rtc::SocketAddr source;
    rtc::SocketAddr destination;
    std::vector<std::uint8_t> bytes;
};

class MediaHub {
  public:
    // A connected station sends consent checks every second; this much silence
    // means its media is gone, since the ICE-lite answerer never notices by itself.
    static constexpr auto silence_limit = std::chrono::seconds(5);
    // Network paths remembered per station (one per path; older ones are forgotten).
    static constexpr std::size_t max_sources = 8;

    // The host candidates are the local addresses of the shared UDP socket.
    MediaHub(Room& room, std::vector<rtc::SocketAddr> host_candidates);

    // Answers a station's offer, replacing any session it had.
    void offer(const MediaOffer& offer, Clock::time_point now);
    // Ends a station's media session, if any; the room hears that it is down.
    void drop(proto::StationId station);
    // A datagram that arrived on the shared socket at local address `destination`.
    void receive(const rtc::SocketAddr& source, const rtc::SocketAddr& destination,
                 std::span<const std::uint8_t> bytes, Clock::time_point now);
    void handle_timeout(Clock::time_point now);
    std::optional<Clock::time_point> next_timeout() const;

    std::vector<Datagram> take_transmits();
    // Answers and refusals for stations' connections.
    std::vector<Send> take_messages();

    bool has_session(proto::StationId station) const { return media_.count(station) != 0; }
    const std::vector<rtc::SocketAddr>& host_candidates() const { return candidates_; }

    // Test behaviour: whether path probes are echoed, and whether the next answer goes twice.
    bool echo_probes = true;
    bool answer_twice = false;

  private:
    struct Media {
        explicit Media(rtc::Session s) : session(std::move(s)) {}
        rtc::Session session;
        std::uint64_t generation = 0;
        std::string send_mid;
        std::vector<std::string> slot_mids;
        std::string ufrag;
        std::vector<rtc::SocketAddr> sources;  // oldest first
        Clock::time_point wake = Clock::time_point::max();
        Clock::time_point last_heard;
        bool alive_reported = false;
    };
    struct PendingEvent {
        proto::StationId station;
        std::uint64_t generation;
        rtc::Event event;
    };

    void drain(proto::StationId station, Media& media);
    void process_events(Clock::time_point now);
    void forward(proto::StationId talker, const rtc::event::MediaData& data, Clock::time_point now);
    void update_alive(proto::StationId station, Media& media, Clock::time_point now);
    void learn_source(proto::StationId station, Media& media, const rtc::SocketAddr& source);
    void forget(proto::StationId station);
    void refuse(ConnId conn, const std::string& why);

    Room& room_;
    std::vector<rtc::SocketAddr> candidates_;
    std::map<proto::StationId, Media> media_;
    std::map<rtc::SocketAddr, proto::StationId> by_source_;
    std::map<std::string, proto::StationId, std::less<>> by_ufrag_;
    std::deque<PendingEvent> events_;
    std::vector<Datagram> transmits_;
    std::vector<Send> messages_;
    std::uint64_t next_generation_ = 1;
};

}  // namespace stand_in
