/*
 * Gives each message a server sends to a station its own plain struct, and wraps them all in
 * ServerMsg, a variant that holds one of them at a time. A sender fills in a kind, lets it convert
 * to ServerMsg and calls to_json. A receiver calls from_json, looks at the Result for an error
 * first, and then asks get_if for the kinds it handles. The structs hold only data and
 * field-by-field equality, and share the record types of records.hpp.
 */
#pragma once

// The messages the media server sends to a station over the signalling WebSocket.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "proto/records.hpp"
#include "proto/result.hpp"

namespace proto {

// The kinds of ServerMsg, each a record of its own (reached as ServerMsg::<Kind>).
namespace server_msg {

struct Welcome {
    StationId station_id = 0;
    std::vector<Party> parties;
    std::vector<RolePreset> roles;
    std::optional<std::string> role;
    std::optional<std::string> session;
    bool resumed = false;
    bool media_kept = false;
    bool can_manage = false;
    bool operator==(const Welcome&) const = default;
};
struct Answer {
    std::string sdp;
    bool operator==(const Answer&) const = default;
};
struct Roster {
    std::vector<StationInfo> stations;
    bool operator==(const Roster&) const = default;
};
struct Parties {
    std::vector<Party> parties;
    std::vector<RolePreset> roles;
    std::optional<bool> can_manage;  // absent: the right stays as it was
    bool operator==(const Parties&) const = default;
};
struct Cue {
    StationId from = 0;
    std::string from_name;
    std::string party;
    // The proto:: prefix is needed: inside this struct the bare name Cue means the message itself,
    // not the enumeration.
    proto::Cue cue = proto::Cue::Standby;
    bool operator==(const Cue&) const = default;
};
struct Tally {
    bool connected = false;
    std::vector<TallySource> sources;
    bool operator==(const Tally&) const = default;
};
struct Slot {
    std::uint8_t slot = 0;
    std::optional<StationId> station;
    std::vector<std::string> parties;
    bool operator==(const Slot&) const = default;
};
struct Pong {
    std::uint64_t t = 0;
    bool operator==(const Pong&) const = default;
};
// Inside this namespace the name hides proto::Error, the reading error. A failed from_json still
// carries proto::Error, because Result names that type in its own definition.
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};
struct Denied {
    std::string message;
    std::optional<DenyReason> reason;
    bool operator==(const Denied&) const = default;
};
struct Waiting {
    std::uint64_t request = 0;
    bool operator==(const Waiting&) const = default;
};
struct Moved {
    std::string role;
    std::string by;
    std::vector<Party> parties;
    std::vector<RolePreset> roles;
    // A plain bool, so unlike Parties this message cannot leave the right unstated.
    bool can_manage = false;
    bool operator==(const Moved&) const = default;
};
struct Requests {
    std::vector<JoinRequest> requests;
    bool operator==(const Requests&) const = default;
};
struct Signal {
    std::uint64_t id = 0;
    SignalKind kind = SignalKind::Ping;
    StationId from = 0;
    std::string from_name;
    std::string from_role;
    std::optional<std::string> party;
    bool operator==(const Signal&) const = default;
};
struct CallStarted {
    std::uint64_t id = 0;
    std::string to_name;
    bool operator==(const CallStarted&) const = default;
};
struct CallEnded {
    std::uint64_t id = 0;
    // Left at its default this says Answered by station 0, the first alternative of CallEndReason,
    // so set it for every other ending.
    CallEndReason reason;
    bool operator==(const CallEnded&) const = default;
};
struct PrivateLine {
    proto::Party party;
    StationId with = 0;
    std::string with_name;
    bool operator==(const PrivateLine&) const = default;
};
struct PrivateLineClosed {
    std::string party;
    bool operator==(const PrivateLineClosed&) const = default;
};
struct Text {
    StationId from = 0;
    std::string from_name;
    std::string from_role;
    std::optional<std::string> party;
    std::string text;
    bool operator==(const Text&) const = default;
};

}  // namespace server_msg

struct ServerMsg {
    using Welcome = server_msg::Welcome;
    using Answer = server_msg::Answer;
    using Roster = server_msg::Roster;
    using Parties = server_msg::Parties;
    using Cue = server_msg::Cue;
    using Tally = server_msg::Tally;
    using Slot = server_msg::Slot;
    using Pong = server_msg::Pong;
    using Error = server_msg::Error;
    using Denied = server_msg::Denied;
    using Waiting = server_msg::Waiting;
    using Moved = server_msg::Moved;
    using Requests = server_msg::Requests;
    using Signal = server_msg::Signal;
    using CallStarted = server_msg::CallStarted;
    using CallEnded = server_msg::CallEnded;
    using PrivateLine = server_msg::PrivateLine;
    using PrivateLineClosed = server_msg::PrivateLineClosed;
    using Text = server_msg::Text;

    using Value = std::variant<Welcome, Answer, Roster, Parties, Cue, Tally, Slot, Pong, Error,
                               Denied, Waiting, Moved, Requests, Signal, CallStarted, CallEnded,
                               PrivateLine, PrivateLineClosed, Text>;
    // Starts as an empty Welcome, the first alternative; reordering the list in Value would change
    // that default.
    Value value;

    ServerMsg() = default;
    // Not explicit, so a kind converts by itself: a function that returns ServerMsg can return
    // ServerMsg::Pong{7}. ServerMsg itself is excluded so that copies and moves go to the ordinary
    // constructors instead of this template.
    template <class V>
    requires std::is_constructible_v<Value, V&&> &&
        (!std::is_same_v<std::remove_cvref_t<V>, ServerMsg>)ServerMsg(V&& v)
        : value(std::forward<V>(v)) {}

    // Null when another kind is held. The pointer leads into this message, so it must not outlive
    // the message or a change of `value`.
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&value);
    }

    std::string to_json() const;
    static Result<ServerMsg> from_json(std::string_view text);

    // Two messages are equal only when they hold the same kind and that kind's fields are equal.
    bool operator==(const ServerMsg&) const = default;
};

}  // namespace proto
