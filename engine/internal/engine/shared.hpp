#pragma once

// One station's state, shared between the engine object, its audio core and its
// network thread. What the audio thread touches is lock-free; everything else
// sits in areas with one mutex each.
//
// Lock order, for every path that holds two locks at once:
//   roster before mix; roster and mix before role, calls, camera and admission;
//   admission before log and network; log is always taken last.

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/log_limit.hpp"
#include "engine/mic_frame_times.hpp"
#include "engine/records.hpp"
#include "proto/records.hpp"

namespace engine {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
// The monotonic clock as a plain function, so tests can drive time themselves.
using ClockFn = Instant (*)();

inline constexpr std::size_t kSlots = 8;

// Level-like values: negative and NaN become 0.
inline float non_negative(float v) {
    return v > 0.0f ? v : 0.0f;
}
// Limits v to [lo, hi]; NaN becomes lo, so a bad value can never jam a gate or a mix.
inline float clamp_or_low(float v, float lo, float hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}
// A sample limited to full scale; NaN becomes silence.
inline float clamp_sample(float v) {
    if (!(v >= -1.0f)) return v != v ? 0.0f : -1.0f;
    return v > 1.0f ? 1.0f : v;
}

// An f32 kept as its bit pattern in one 32-bit atomic word.
class AtomicF32 {
  public:
    explicit AtomicF32(float v = 0.0f) : bits_(std::bit_cast<std::uint32_t>(v)) {}
    float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
    void store(float v) { bits_.store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed); }
    float exchange(float v) {
        return std::bit_cast<float>(
            bits_.exchange(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed));
    }
    // Max-hold for meters: only the snapshot resets the value, by exchange.
    void raise_to(float v) {
        std::uint32_t cur = bits_.load(std::memory_order_relaxed);
        while (v > std::bit_cast<float>(cur) &&
               !bits_.compare_exchange_weak(cur, std::bit_cast<std::uint32_t>(v),
                                            std::memory_order_relaxed)) {
        }
    }

  private:
    std::atomic<std::uint32_t> bits_;
};

// A value behind its own mutex.
template <class T>
class Guarded {
  public:
    class Locked {
      public:
        Locked(std::mutex& m, T& v) : lock_(m), value_(&v) {}
        T& operator*() { return *value_; }
        T* operator->() { return value_; }

      private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guarded() = default;
    explicit Guarded(T v) : value_(std::move(v)) {}
    Locked lock() { return Locked(mutex_, value_); }
    T get() {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T v) {
        std::lock_guard lock(mutex_);
        value_ = std::move(v);
    }

  private:
    std::mutex mutex_;
    T value_{};
};

namespace shared {

struct TalkerSlot {
    std::vector<std::string> parties;  // the parties the talker in this slot is heard on
    std::uint32_t station = 0;
    bool operator==(const TalkerSlot&) const = default;
};

struct Incoming {
    std::uint64_t id = 0;
    bool is_call = false;
    std::uint32_t from = 0;
    std::string from_name;
    std::string from_role;
    std::optional<std::string> party;
    Instant at{};
};

struct PrivateLine {
    std::string party;
    std::uint32_t with = 0;
    std::string with_name;
};

struct CueEvent {
    std::uint64_t id = 0;
    std::string from_name;
    std::string party;
    proto::Cue cue = proto::Cue::Standby;
    Instant at{};
};

struct TextEvent {
    std::uint64_t id = 0;
    bool mine = false;
    std::uint32_t from = 0;
    std::string from_name;
    std::string from_role;
    std::optional<std::string> party;
    std::optional<std::uint32_t> peer;
    std::string to_name;
    std::string text;
    bool undelivered = false;
    Instant at{};
};

struct CallPhase {
    struct Placing {};
    struct Ringing {
        std::uint64_t call = 0;
    };
    struct Answered {
        std::string by_name;
    };
    struct Declined {
        std::string by_name;
    };
    struct Cancelled {};
    struct NoAnswer {};
    struct Unavailable {};
    std::variant<Placing, Ringing, Answered, Declined, Cancelled, NoAnswer, Unavailable> value;

    bool live() const { return value.index() <= 1; }
};

struct OutgoingEntry {
    std::string to_name;
    CallPhase phase;
    Instant since{};  // the last phase change; meaningful once the call has ended
};

struct MovedEntry {
    std::uint64_t id = 0;
    std::string role;
    std::string by_name;
};

struct Roster {
    std::vector<proto::Party> parties;
    std::vector<proto::RolePreset> roles;
    std::vector<proto::TallySource> tally_sources;
    std::vector<proto::StationInfo> stations;
    std::array<std::optional<TalkerSlot>, kSlots> slots;
    std::optional<std::uint32_t> station_id;
    bool tally_connected = false;
};

// Absent entries mean level 1.0 and both ears.
struct Mix {
    std::unordered_map<std::string, float> party_levels;
    std::unordered_map<std::uint32_t, float> station_levels;
    std::unordered_map<std::string, Ear> party_ears;
};

struct Keys {
    std::vector<std::string> talk;
    std::vector<std::string> listen;
    bool operator==(const Keys&) const = default;
};

inline constexpr std::size_t kMaxMessages = 100;
inline constexpr std::size_t kMaxLogLines = 200;
// What the station keeps of text from servers and other stations, so that a snapshot
// stays small whatever they send: names and message texts in scalar values (a message
// as a sent one is cut), log lines in bytes.
inline constexpr std::size_t kMaxOutsideName = 100;
inline constexpr std::size_t kMaxMessageText = 500;
inline constexpr std::size_t kMaxLogLineBytes = 2000;

// The text's first `max_chars` scalar values; a cut never splits a UTF-8 sequence.
std::string keep_chars(std::string text, std::size_t max_chars);
// The text cut to at most `max_bytes`, backed off to the start of a UTF-8 sequence.
std::string keep_bytes(std::string text, std::size_t max_bytes);
inline constexpr auto kPingLifetime = std::chrono::seconds(30);
inline constexpr auto kEndedCallLifetime = std::chrono::seconds(4);

// The calls area. Every operation keeps the order of the entries it keeps and
// expects the area's lock to be held.
struct Calls {
    std::vector<Incoming> incoming;
    std::vector<PrivateLine> private_lines;
    std::vector<CueEvent> cues;  // at most one per party
    std::deque<TextEvent> messages;
    std::optional<OutgoingEntry> outgoing;
    std::uint64_t cue_seq = 0;
    std::uint64_t message_seq = 0;

