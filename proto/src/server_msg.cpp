/*
 * Maps ServerMsg messages to and from JSON through compile-time tables instead of hand-written
 * parsing. One TaggedSchema specialization describes the family, and a VariantSchema
 * specialization for each message type pairs a tag string with a tuple of fields, each tying a
 * JSON key to a member pointer. The two functions at the end pass the work to the shared
 * write_message and read_message templates, which are given ServerMsg as their type. Writing and
 * reading use the same tables, so an edited key changes both directions at once. The
 * specializations must stay above those functions, because C++ requires an explicit specialization
 * to be declared before any use that would instantiate the template implicitly.
 */
#include "proto/server_msg.hpp"

#include "record_schemas.hpp"

namespace proto {
namespace schema {

using S = ServerMsg;

template <>
struct TaggedSchema<ServerMsg> {
    static constexpr std::string_view family = "ServerMsg";
    // No field listed for this family uses the key "type", so the tag cannot be confused with
    // payload data. A new field must keep clear of it too.
    static constexpr std::string_view tag_key = "type";
    // Goes with the string tags below, such as "welcome" and "pong"; the tags in this family are
    // names, not numbers.
    static constexpr bool int_tags = false;
};

template <>
struct VariantSchema<S::Welcome> {
    // Tags must stay distinct within the family, since the tag is what tells one message type from
    // another.
    static constexpr std::string_view tag = "welcome";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Welcome";
    // A tuple is needed because the member pointers have different types, which an array could not
    // hold. The JSON keys are separate literals: renaming a C++ member means updating its pointer
    // here, while the key sent to peers stays the same. Each Emit::SkipEmpty is paired with
    // Missing::Default, so a key left out when its value is empty is also accepted as missing on
    // reading. Dropping only the Default half would break that round trip. The fields roles,
    // resumed and media_kept have no SkipEmpty.
    static constexpr auto fields = std::tuple{
        field("station_id", &S::Welcome::station_id),
        field("parties", &S::Welcome::parties),
        field("roles", &S::Welcome::roles, Missing::Default),
        field("role", &S::Welcome::role, Missing::Default, Emit::SkipEmpty),
        field("session", &S::Welcome::session, Missing::Default, Emit::SkipEmpty),
        field("resumed", &S::Welcome::resumed, Missing::Default),
        field("media_kept", &S::Welcome::media_kept, Missing::Default),
        field("can_manage", &S::Welcome::can_manage, Missing::Default, Emit::SkipEmpty),
    };
};

template <>
struct VariantSchema<S::Answer> {
    static constexpr std::string_view tag = "answer";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Answer";
    static constexpr auto fields = std::tuple{field("sdp", &S::Answer::sdp)};
};

template <>
struct VariantSchema<S::Roster> {
    static constexpr std::string_view tag = "roster";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Roster";
    static constexpr auto fields = std::tuple{field("stations", &S::Roster::stations)};
};

template <>
struct VariantSchema<S::Parties> {
    static constexpr std::string_view tag = "parties";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Parties";
    // The three keys carry the same policies as in Welcome: parties has none, roles may be
    // missing, and can_manage may be missing and is also skipped when empty. Keep the messages in
    // step when changing one.
    static constexpr auto fields = std::tuple{
        field("parties", &S::Parties::parties),
        field("roles", &S::Parties::roles, Missing::Default),
        field("can_manage", &S::Parties::can_manage, Missing::Default, Emit::SkipEmpty),
    };
};

template <>
struct VariantSchema<S::Cue> {
    static constexpr std::string_view tag = "cue";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Cue";
    // All four fields use the default policy of field(), party included, unlike the party key in
    // Signal and Text, which is marked Missing::Absent.
    static constexpr auto fields = std::tuple{
        field("from", &S::Cue::from),
        field("from_name", &S::Cue::from_name),
        field("party", &S::Cue::party),
        field("cue", &S::Cue::cue),
    };
};

template <>
struct VariantSchema<S::Tally> {
    static constexpr std::string_view tag = "tally";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Tally";
    static constexpr auto fields =
        std::tuple{field("connected", &S::Tally::connected), field("sources", &S::Tally::sources)};
};

template <>
struct VariantSchema<S::Slot> {
    static constexpr std::string_view tag = "slot";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Slot";
    // Only station is marked Missing::Absent, a policy separate from Missing::Default, so a slot
    // message can lack a station while slot and parties keep the stricter default treatment.
    static constexpr auto fields = std::tuple{
        field("slot", &S::Slot::slot),
        field("station", &S::Slot::station, Missing::Absent),
        field("parties", &S::Slot::parties),
    };
};

template <>
struct VariantSchema<S::Pong> {
    static constexpr std::string_view tag = "pong";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Pong";
    // The payload key "t" does not clash with the tag, because this family keeps its tag under
    // "type".
    static constexpr auto fields = std::tuple{field("t", &S::Pong::t)};
};

template <>
struct VariantSchema<S::Error> {
    static constexpr std::string_view tag = "error";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Error";
    static constexpr auto fields = std::tuple{field("message", &S::Error::message)};
};

template <>
struct VariantSchema<S::Denied> {
    static constexpr std::string_view tag = "denied";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Denied";
    // Here reason is optional in both directions, so a denial with an empty reason carries just
    // its message. CallEnded has a key of the same name without that leniency.
    static constexpr auto fields = std::tuple{
        field("message", &S::Denied::message),
        field("reason", &S::Denied::reason, Missing::Default, Emit::SkipEmpty),
    };
};

template <>
struct VariantSchema<S::Waiting> {
    static constexpr std::string_view tag = "waiting";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Waiting";
    static constexpr auto fields = std::tuple{field("request", &S::Waiting::request)};
};

template <>
struct VariantSchema<S::Moved> {
    static constexpr std::string_view tag = "moved";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Moved";
    // Unlike in Welcome, role has no policy arguments here, so an empty role is not skipped on
    // writing. The parties, roles and can_manage entries match those in Welcome.
    static constexpr auto fields = std::tuple{
        field("role", &S::Moved::role),
        field("by", &S::Moved::by),
        field("parties", &S::Moved::parties),
        field("roles", &S::Moved::roles, Missing::Default),
        field("can_manage", &S::Moved::can_manage, Missing::Default, Emit::SkipEmpty),
    };
};

template <>
struct VariantSchema<S::Requests> {
    static constexpr std::string_view tag = "requests";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Requests";
    static constexpr auto fields = std::tuple{field("requests", &S::Requests::requests)};
};

template <>
struct VariantSchema<S::Signal> {
    static constexpr std::string_view tag = "signal";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Signal";
    // The party key is the one marked Missing::Absent; the id, kind and three sender fields use
    // the default policy.
    static constexpr auto fields = std::tuple{
        field("id", &S::Signal::id),
        field("kind", &S::Signal::kind),
        field("from", &S::Signal::from),
        field("from_name", &S::Signal::from_name),
        field("from_role", &S::Signal::from_role),
        field("party", &S::Signal::party, Missing::Absent),
    };
};

template <>
struct VariantSchema<S::CallStarted> {
    static constexpr std::string_view tag = "call_started";
    static constexpr std::string_view array_name = "struct variant ServerMsg::CallStarted";
    static constexpr auto fields =
        std::tuple{field("id", &S::CallStarted::id), field("to_name", &S::CallStarted::to_name)};
};

template <>
struct VariantSchema<S::CallEnded> {
    static constexpr std::string_view tag = "call_ended";
    static constexpr std::string_view array_name = "struct variant ServerMsg::CallEnded";
    // The reason key has no SkipEmpty, so it is not dropped when empty, as it would be in Denied.
    static constexpr auto fields =
        std::tuple{field("id", &S::CallEnded::id), field("reason", &S::CallEnded::reason)};
};

template <>
struct VariantSchema<S::PrivateLine> {
    static constexpr std::string_view tag = "private_line";
    static constexpr std::string_view array_name = "struct variant ServerMsg::PrivateLine";
    static constexpr auto fields = std::tuple{
        field("party", &S::PrivateLine::party),
        field("with", &S::PrivateLine::with),
        field("with_name", &S::PrivateLine::with_name),
    };
};

template <>
struct VariantSchema<S::PrivateLineClosed> {
    static constexpr std::string_view tag = "private_line_closed";
    static constexpr std::string_view array_name = "struct variant ServerMsg::PrivateLineClosed";
    static constexpr auto fields = std::tuple{field("party", &S::PrivateLineClosed::party)};
};

template <>
struct VariantSchema<S::Text> {
    static constexpr std::string_view tag = "text";
    static constexpr std::string_view array_name = "struct variant ServerMsg::Text";
    // Same sender keys as Signal, and party again is Missing::Absent, so a text can come without
    // one.
    static constexpr auto fields = std::tuple{
        field("from", &S::Text::from),           field("from_name", &S::Text::from_name),
        field("from_role", &S::Text::from_role), field("party", &S::Text::party, Missing::Absent),
        field("text", &S::Text::text),
    };
};

}  // namespace schema

// Defined here rather than in the header so that the tables above are visible when the template is
// instantiated.
std::string ServerMsg::to_json() const {
    return schema::write_message(*this);
}

// The view only borrows the caller's characters, so the buffer must stay alive for the whole call.
// The outcome comes back as a Result, which has to be checked before the message is used.
Result<ServerMsg> ServerMsg::from_json(std::string_view text) {
    return schema::read_message<ServerMsg>(text);
}

}  // namespace proto
