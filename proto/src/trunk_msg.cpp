/*
 * Describes the TrunkMsg messages as compile-time tables and converts them to and from JSON with
 * the shared schema templates. A family entry sets the tag key, each message type lists its tag
 * and fields, and to_json and from_json select these tables by passing TrunkMsg as the type. The
 * tables must precede both functions, so that the specializations are declared before they are
 * needed.
 */
#include "proto/trunk_msg.hpp"

#include "schema.hpp"

namespace proto {
namespace schema {

using T = TrunkMsg;

template <>
struct TaggedSchema<TrunkMsg> {
    static constexpr std::string_view family = "TrunkMsg";
    // The tag key is "t" here, not "type" as in ServerMsg, so a hello message is marked by "t"
    // holding "hello". No field below may be keyed "t".
    static constexpr std::string_view tag_key = "t";
    static constexpr bool int_tags = false;
};

template <>
struct VariantSchema<T::Hello> {
    static constexpr std::string_view tag = "hello";
    static constexpr std::string_view array_name = "struct variant TrunkMsg::Hello";
    // Both secret and token may be missing on reading and are skipped when empty on writing, so a
    // hello can carry either, both or neither. The table does not enforce a choice; version and
    // server_id have no such leniency.
    static constexpr auto fields = std::tuple{
        field("version", &T::Hello::version),
        field("server_id", &T::Hello::server_id),
        field("secret", &T::Hello::secret, Missing::Default, Emit::SkipEmpty),
        field("token", &T::Hello::token, Missing::Default, Emit::SkipEmpty),
    };
};

// Shares the tag "welcome" with ServerMsg::Welcome without conflict, because the two are distinct
// C++ types in separate families.
template <>
struct VariantSchema<T::Welcome> {
    static constexpr std::string_view tag = "welcome";
    static constexpr std::string_view array_name = "struct variant TrunkMsg::Welcome";
    static constexpr auto fields =
        std::tuple{field("media", &T::Welcome::media), field("udp_key", &T::Welcome::udp_key)};
};

template <>
struct VariantSchema<T::Refused> {
    static constexpr std::string_view tag = "refused";
    static constexpr std::string_view array_name = "struct variant TrunkMsg::Refused";
    static constexpr auto fields = std::tuple{field("message", &T::Refused::message)};
};

template <>
struct VariantSchema<T::UdpReady> {
    static constexpr std::string_view tag = "udp_ready";
    static constexpr std::string_view array_name = "unit variant TrunkMsg::UdpReady";
    // The empty tuple means the message has no payload: its tag is the whole content. That is also
    // why its label says "unit variant" where the others say "struct variant".
    static constexpr auto fields = std::tuple{};
};

template <>
struct VariantSchema<T::Open> {
    static constexpr std::string_view tag = "open";
    static constexpr std::string_view array_name = "struct variant TrunkMsg::Open";
    static constexpr auto fields = std::tuple{field("stream", &T::Open::stream)};
};

template <>
struct VariantSchema<T::Data> {
    static constexpr std::string_view tag = "data";
    static constexpr std::string_view array_name = "struct variant TrunkMsg::Data";
    // The stream key also appears in Open and Close, so the three messages can refer to the same
    // stream.
    static constexpr auto fields =
        std::tuple{field("stream", &T::Data::stream), field("text", &T::Data::text)};
};

template <>
struct VariantSchema<T::Close> {
    static constexpr std::string_view tag = "close";
    static constexpr std::string_view array_name = "struct variant TrunkMsg::Close";
    static constexpr auto fields = std::tuple{field("stream", &T::Close::stream)};
};

template <>
struct VariantSchema<T::Ice> {
    static constexpr std::string_view tag = "ice";
    static constexpr std::string_view array_name = "struct variant TrunkMsg::Ice";
    static constexpr auto fields = std::tuple{field("ufrag", &T::Ice::ufrag)};
};

template <>
struct VariantSchema<T::IceGone> {
    static constexpr std::string_view tag = "ice_gone";
    static constexpr std::string_view array_name = "struct variant TrunkMsg::IceGone";
    // Uses the same ufrag key as Ice; only the tag, "ice_gone" against "ice", tells the two apart.
    static constexpr auto fields = std::tuple{field("ufrag", &T::IceGone::ufrag)};
};

}  // namespace schema

std::string TrunkMsg::to_json() const {
    return schema::write_message(*this);
}

// As with ServerMsg, the text must outlive the call, and the Result must be checked before its
// message is used.
Result<TrunkMsg> TrunkMsg::from_json(std::string_view text) {
    return schema::read_message<TrunkMsg>(text);
}

}  // namespace proto
