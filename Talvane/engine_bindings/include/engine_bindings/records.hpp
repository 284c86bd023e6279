#pragma once

// What the application reads from an engine and passes to it: plain values with
// equality and hashing. Fields and cases are in the order in which they are laid
// out in the engine buffer. Floats compare as IEEE values: a NaN is unequal to
// everything, +0 equals -0.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace intercom_engine {

enum class AnnouncementTone { none, ping, call };
enum class CueKind { standby, ready, go, clear };
enum class DenyKind { signIn, declined, noAnswer, removed };
enum class Ear { both, left, right };

struct ConnectionStatus {
    struct idle {
        bool operator==(const idle&) const = default;
    };
    struct connecting {
        bool operator==(const connecting&) const = default;
    };
    struct connected {
        bool operator==(const connected&) const = default;
    };
    struct reconnecting {
        std::uint32_t attempt = 0;
        std::string message;
        bool operator==(const reconnecting&) const = default;
    };
    struct waiting {
        std::uint64_t request = 0;
        bool operator==(const waiting&) const = default;
    };
    struct failed {
        std::string message;
        std::optional<DenyKind> reason;
        bool operator==(const failed&) const = default;
    };
    std::variant<idle, connecting, connected, reconnecting, waiting, failed> value;
    bool operator==(const ConnectionStatus&) const = default;
};

struct NaturalVoiceStatus {
    struct unsupported {
        bool operator==(const unsupported&) const = default;
    };
    struct notDownloaded {
        bool operator==(const notDownloaded&) const = default;
    };
    struct downloading {
        float fraction = 0;
        bool operator==(const downloading&) const = default;
    };
    struct ready {
        bool operator==(const ready&) const = default;
    };
    struct failed {
        std::string message;
        bool operator==(const failed&) const = default;
    };
    std::variant<unsupported, notDownloaded, downloading, ready, failed> value;
    bool operator==(const NaturalVoiceStatus&) const = default;
};

struct OutgoingCallState {
    struct placing {
        bool operator==(const placing&) const = default;
    };
    struct ringing {
        bool operator==(const ringing&) const = default;
    };
    struct answered {
        std::string byName;
        bool operator==(const answered&) const = default;
    };
    struct declined {
        std::string byName;
        bool operator==(const declined&) const = default;
    };
    struct cancelled {
        bool operator==(const cancelled&) const = default;
    };
    struct noAnswer {
        bool operator==(const noAnswer&) const = default;
    };
    struct unavailable {
        bool operator==(const unavailable&) const = default;
    };
    std::variant<placing, ringing, answered, declined, cancelled, noAnswer, unavailable> value;
    bool operator==(const OutgoingCallState&) const = default;
};

// Whom to ping, call or write to: a station id or a party id.
struct SignalTarget {
    struct station {
        std::uint32_t id = 0;
        bool operator==(const station&) const = default;
    };
    struct party {
        std::string id;
        bool operator==(const party&) const = default;
    };
    std::variant<station, party> value;
    bool operator==(const SignalTarget&) const = default;
};

struct CueState {
    std::uint64_t id = 0;
    std::string fromName;
    std::string party;
    CueKind cue = CueKind::standby;
    std::uint32_t ageMs = 0;
    bool operator==(const CueState&) const = default;
};

struct EngineStats {
    float rttMs = 0;
    float micPeak = 0;
    float outPeak = 0;
    float jitterMs = 0;
    std::uint64_t latePackets = 0;
    std::uint64_t concealedFrames = 0;
    std::optional<float> loopbackMs;
    std::uint32_t loopbackCount = 0;
    bool operator==(const EngineStats&) const = default;
};

struct IncomingSignal {
    std::uint64_t id = 0;
    bool isCall = false;
    std::uint32_t from = 0;
    std::string fromName;
    std::string fromRole;
    std::optional<std::string> party;
    std::uint32_t ageMs = 0;
    bool operator==(const IncomingSignal&) const = default;
};

struct JoinRequestState {
    std::uint64_t id = 0;
    std::string name;
    bool verified = false;
    std::uint32_t waitedSecs = 0;
    std::optional<std::string> photo;
    std::optional<std::string> color;
    bool operator==(const JoinRequestState&) const = default;
};

struct MoveNotice {
    std::uint64_t id = 0;
    std::string role;
    std::string byName;
    bool operator==(const MoveNotice&) const = default;
};

struct NaturalVoiceOption {
    std::string id;
    std::string name;
    std::string accent;
    bool operator==(const NaturalVoiceOption&) const = default;
};

struct OutgoingCall {
    std::string toName;
    OutgoingCallState state;
    bool operator==(const OutgoingCall&) const = default;
};

struct PartyState {
    std::string id;
    std::string name;
    std::string color;
    float level = 0;
    Ear ear = Ear::both;
    bool program = false;
    bool canTalk = false;
    std::optional<std::string> group;
    bool operator==(const PartyState&) const = default;
};

struct PrivateLineState {
    std::string party;
    std::uint32_t with = 0;
    std::string withName;
    bool operator==(const PrivateLineState&) const = default;
};

struct RoleState {
    std::string name;
    std::vector<std::string> listen;
    std::optional<std::vector<std::string>> talk;  // absent: any party
    bool operator==(const RoleState&) const = default;
};