    // Numbers the message (the first gets 1) and appends it, dropping the oldest of 100.
    void push_message(TextEvent event);
    // Replaces the party's cue with this one, numbered from cue_seq.
    void push_cue(CueEvent event);
    // Appends a signal; a new ping first removes the sender's older pings.
    void push_incoming(Incoming signal);
    void remove_incoming(std::uint64_t id);
    void remove_cue(std::uint64_t id);
    void remove_cues(std::string_view party);
    void remove_private_lines(std::string_view party);
    void remove_pings_from(std::uint32_t station);
    // Pings 30 whole seconds old or older go; calls stay.
    void prune_pings(Instant now);
    // An ended outgoing call goes once more than 4 s have passed since it ended.
    void prune_outgoing(Instant now);
};

struct Admission {
    std::vector<proto::JoinRequest> join_requests;
    std::optional<Instant> requests_at;
    std::optional<MovedEntry> moved;
    bool can_manage = false;
    std::optional<proto::DenyReason> deny_reason;

    void remove_request(std::uint64_t id);
};

// The join token, a cell of its own so that a running network thread can hold it.
using TokenCell = Guarded<std::optional<std::string>>;

class Shared {
  public:
    explicit Shared(ClockFn clock_fn = &Clock::now);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    Instant now() const { return clock_(); }
    ClockFn clock() const { return clock_; }

    void log(std::string line);
    void log(std::string_view line) { log(std::string(line)); }
    void log(const char* line) { log(std::string(line)); }
    std::vector<std::string> log_lines();
    void set_status(ConnectionStatus status);
    // Numbers and appends a message; the caller holds the calls area.
    static void push_message(Calls& calls, TextEvent event) {
        calls.push_message(std::move(event));
    }
    // Recomputes slot_gain, slot_program and slot_ear from roster and mix.
    void update_mix();

    std::shared_ptr<TokenCell> token = std::make_shared<TokenCell>();
    std::shared_ptr<std::atomic<bool>> block_direct = std::make_shared<std::atomic<bool>>(false);

    // Lock-free members; plain loads and stores are relaxed, no member orders another.
    std::array<AtomicF32, kSlots> slot_gain;
    std::array<std::atomic<std::uint32_t>, kSlots> slot_generation{};
    std::array<std::atomic<bool>, kSlots> slot_program{};
    std::array<std::atomic<std::uint8_t>, kSlots> slot_ear{};  // an Ear value
    AtomicF32 master_level{1.0f};
    AtomicF32 mic_gain{1.0f};
    AtomicF32 announcement_level{1.0f};
    AtomicF32 ducking{0.7f};
    AtomicF32 sidetone{0.0f};
    AtomicF32 voice_sensitivity{0.5f};
    std::atomic<bool> mic_live{false};
    std::atomic<bool> noise_cancel{false};
    std::atomic<bool> latency_test{false};
    std::atomic<bool> flush_announcements{false};
    std::atomic<bool> voice_activated{false};
    std::atomic<bool> voice_open{false};
    std::array<AtomicF32, kSlots> slot_peak;
    AtomicF32 mic_peak;
    // Stamped by the audio core, read by the network thread; ordered by the mic ring itself.
    MicFrameTimes mic_frames;
    AtomicF32 out_peak;
    std::atomic<std::uint64_t> loopback_us{0};
    std::atomic<std::uint32_t> loopback_count{0};
    std::atomic<std::uint64_t> late_packets{0};
    std::atomic<std::uint64_t> concealed_frames{0};
    std::atomic<std::uint32_t> jitter_frames{0};
    AtomicF32 rtt_ms;
    std::atomic<bool> remote{false};
    std::atomic<std::uint32_t> test_paths{0};
    std::atomic<std::uint64_t> move_seq{0};

    Guarded<ConnectionStatus> status;
    Guarded<Roster> roster;
    Guarded<Mix> mix;
    Guarded<Keys> keys;
    Guarded<Calls> calls;
    Guarded<std::string> route;
    Guarded<std::string> network;
    Guarded<std::optional<std::string>> relay;
    Guarded<std::string> role;
    Guarded<std::optional<std::uint16_t>> camera;
    Guarded<Admission> admission;

  private:
    struct LogArea {
        std::deque<std::string> lines;
        LogLimiter limiter{kMaxLogLineBytes};
    };
    // Under the log lock: sends the limiter's lines to the logging facility and the ring.
    static void keep_lines(LogArea& log, std::vector<std::string> lines);

    ClockFn clock_;
    Guarded<LogArea> log_;
};

// Sends a fault that ends a thread to the logging facility under
// "intercom_engine::shared", without adding it to any engine's log.
void report_fault(std::string_view what);

}  // namespace shared
}  // namespace engine
