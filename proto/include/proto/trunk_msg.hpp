/*
 * Models the traffic between media server and relay as plain structs held in TrunkMsg, a variant
 * with one kind at a time. Kinds convert to TrunkMsg and leave as text through to_json; from_json
 * yields a message or a reading error, and get_if then picks out the kind. Open, Data and Close
 * each carry a stream number, so one trunk can serve several streams.
 */
#pragma once

// The messages on the trunk between a media server and the relay.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "proto/result.hpp"

namespace proto {

// The kinds of TrunkMsg, each a record of its own (reached as TrunkMsg::<Kind>).
namespace trunk_msg {

struct Hello {
    std::uint32_t version = 0;
    std::string server_id;
    // Independent of `token`: the struct itself admits both, either or neither.
    std::optional<std::string> secret;
    std::optional<std::string> token;
    bool operator==(const Hello&) const = default;
};
struct Welcome {
    std::string media;
    std::string udp_key;
    bool operator==(const Welcome&) const = default;
};
struct Refused {
    std::string message;
    bool operator==(const Refused&) const = default;
};
// Has no fields, so the kind is the whole message and any two compare equal.
struct UdpReady {
    bool operator==(const UdpReady&) const = default;
};
struct Open {
    std::uint64_t stream = 0;
    bool operator==(const Open&) const = default;
};
struct Data {
    std::uint64_t stream = 0;
    std::string text;
    bool operator==(const Data&) const = default;
};
struct Close {
    std::uint64_t stream = 0;
    bool operator==(const Close&) const = default;
};
struct Ice {
    std::string ufrag;
    bool operator==(const Ice&) const = default;
};
struct IceGone {
    std::string ufrag;
    bool operator==(const IceGone&) const = default;
};

}  // namespace trunk_msg

struct TrunkMsg {
    using Hello = trunk_msg::Hello;
    using Welcome = trunk_msg::Welcome;
    using Refused = trunk_msg::Refused;
    using UdpReady = trunk_msg::UdpReady;
    using Open = trunk_msg::Open;
    using Data = trunk_msg::Data;
    using Close = trunk_msg::Close;
    using Ice = trunk_msg::Ice;
    using IceGone = trunk_msg::IceGone;

    using Value = std::variant<Hello, Welcome, Refused, UdpReady, Open, Data, Close, Ice, IceGone>;
    // A default TrunkMsg holds a Hello with version 0, not an empty state.
    Value value;

    TrunkMsg() = default;
    // Lets a kind convert without a cast, while copies and moves of TrunkMsg keep to the ordinary
    // constructors.
    template <class V>
    requires std::is_constructible_v<Value, V&&> &&
        (!std::is_same_v<std::remove_cvref_t<V>, TrunkMsg>)TrunkMsg(V&& v)
        : value(std::forward<V>(v)) {}

    // Null if another kind is held; otherwise a pointer into this message, valid no longer than
    // the message.
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&value);
    }

    std::string to_json() const;
    static Result<TrunkMsg> from_json(std::string_view text);

    bool operator==(const TrunkMsg&) const = default;
};

}  // namespace proto
