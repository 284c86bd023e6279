#pragma once

// The network thread's own records: one running connection, its media, how
// it ended, and the operations that the parts of the loop share.

#include <opus/opus.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/net.hpp"
#include "engine/noise.hpp"
#include "engine/shared.hpp"
#include "engine/vox.hpp"
#include "paths.hpp"
#include "proto/server_msg.hpp"
#include "rtc/session.hpp"
#include "short_packets.hpp"
#include "signaling.hpp"

namespace engine::net {

// Visits a variant with one lambda per alternative.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

// A connection's outcome.
struct SessionEnd {
    struct Stopped {};
    struct NetworkChanged {};
    struct Lost {
        std::string reason;
    };
    std::variant<Stopped, NetworkChanged, Lost> value;
};

// Texts that end a connection with SessionEnd::Lost begin with this when the
// server refused the station; the refusal is final.
inline constexpr std::string_view denied_prefix = "denied: ";

// A value handed over once from a short-lived thread. The receiver can tell
// "nothing yet" from "the sender ended without sending".
template <class T>
class OneShot {
  public:
    struct Empty {};
    struct SenderGone {};

    // False when the receiver is gone; the value is then dropped by the caller.
    bool send(T value) {
        std::lock_guard lock(mutex_);
        sender_done_ = true;
        if (receiver_gone_) return false;
        value_ = std::move(value);
        return true;
    }
    void sender_finished() {
        std::lock_guard lock(mutex_);
        sender_done_ = true;
    }
    std::variant<Empty, SenderGone, T> try_recv() {
        std::lock_guard lock(mutex_);
        if (value_) {
            T v = std::move(*value_);
            value_.reset();
            return v;
        }
        if (sender_done_) return SenderGone{};
        return Empty{};
    }
    ~OneShot() = default;
    bool receiver_is_gone() {
        std::lock_guard lock(mutex_);
        return receiver_gone_;
    }
    void receiver_finished() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        value_.reset();
    }

  private:
    std::mutex mutex_;
    std::optional<T> value_;
    bool sender_done_ = false;
    bool receiver_gone_ = false;
};

using RejoinChannel = OneShot<OrError<Signaling>>;

struct EncoderDeleter {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
using Encoder = std::unique_ptr<OpusEncoder, EncoderDeleter>;

// A fresh media session with its paths and the offer sent for it.
struct Media {
    rtc::Session rtc;
    std::unique_ptr<paths::Paths> paths;
    rtc::PendingOffer pending_offer;
    rtc::Mid send_mid;
    std::vector<rtc::Mid> slot_mids;
};

// One running connection, owned by the session loop.
struct Connection {
    // A connection that begins at `start` on freshly set-up media; `resume`
    // is the session token the previous connection left.
    Connection(PeerAddress server, Media media, std::optional<ws::Client> signaling,
               ConnectParams connect, Encoder opus, std::unique_ptr<noise::Suppressor> suppressor,
               std::optional<std::string> resume, Instant start)
        : server_addr(server),
          pending_offer(media.pending_offer),
          rejoin_started(start),
          ws(std::move(signaling)),
          send_mid(std::move(media.send_mid)),
          encoder(std::move(opus)),
          clock_origin(start),
          last_ping(start - std::chrono::seconds(1)),  // the first turn sends a ping
          last_report(start),
          last_heard(start),
          media_started(start),
          paths(std::move(media.paths)),
          params(std::move(connect)),
          rtc(std::move(media.rtc)),
          denoiser(std::move(suppressor)),
          session_token(std::move(resume)),
          slot_mids(std::move(media.slot_mids)),
          feed(params.feed) {}

    PeerAddress server_addr;
    std::optional<rtc::PendingOffer> pending_offer;
    std::shared_ptr<RejoinChannel> rejoin;
    Instant rejoin_started{};
    std::optional<ws::Client> ws;
    rtc::Mid send_mid;
    vox::Preroll preroll;
    Encoder encoder;
    std::optional<Instant> ice_down_since;
    Instant clock_origin{};
    Instant last_ping{};
    Instant last_report{};
    Instant last_heard{};
    // When the current media setup began: the offer went out, or a director let us in.
    Instant media_started{};
    std::uint64_t frames_heard = 0;  // the WebSocket's frame count when last heard
    std::unique_ptr<paths::Paths> paths;
    ConnectParams params;
    rtc::Session rtc;
    std::uint64_t sample_clock = 0;
    std::unique_ptr<noise::Suppressor> denoiser;
    std::optional<std::uint32_t> preroll_wait;
    std::optional<std::string> session_token;
    std::vector<rtc::Mid> slot_mids;
    // Per slot, made when a talker first sends packets shorter than 10 ms.
    std::array<std::unique_ptr<ShortPacketJoiner>, kSlots> joiners;
    vox::Vox vox;
    bool media_fresh = true;
    bool restart_media = false;
    bool waiting = false;
    bool media_connected = false;
    bool capturing = false;
    bool feed = false;
    bool vox_open = false;
};

// What a step of the loop gives: nothing (carry on) or the text that ends the connection.
using StepResult = std::optional<std::string>;

// The poller keys of the loop's own descriptors; path sockets use 16 and up.
inline constexpr std::uint64_t signaling_key = 2;

OpenParams open_params(const ConnectParams& params);

void clear_roster(shared::Shared& shared);
void clear_calls(shared::Shared& shared, Instant now);

StepResult watch_tcp(ws::Client& ws, Poller& poller);
StepResult send_keys(Connection& c, shared::Shared& shared);
// Nothing when the connection carries on with audio only, else the reason it ends.
StepResult signaling_lost(Connection& c, shared::Shared& shared, Poller& poller,
                          const std::string& reason);
std::shared_ptr<RejoinChannel> spawn_rejoin(const ConnectParams& params, std::string session_token,
                                            Poller& poller);

OrError<Media> setup_media(ws::Client& ws, const PeerAddress& server,
                           std::shared_ptr<std::atomic<bool>> block_direct,
                           std::uint32_t test_paths, Poller& poller, Instant now);

StepResult handle_server_msg(Connection& c, proto::ServerMsg msg, shared::Shared& shared);

// Step 6 of every turn: the station's own audio through the voice gate.
StepResult send_audio(Connection& c, shared::Shared& shared, RingConsumer<float>& mic,
                      std::span<float> frame, std::span<float> processed, Instant now);

// How long an offer may go without a working audio connection.
inline constexpr auto media_setup_limit = std::chrono::seconds(10);
inline constexpr std::string_view media_setup_timeout_text =
    "audio setup timed out: the server did not complete the audio connection";
// The text that ends a connection whose media setup ran out of time, else nothing.
StepResult media_setup_overdue(const Connection& c, Instant now);

// Step 9 of every turn: takes the WebRTC session's transmits, events and next timer. A
// session that failed ends the connection with its own reason.
StepResult drive_rtc(Connection& c, shared::Shared& shared, NetIo& io, bool& ever_connected,
                     std::optional<Instant>& rtc_wake);

SessionEnd run_session(Connection& c, shared::Shared& shared, NetIo& io, CommandReceiver& commands,
                       Poller& poller, bool& ever_connected);

}  // namespace engine::net
