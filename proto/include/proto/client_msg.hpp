/*
 * Models each signalling message as a plain record and gathers the records in one variant, so a
 * message holds exactly one kind at a time. Code builds a message by converting a record to
 * ClientMsg, turns it into JSON text and back with to_json and from_json, and asks for a
 * particular kind with get_if. Equality is defaulted throughout, which lets a message that was
 * read back be compared with the one that was written.
 */
#pragma once

// The messages a station sends to the media server over its signalling WebSocket.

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

// The kinds of ClientMsg, each a record of its own (reached as ClientMsg::<Kind>).
namespace client_msg {

struct Join {
    std::uint32_t version = 0;
    std::string name;
    std::string role;
    // Being optional keeps an absent token apart from an empty one; guest_id and resume work the
    // same way.
    std::optional<std::string> token;
    std::optional<std::string> guest_id;
    bool feed = false;
    std::optional<std::string> resume;
    bool keep_media = false;
    bool operator==(const Join&) const = default;
};
struct Offer {
    std::string sdp;
    std::string send_mid;
    std::vector<std::string> slot_mids;
    bool operator==(const Offer&) const = default;
};
struct Keys {
    std::vector<std::string> talk;
    std::vector<std::string> listen;
    bool operator==(const Keys&) const = default;
};
struct Ping {
    std::uint64_t t = 0;
    bool operator==(const Ping&) const = default;
};
struct Signal {
    SignalKind kind = SignalKind::Ping;
    Target to;
    bool operator==(const Signal&) const = default;
};
// Has the same shape as AnswerCall and DeclineCall, yet must stay a type of its own: the variant
// tells messages apart by type alone.
struct CancelCall {
    std::uint64_t call = 0;
    bool operator==(const CancelCall&) const = default;
};
struct AnswerCall {
    std::uint64_t call = 0;
    bool operator==(const AnswerCall&) const = default;
};
struct DeclineCall {
    std::uint64_t call = 0;
    bool operator==(const DeclineCall&) const = default;
};
struct HangUp {
    std::string party;
    bool operator==(const HangUp&) const = default;
};
// The report's keys stand beside the message tag.
struct Report : StationReport {
    // The defaulted comparison includes the StationReport base, so the inherited fields count
    // although none are declared here.
    bool operator==(const Report&) const = default;
};
struct Camera {
    std::optional<std::uint16_t> number;
    bool operator==(const Camera&) const = default;
};
struct Cue {
    std::string party;
    // The qualifier is needed because inside this struct plain `Cue` names the struct itself and
    // not the enum in proto.
    proto::Cue cue = proto::Cue::Standby;
    bool operator==(const Cue&) const = default;
};
struct Text {
    Target to;
    std::string text;
    bool operator==(const Text&) const = default;
};
struct Approve {
    std::uint64_t request = 0;
    std::string role;
    bool operator==(const Approve&) const = default;
};
struct DeclineRequest {
    std::uint64_t request = 0;
    bool operator==(const DeclineRequest&) const = default;
};
struct Remove {
    StationId station = 0;
    bool operator==(const Remove&) const = default;
};
struct Move {
    StationId station = 0;
    std::string role;
    bool operator==(const Move&) const = default;
};

}  // namespace client_msg

// The aliases let callers write ClientMsg::Join without naming the inner namespace. A new kind
// needs its record, an alias and a place in the variant.
struct ClientMsg {
    using Join = client_msg::Join;
    using Offer = client_msg::Offer;
    using Keys = client_msg::Keys;
    using Ping = client_msg::Ping;
    using Signal = client_msg::Signal;
    using CancelCall = client_msg::CancelCall;
    using AnswerCall = client_msg::AnswerCall;
    using DeclineCall = client_msg::DeclineCall;
    using HangUp = client_msg::HangUp;
    using Report = client_msg::Report;
    using Camera = client_msg::Camera;
    using Cue = client_msg::Cue;
    using Text = client_msg::Text;
    using Approve = client_msg::Approve;
    using DeclineRequest = client_msg::DeclineRequest;
    using Remove = client_msg::Remove;
    using Move = client_msg::Move;

    using Value =
        std::variant<Join, Offer, Keys, Ping, Signal, CancelCall, AnswerCall, DeclineCall, HangUp,
                     Report, Camera, Cue, Text, Approve, DeclineRequest, Remove, Move>;
    Value value;

    // A default message holds the variant's first alternative, a Join with version 0, so there is
    // no empty state to test for.
    ClientMsg() = default;
    // Converts implicitly from whatever the variant accepts. ClientMsg itself is excluded so that
    // copying a non-const message picks the copy constructor and not this template.
    template <class V>
    requires std::is_constructible_v<Value, V&&> &&
        (!std::is_same_v<std::remove_cvref_t<V>, ClientMsg>)ClientMsg(V&& v)
        : value(std::forward<V>(v)) {}

    template <class V>
    const V* get_if() const {
        // Gives nullptr when another kind is held. The pointer refers into this message, so it
        // must not outlive it or be used after `value` changes kind.
        return std::get_if<V>(&value);
    }

    // The compact JSON text of the message.
    std::string to_json() const;
    // Reads exactly one client message from the whole text.
    static Result<ClientMsg> from_json(std::string_view text);

    // Messages are equal only if they hold the same kind with equal fields: AnswerCall and
    // CancelCall for call 5 differ.
    bool operator==(const ClientMsg&) const = default;
};

}  // namespace proto
