#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rtc/address.hpp"
#include "rtc/result.hpp"
#include "rtc/sdp.hpp"

namespace rtc {

using Clock = std::chrono::steady_clock;
// A media section's identifier, as it stands in "a=mid:".
using Mid = std::string;

// A datagram that arrived on one of the caller's sockets. The bytes are only read during
// the call.
struct Receive {
    Clock::time_point now;
    SocketAddr source;
    SocketAddr destination;
    std::span<const std::uint8_t> bytes;
};

// A datagram to send from the socket bound to `source`.
struct Transmit {
    SocketAddr source;
    SocketAddr destination;
    std::vector<std::uint8_t> bytes;
};

enum class IceConnectionState { New, Checking, Connected, Disconnected, Failed };

namespace event {
// DTLS is up and SRTP keyed: media flows. Reported once per session.
struct Connected {};
// ICE connectivity on the selected pair: Connected, and Disconnected while consent checks
// go unanswered.
struct IceState {
    IceConnectionState state;
};
// One authenticated RTP packet of a receiving section, delivered at once in arrival order.
struct MediaData {
    Mid mid;
    std::uint32_t ssrc = 0;
    std::uint16_t sequence = 0;
    // The RTP timestamp extended across wrap-around, in units of clock_rate.
    std::uint64_t timestamp = 0;
    std::uint32_t clock_rate = 48000;
    std::uint8_t payload_type = 0;
    std::vector<std::uint8_t> payload;
};
// The session cannot carry media any more (DTLS failed, the peer's certificate did not
// match its fingerprint, ICE found no path); it is no longer alive.
struct Failed {
    std::string reason;
};
}  // namespace event

using Event = std::variant<event::Connected, event::IceState, event::MediaData, event::Failed>;

// When the session next wants handle_timeout.
struct Timeout {
    Clock::time_point at;
};

using Output = std::variant<Transmit, Event, Timeout>;

struct SessionConfig {
    // The codecs offered or accepted, in preference order. Opus alone by default:
    // payload type 111, 48 kHz, two channels as SDP names it, 10 ms minimum packet time,
    // in-band forward error correction.
    std::vector<Codec> codecs = {Codec{111, "opus", 48000, 2, "minptime=10;useinbandfec=1"}};
    // The packet duration asked of the peer. Most stacks ignore minptime and send 20 ms
    // packets unless a=ptime says otherwise.
    std::optional<std::uint32_t> ptime_ms = 10;
    // Largest interval between retransmissions of an ICE connectivity check.
    std::chrono::milliseconds max_ice_retransmit_interval{1000};
    std::chrono::milliseconds consent_interval{1000};
    std::chrono::milliseconds consent_timeout{2500};
    std::chrono::milliseconds report_interval{1000};
};

// The offer this session made, waiting for its answer.
struct PendingOffer {
    std::uint64_t id = 0;
};

struct Offer {
    std::string sdp;
    PendingOffer pending;
};

// Datagrams dropped without ending the session, by cause.
struct DropCounters {
    std::uint64_t malformed = 0;        // not STUN, DTLS, RTP or RTCP, or unparsable
    std::uint64_t unauthenticated = 0;  // STUN failing integrity, unknown transaction
    std::uint64_t unknown_source = 0;   // DTLS/SRTP from a 5-tuple ICE has not verified
    std::uint64_t srtp = 0;             // failed SRTP/SRTCP authentication or replay
    std::uint64_t unknown_stream = 0;   // RTP for no receiving section
    std::uint64_t not_connected = 0;    // media before DTLS finished
};

// Loads the SRTP library. Its first use can take a long while (Debian's libsrtp2 loads its
// crypto provider then), so a program calls this once at start, before any session, rather
// than letting the first completed handshake pay for it on a network thread.
Status initialize();

// A WebRTC session for audio, sans-IO: the caller owns sockets and clock, feeds received
// datagrams and time in, and drains transmits, events and the next timeout. The offerer
// runs a controlling full ICE agent; the answerer is ICE-lite.
class Session {
  public:
    static Result<Session> create(SessionConfig config, Clock::time_point now);
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    ~Session();

    // Sections are added before the offer, in the order they appear in it.
    Result<Mid> add_send_section(std::string stream_id);
    Result<Mid> add_recv_section();
    Result<Offer> create_offer();
    Status accept_answer(PendingOffer pending, const SessionDescription& answer);
    // The answerer's side: takes an offer and returns the answer's SDP text.
    Result<std::string> accept_offer(const SessionDescription& offer);

    // A host candidate on a socket of the caller's; may be added or removed at any time.
    Result<IceCandidate> add_local_candidate(const SocketAddr& address);
    bool remove_local_candidate(const SocketAddr& address);

    // Whether a datagram is of a kind the session handles (STUN, DTLS, RTP, RTCP).
    static bool accepts(std::span<const std::uint8_t> bytes);

    // Bad datagrams are dropped and counted; an error is an internal fault only.
    Status handle_input(const Receive& input);
    Status handle_timeout(Clock::time_point now);
    // Transmits and events first, then the next Timeout; nothing once the session is closed.
    std::optional<Output> poll_output();

    // One encoded Opus frame on a sending section, with its media time in 48 kHz samples.
    // Dropped while the session is not connected.
    Status write_audio(const Mid& mid, std::uint64_t media_time,
                       std::span<const std::uint8_t> payload, Clock::time_point now);

    bool is_alive() const;
    void close();
    bool is_connected() const;
    const DropCounters& drops() const;
    const std::string& local_fingerprint() const;
    // The pair media goes out on: (local, remote).
    std::optional<std::pair<SocketAddr, SocketAddr>> selected_pair() const;

    struct Impl;

  private:
    explicit Session(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rtc
