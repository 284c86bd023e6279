/*
 * Plain value records that take arguments into the engine and bring its state back out, the latter
 * gathered in EngineSnapshot. Where the valid fields depend on the case, a record wraps a
 * std::variant, so a field such as an error message exists only in the case that needs it. The
 * records own their strings and lists and hold no pointers or locks, so a copy stays intact
 * whatever happens to its source. Every struct has a defaulted equality, so a newly added field
 * takes part in comparisons without further code.
 */
#pragma once

// The records and enumerations that cross the engine's boundary. Field and case
// order is the order in which they are written into the engine buffer.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

// Values count up from 0 in the order written, so a case inserted before NoAnswer would change its
// number from 2 to 3.
enum class DenyKind : std::uint8_t { SignIn, Declined, NoAnswer, Removed };

// Where the connection stands.
struct ConnectionStatus {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Connecting {
        bool operator==(const Connecting&) const = default;
    };
    struct Connected {
        bool operator==(const Connected&) const = default;
    };
    struct Reconnecting {
        // Part of the equality: two Reconnecting states with the same message but attempts 1 and 2
        // differ, so a new attempt shows as a change.
        std::uint32_t attempt = 0;
        std::string message;
        bool operator==(const Reconnecting&) const = default;
    };
    struct Waiting {
        std::uint64_t request = 0;
        bool operator==(const Waiting&) const = default;
    };
    struct Failed {
        std::string message;
        // Empty when the failure carries no denial kind; SignIn is value 0, so a plain enum could
        // not express that.
        std::optional<DenyKind> reason;
        bool operator==(const Failed&) const = default;
    };
    // The order fixes value.index(), from 0 for Idle to 5 for Failed. A case inserted before
    // Waiting would move it from 4 to 5.
    std::variant<Idle, Connecting, Connected, Reconnecting, Waiting, Failed> value;

    // Holds Idle, the variant's first case. It has to be spelled out because the constructors
    // below suppress the implicit one.
    ConnectionStatus() = default;
    ConnectionStatus(Idle v) : value(v) {}
    ConnectionStatus(Connecting v) : value(v) {}
    ConnectionStatus(Connected v) : value(v) {}
    ConnectionStatus(Reconnecting v) : value(std::move(v)) {}
    ConnectionStatus(Waiting v) : value(v) {}
    ConnectionStatus(Failed v) : value(std::move(v)) {}

    // V must be exactly one of the six cases; any other type fails to compile rather than
    // returning false.
    template <class V>
    bool is() const {
        return std::holds_alternative<V>(value);
    }
    bool operator==(const ConnectionStatus&) const = default;
};

struct OutgoingCallState {
    struct Placing {
        bool operator==(const Placing&) const = default;
    };
    struct Ringing {
        bool operator==(const Ringing&) const = default;
    };
    struct Answered {
        std::string by_name;
        bool operator==(const Answered&) const = default;
    };
    struct Declined {
        std::string by_name;
        bool operator==(const Declined&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    struct NoAnswer {
        bool operator==(const NoAnswer&) const = default;
    };
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };
    // Placing comes first so that a default-made state is a call still being placed.
    std::variant<Placing, Ringing, Answered, Declined, Cancelled, NoAnswer, Unavailable> value;

    OutgoingCallState() = default;
    // Takes any case directly, copying an lvalue and moving an rvalue. The second condition shuts
    // out the record's own type, so copying a non-const state goes to the copy constructor instead
    // of here. The constraint names `value`, which must therefore stay declared above.
    template <class V>
    requires std::is_constructible_v<decltype(value), V&&> &&
        (!std::is_same_v<std::remove_cvref_t<V>, OutgoingCallState>)OutgoingCallState(V&& v)
        : value(std::forward<V>(v)) {}

    bool operator==(const OutgoingCallState&) const = default;
};

// Whom to ping, call or write to.
struct SignalTarget {
    struct Station {
        std::uint32_t id = 0;
        bool operator==(const Station&) const = default;
    };
    struct Party {
        std::string id;
        bool operator==(const Party&) const = default;
    };
    std::variant<Station, Party> value;

    // Gives Station 0, not an empty target: the type has no case for "nobody", so a caller has to
    // fill it in.
    SignalTarget() = default;
    SignalTarget(Station s) : value(s) {}
    SignalTarget(Party p) : value(std::move(p)) {}
    // The return relies on the implicit constructor from Station; making that explicit would break
    // both factories.
    static SignalTarget station(std::uint32_t id) { return Station{id}; }
    static SignalTarget party(std::string id) { return Party{std::move(id)}; }

