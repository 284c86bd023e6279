/*
 * Maps each kind of ClientMsg to its JSON form by tables instead of code: a tag that names the
 * kind, and a list that ties each key to a struct member. The two functions at the end only pass
 * the message to the shared templates write_message and read_message, which work from these
 * tables. The specializations stand ahead of those functions because C++ wants them declared
 * before the first use that would instantiate them. A new kind therefore needs its own
 * VariantSchema here, above to_json.
 */
#include "proto/client_msg.hpp"

#include "record_schemas.hpp"

namespace proto {
namespace schema {

using C = ClientMsg;

template <>
struct TaggedSchema<ClientMsg> {
    static constexpr std::string_view family = "ClientMsg";
    // The key that carries the kind's tag. No field of a kind may use the same key, since a kind's
    // keys stand beside the tag in one object.
    static constexpr std::string_view tag_key = "type";
    static constexpr bool int_tags = false;
};

// Keys are spelled out as text, apart from the member pointers, so renaming a member leaves the
// wire format alone while editing a string changes it for every peer. The extra arguments are set
// field by field: `feed` has a rule for a missing key but none for skipping on output, whereas
// `guest_id`, `resume` and `keep_media` have both.
template <>
struct VariantSchema<C::Join> {
    static constexpr std::string_view tag = "join";
    static constexpr std::string_view array_name = "struct variant ClientMsg::Join";
    static constexpr auto fields = std::tuple{
        field("version", &C::Join::version),
        field("name", &C::Join::name),
        field("role", &C::Join::role),
        field("token", &C::Join::token, Missing::Absent),
        field("guest_id", &C::Join::guest_id, Missing::Default, Emit::SkipEmpty),
        field("feed", &C::Join::feed, Missing::Default),
        field("resume", &C::Join::resume, Missing::Default, Emit::SkipEmpty),
        field("keep_media", &C::Join::keep_media, Missing::Default, Emit::SkipEmpty),
    };
};

template <>
struct VariantSchema<C::Offer> {
    static constexpr std::string_view tag = "offer";
    static constexpr std::string_view array_name = "struct variant ClientMsg::Offer";
    static constexpr auto fields = std::tuple{
        field("sdp", &C::Offer::sdp),
        field("send_mid", &C::Offer::send_mid),
        field("slot_mids", &C::Offer::slot_mids),
    };
};

template <>
struct VariantSchema<C::Keys> {
    static constexpr std::string_view tag = "keys";
    static constexpr std::string_view array_name = "struct variant ClientMsg::Keys";
    static constexpr auto fields =
        std::tuple{field("talk", &C::Keys::talk), field("listen", &C::Keys::listen)};
};

// A message kind of its own, not the Ping of SignalKind; its one key is `t`.
template <>
struct VariantSchema<C::Ping> {
    static constexpr std::string_view tag = "ping";
    static constexpr std::string_view array_name = "struct variant ClientMsg::Ping";
    static constexpr auto fields = std::tuple{field("t", &C::Ping::t)};
};

template <>
struct VariantSchema<C::Signal> {
    static constexpr std::string_view tag = "signal";
    static constexpr std::string_view array_name = "struct variant ClientMsg::Signal";
    static constexpr auto fields =
        std::tuple{field("kind", &C::Signal::kind), field("to", &C::Signal::to)};
};

// CancelCall, AnswerCall and DeclineCall have the same single key `call`, so the tag alone tells
// them apart on the wire.
template <>
struct VariantSchema<C::CancelCall> {
    static constexpr std::string_view tag = "cancel_call";
    static constexpr std::string_view array_name = "struct variant ClientMsg::CancelCall";
    static constexpr auto fields = std::tuple{field("call", &C::CancelCall::call)};
};

template <>
struct VariantSchema<C::AnswerCall> {
    static constexpr std::string_view tag = "answer_call";
    static constexpr std::string_view array_name = "struct variant ClientMsg::AnswerCall";
    static constexpr auto fields = std::tuple{field("call", &C::AnswerCall::call)};
};

template <>
struct VariantSchema<C::DeclineCall> {
    static constexpr std::string_view tag = "decline_call";
    static constexpr std::string_view array_name = "struct variant ClientMsg::DeclineCall";
    static constexpr auto fields = std::tuple{field("call", &C::DeclineCall::call)};
};

// Names a `party`, not a `call` as the three kinds above do.
template <>
struct VariantSchema<C::HangUp> {
    static constexpr std::string_view tag = "hang_up";
    static constexpr std::string_view array_name = "struct variant ClientMsg::HangUp";
    static constexpr auto fields = std::tuple{field("party", &C::HangUp::party)};
};

// The report carries one StationReport whose keys stand beside the tag; its
// array form is named after the record.
template <>
struct VariantSchema<C::Report> {
    static constexpr std::string_view tag = "report";
    static constexpr std::string_view array_name = "struct StationReport";
    // Taken from the record's own schema, so a field added to StationReport there shows up in this
    // message with no edit here, and the two forms cannot drift apart.
    static constexpr auto fields = RecordSchema<StationReport>::fields;
};

template <>
struct VariantSchema<C::Camera> {
    static constexpr std::string_view tag = "camera";
    static constexpr std::string_view array_name = "struct variant ClientMsg::Camera";
    // Marked Missing::Absent like the token of Join, in contrast to the keys that are listed
    // without a rule.
    static constexpr auto fields = std::tuple{field("number", &C::Camera::number, Missing::Absent)};
};

template <>
struct VariantSchema<C::Cue> {
    static constexpr std::string_view tag = "cue";
    static constexpr std::string_view array_name = "struct variant ClientMsg::Cue";
    static constexpr auto fields =
        std::tuple{field("party", &C::Cue::party), field("cue", &C::Cue::cue)};
};

template <>
struct VariantSchema<C::Text> {
    static constexpr std::string_view tag = "text";
    static constexpr std::string_view array_name = "struct variant ClientMsg::Text";
    static constexpr auto fields =
        std::tuple{field("to", &C::Text::to), field("text", &C::Text::text)};
};

template <>
struct VariantSchema<C::Approve> {
    static constexpr std::string_view tag = "approve";
    static constexpr std::string_view array_name = "struct variant ClientMsg::Approve";
    static constexpr auto fields =
        std::tuple{field("request", &C::Approve::request), field("role", &C::Approve::role)};
};

// Differs from DeclineCall in both tag and key: `decline_request` with `request` here,
// `decline_call` with `call` there.
template <>
struct VariantSchema<C::DeclineRequest> {
    static constexpr std::string_view tag = "decline_request";
    static constexpr std::string_view array_name = "struct variant ClientMsg::DeclineRequest";
    static constexpr auto fields = std::tuple{field("request", &C::DeclineRequest::request)};
};

template <>
struct VariantSchema<C::Remove> {
    static constexpr std::string_view tag = "remove";
    static constexpr std::string_view array_name = "struct variant ClientMsg::Remove";
    static constexpr auto fields = std::tuple{field("station", &C::Remove::station)};
};

template <>
struct VariantSchema<C::Move> {
    static constexpr std::string_view tag = "move";
    static constexpr std::string_view array_name = "struct variant ClientMsg::Move";
    static constexpr auto fields =
        std::tuple{field("station", &C::Move::station), field("role", &C::Move::role)};
};

}  // namespace schema

// The text comes wholly from the tables above, so a change of format belongs there.
std::string ClientMsg::to_json() const {
    return schema::write_message(*this);
}

// ClientMsg has to be named as template argument, because the text alone cannot tell the template
// which family's tables to use.
Result<ClientMsg> ClientMsg::from_json(std::string_view text) {
    return schema::read_message<ClientMsg>(text);
}

}  // namespace proto