struct StationState {
    std::uint32_t id = 0;
    std::string name;
    std::string role;
    bool isMe = false;
    bool feed = false;
    std::optional<std::uint16_t> camera;
    std::vector<std::string> talking;
    float level = 0;
    float meter = 0;
    bool guest = false;
    std::optional<std::string> photo;
    std::optional<std::string> color;
    bool operator==(const StationState&) const = default;
};

struct TallyInput {
    std::uint16_t id = 0;
    std::string name;
    bool program = false;
    bool preview = false;
    bool operator==(const TallyInput&) const = default;
};

struct TallyState {
    bool connected = false;
    std::vector<TallyInput> inputs;
    bool operator==(const TallyState&) const = default;
};

struct TextMessage {
    std::uint64_t id = 0;
    bool mine = false;
    std::uint32_t from = 0;
    std::string fromName;
    std::string fromRole;
    std::optional<std::string> party;
    std::optional<std::uint32_t> peer;
    std::string toName;
    std::string text;
    bool undelivered = false;
    std::uint32_t ageMs = 0;
    bool operator==(const TextMessage&) const = default;
};

struct EngineSnapshot {
    ConnectionStatus status;
    std::optional<std::uint32_t> stationId;
    std::vector<PartyState> parties;
    std::vector<StationState> stations;
    EngineStats stats;
    std::vector<std::string> log;
    std::vector<IncomingSignal> incoming;
    std::optional<OutgoingCall> outgoing;
    std::vector<PrivateLineState> privateLines;
    std::vector<RoleState> roles;
    TallyState tally;
    std::vector<CueState> cues;
    std::optional<std::uint16_t> myCamera;
    std::vector<TextMessage> messages;
    bool voxOpen = false;
    std::string network;
    bool remote = false;
    bool canManage = false;
    std::vector<JoinRequestState> joinRequests;
    std::optional<MoveNotice> moved;
    bool operator==(const EngineSnapshot&) const = default;
};

// Hashes consistent with equality; not stable across builds.
#define INTERCOM_ENGINE_HASHABLE(T) std::size_t hashValue(const T& value);
INTERCOM_ENGINE_HASHABLE(AnnouncementTone)
INTERCOM_ENGINE_HASHABLE(CueKind)
INTERCOM_ENGINE_HASHABLE(DenyKind)
INTERCOM_ENGINE_HASHABLE(Ear)
INTERCOM_ENGINE_HASHABLE(ConnectionStatus)
INTERCOM_ENGINE_HASHABLE(NaturalVoiceStatus)
INTERCOM_ENGINE_HASHABLE(OutgoingCallState)
INTERCOM_ENGINE_HASHABLE(SignalTarget)
INTERCOM_ENGINE_HASHABLE(CueState)
INTERCOM_ENGINE_HASHABLE(EngineStats)
INTERCOM_ENGINE_HASHABLE(IncomingSignal)
INTERCOM_ENGINE_HASHABLE(JoinRequestState)
INTERCOM_ENGINE_HASHABLE(MoveNotice)
INTERCOM_ENGINE_HASHABLE(NaturalVoiceOption)
INTERCOM_ENGINE_HASHABLE(OutgoingCall)
INTERCOM_ENGINE_HASHABLE(PartyState)
INTERCOM_ENGINE_HASHABLE(PrivateLineState)
INTERCOM_ENGINE_HASHABLE(RoleState)
INTERCOM_ENGINE_HASHABLE(StationState)
INTERCOM_ENGINE_HASHABLE(TallyInput)
INTERCOM_ENGINE_HASHABLE(TallyState)
INTERCOM_ENGINE_HASHABLE(TextMessage)
INTERCOM_ENGINE_HASHABLE(EngineSnapshot)
#undef INTERCOM_ENGINE_HASHABLE

}  // namespace intercom_engine

#define INTERCOM_ENGINE_STD_HASH(T)                                 \
    template <>                                                     \
    struct std::hash<intercom_engine::T> {                          \
        std::size_t operator()(const intercom_engine::T& v) const { \
            return intercom_engine::hashValue(v);                   \
        }                                                           \
    };
INTERCOM_ENGINE_STD_HASH(ConnectionStatus)
INTERCOM_ENGINE_STD_HASH(NaturalVoiceStatus)
INTERCOM_ENGINE_STD_HASH(OutgoingCallState)
INTERCOM_ENGINE_STD_HASH(SignalTarget)
INTERCOM_ENGINE_STD_HASH(CueState)
INTERCOM_ENGINE_STD_HASH(EngineStats)
INTERCOM_ENGINE_STD_HASH(IncomingSignal)
INTERCOM_ENGINE_STD_HASH(JoinRequestState)
INTERCOM_ENGINE_STD_HASH(MoveNotice)
INTERCOM_ENGINE_STD_HASH(NaturalVoiceOption)
INTERCOM_ENGINE_STD_HASH(OutgoingCall)
INTERCOM_ENGINE_STD_HASH(PartyState)
INTERCOM_ENGINE_STD_HASH(PrivateLineState)
INTERCOM_ENGINE_STD_HASH(RoleState)
INTERCOM_ENGINE_STD_HASH(StationState)
INTERCOM_ENGINE_STD_HASH(TallyInput)
INTERCOM_ENGINE_STD_HASH(TallyState)
INTERCOM_ENGINE_STD_HASH(TextMessage)
INTERCOM_ENGINE_STD_HASH(EngineSnapshot)
#undef INTERCOM_ENGINE_STD_HASH