    bool operator==(const SignalTarget&) const = default;
};

enum class CueKind : std::uint8_t { Standby, Ready, Go, Clear };

// Which ear a party plays in; a mono output plays everything.
enum class Ear : std::uint8_t { Both, Left, Right };

// The alert that precedes an announcement.
enum class AnnouncementTone : std::uint8_t { None, Ping, Call };

struct PartyState {
    std::string id;
    std::string name;
    std::string color;
    float level = 1.0f;
    Ear ear = Ear::Both;
    bool program = false;
    bool can_talk = false;
    std::optional<std::string> group;
    bool operator==(const PartyState&) const = default;
};

// An unset camera and camera 0 are different values, and so are an unset photo and an empty
// string.
struct StationState {
    std::uint32_t id = 0;
    std::string name;
    std::string role;
    bool is_me = false;
    bool feed = false;
    std::optional<std::uint16_t> camera;
    std::vector<std::string> talking;
    float level = 1.0f;
    float meter = 0.0f;
    bool guest = false;
    std::optional<std::string> photo;
    std::optional<std::string> color;
    bool operator==(const StationState&) const = default;
};

// Floats compare exactly, so the smallest move of a peak makes two records unequal, and a NaN
// would make a record unequal even to itself.
struct EngineStats {
    float rtt_ms = 0;
    float mic_peak = 0;
    float out_peak = 0;
    float jitter_ms = 0;
    std::uint64_t late_packets = 0;
    std::uint64_t concealed_frames = 0;
    std::optional<float> loopback_ms;
    std::uint32_t loopback_count = 0;
    bool operator==(const EngineStats&) const = default;
};

struct IncomingSignal {
    std::uint64_t id = 0;
    bool is_call = false;
    std::uint32_t from = 0;
    std::string from_name;
    std::string from_role;
    std::optional<std::string> party;
    // An age rather than a time point, so the reader needs no clock in common with the engine. 32
    // bits of milliseconds last about 49.7 days.
    std::uint32_t age_ms = 0;
    bool operator==(const IncomingSignal&) const = default;
};

struct OutgoingCall {
    std::string to_name;
    OutgoingCallState state;
    bool operator==(const OutgoingCall&) const = default;
};

struct PrivateLineState {
    std::string party;
    std::uint32_t with = 0;
    std::string with_name;
    bool operator==(const PrivateLineState&) const = default;
};

struct RoleState {
    std::string name;
    std::vector<std::string> listen;
    // No list and an empty list are distinct here and compare unequal, so a reader must test for
    // presence before looking at the size.
    std::optional<std::vector<std::string>> talk;
    bool operator==(const RoleState&) const = default;
};

struct TallyInput {
    std::uint16_t id = 0;
    std::string name;
    // Independent of preview: the type allows both flags, or neither, to be set on one input.
    bool program = false;
    bool preview = false;
    bool operator==(const TallyInput&) const = default;
};

struct TallyState {
    bool connected = false;
    std::vector<TallyInput> inputs;
    bool operator==(const TallyState&) const = default;
};

struct CueState {
    std::uint64_t id = 0;
    std::string from_name;
    std::string party;
    CueKind cue = CueKind::Standby;
    std::uint32_t age_ms = 0;
    bool operator==(const CueState&) const = default;
};

struct TextMessage {
    std::uint64_t id = 0;
    bool mine = false;
    std::uint32_t from = 0;
    std::string from_name;
    std::string from_role;
    // Nothing in the type ties party to peer, so a reader has to check both rather than infer one
    // from the other.
    std::optional<std::string> party;
    std::optional<std::uint32_t> peer;
    std::string to_name;
    std::string text;
    bool undelivered = false;
    std::uint32_t age_ms = 0;
    bool operator==(const TextMessage&) const = default;
};

struct JoinRequestState {
    std::uint64_t id = 0;
    std::string name;
    bool verified = false;
    std::uint32_t waited_secs = 0;
    std::optional<std::string> photo;
    std::optional<std::string> color;
    bool operator==(const JoinRequestState&) const = default;
};

struct MoveNotice {
    std::uint64_t id = 0;
    std::string role;
    std::string by_name;
    bool operator==(const MoveNotice&) const = default;
};

// Default-made, it is Idle with no station id and empty lists. Equality goes through the fields in
// order and stops at the first difference; ages and meters count too, so a signal aged 100 ms and
// the same one at 120 ms make two snapshots unequal.
struct EngineSnapshot {
    ConnectionStatus status;
    std::optional<std::uint32_t> station_id;
    std::vector<PartyState> parties;
    std::vector<StationState> stations;
    EngineStats stats;
    std::vector<std::string> log;
    std::vector<IncomingSignal> incoming;
    // At most one outgoing call fits, which is why Engine::cancel_call needs no id.
    std::optional<OutgoingCall> outgoing;
    std::vector<PrivateLineState> private_lines;
    std::vector<RoleState> roles;
    TallyState tally;
    std::vector<CueState> cues;
    std::optional<std::uint16_t> my_camera;
    std::vector<TextMessage> messages;
    bool vox_open = false;
    std::string network;
    bool remote = false;
    bool can_manage = false;
    std::vector<JoinRequestState> join_requests;
    std::optional<MoveNotice> moved;
    bool operator==(const EngineSnapshot&) const = default;
};

struct NaturalVoiceOption {
    std::string id;
    std::string name;
    std::string accent;
    bool operator==(const NaturalVoiceOption&) const = default;
};

struct NaturalVoiceStatus {
    struct Unsupported {
        bool operator==(const Unsupported&) const = default;
    };
    struct NotDownloaded {
        bool operator==(const NotDownloaded&) const = default;
    };
    struct Downloading {
        float fraction = 0;
        bool operator==(const Downloading&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    // Unsupported comes first, so a status nobody has set claims no working voice.
    std::variant<Unsupported, NotDownloaded, Downloading, Ready, Failed> value;

    NaturalVoiceStatus() = default;
    // Constrained as in OutgoingCallState, with the same need for `value` to be declared first.
    template <class V>
    requires std::is_constructible_v<decltype(value), V&&> &&
        (!std::is_same_v<std::remove_cvref_t<V>, NaturalVoiceStatus>)NaturalVoiceStatus(V&& v)
        : value(std::forward<V>(v)) {}

    bool operator==(const NaturalVoiceStatus&) const = default;
};

}  // namespace engine
