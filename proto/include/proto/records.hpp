#pragma once

// The records and enumerations that several protocol messages share, and the
// rules that both ends of the protocol use to judge roles, parties and faces.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace proto {

using StationId = std::uint32_t;

// The two kinds of Target (reached as Target::Station and Target::Party).
namespace target {
struct Station {
    StationId id = 0;
    bool operator==(const Station&) const = default;
};
struct Party {
    std::string id;
    bool operator==(const Party&) const = default;
};
}  // namespace target

// Whom a signal or a typed text is for.
struct Target {
    using Station = target::Station;
    using Party = target::Party;
    std::variant<Station, Party> value;

    Target() = default;
    Target(Station s) : value(std::move(s)) {}
    Target(Party p) : value(std::move(p)) {}
    static Target station(StationId id) { return Station{id}; }
    static Target party(std::string id) { return Party{std::move(id)}; }

    bool operator==(const Target&) const = default;
};

enum class SignalKind : std::uint8_t { Ping, Call };

// The kinds of CallEndReason (reached as CallEndReason::Answered, ...).
namespace call_end {
struct Answered {
    StationId by = 0;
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
}  // namespace call_end

// Why a call ended.
struct CallEndReason {
    using Answered = call_end::Answered;
    using Declined = call_end::Declined;
    using Cancelled = call_end::Cancelled;
    using NoAnswer = call_end::NoAnswer;
    using Unavailable = call_end::Unavailable;
    std::variant<Answered, Declined, Cancelled, NoAnswer, Unavailable> value;

    CallEndReason() = default;
    template <class V>
    requires std::is_constructible_v<decltype(value), V&&> &&
        (!std::is_same_v<std::remove_cvref_t<V>, CallEndReason>)CallEndReason(V&& v)
        : value(std::forward<V>(v)) {}

    bool operator==(const CallEndReason&) const = default;
};

enum class Cue : std::uint8_t { Standby, Ready, Go, Clear };

enum class DenyReason : std::uint8_t { SignIn, Declined, NoAnswer, Removed };

// One of the show's parties (a talk channel).
struct Party {
    std::string id;
    std::string name;
    std::string color;
    bool program = false;
    std::optional<std::string> group;

    bool operator==(const Party&) const = default;
};

// The picture and colour by which a signed-in person is shown.
struct Face {
    std::optional<std::string> photo;
    std::optional<std::string> color;

    // Keeps only a well-formed photo address and avatar colour; each field is
    // judged on its own and is either kept unchanged or dropped.
    Face checked() &&;
    Face checked() const& { return Face(*this).checked(); }

    bool operator==(const Face&) const = default;
};

// One station in the roster.
struct StationInfo {
    StationId id = 0;
    std::string name;
    std::string role;
    std::vector<std::string> talking;
    bool feed = false;
    std::optional<std::uint16_t> camera;
    bool remote = false;
    bool guest = false;
    Face face;

    bool operator==(const StationInfo&) const = default;
};

// A person waiting for a director to let them in.
struct JoinRequest {
    std::uint64_t id = 0;
    std::string name;
    bool verified = false;
    std::uint64_t asked_secs = 0;
    std::string role;
    Face face;

    bool operator==(const JoinRequest&) const = default;
};

// One of the show's roles, with the parties it hears and may talk on.
struct RolePreset {
    std::string name;
    std::vector<std::string> listen;
    std::optional<std::vector<std::string>> talk;    // absent: any party; empty: none
    std::optional<std::vector<std::string>> groups;  // absent: every group
    std::vector<std::string> positions;
    bool local_only = false;
    std::optional<bool> manages;  // absent: decided by the role's name

    bool may_talk(std::string_view party_id) const;
    bool can_manage() const;
    bool sees_group(std::optional<std::string_view> group) const;

    bool operator==(const RolePreset&) const = default;
};

// One input of the video switcher, with its tally.
struct TallySource {
    std::uint16_t id = 0;
    std::string name;
    bool program = false;
    bool preview = false;

    bool operator==(const TallySource&) const = default;
};

// A station's periodic statistics.
struct StationReport {
    float rtt_ms = 0;
    float jitter_ms = 0;
    std::string route;

    bool operator==(const StationReport&) const = default;
};

// The first preset whose name equals the role name (trimmed of Unicode white
// space) ignoring ASCII case, or null. The pointer points into `presets`.
const RolePreset* preset_for(std::span<const RolePreset> presets, std::string_view role);

// The parties a role listens to: every program party and every party the
// preset's listen list names exactly, in party order; all parties without a preset.
std::vector<std::string> listen_parties(std::span<const Party> parties, const RolePreset* preset);

// True for the party of a private line: its id begins with "pl-".
bool is_private(std::string_view party_id);

// Texts compare equal byte for byte after folding A-Z to a-z and nothing else.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace proto
