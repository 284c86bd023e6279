/*
 * Compile-time tables that tell the generic codecs of schema.hpp how each shared type looks as
 * JSON. An enumeration gets its names, a tagged family gets its tag key plus one table per
 * alternative, and a record gets its field list. The codecs find these specialisations through the
 * EnumType, TaggedType and RecordType concepts, so a table must be visible before a Codec for its
 * type is instantiated. Nothing here runs by itself: the tables are constexpr strings, flags and
 * member pointers.
 */
#pragma once

// Field tables of the shared records and enumerations.

#include <array>
#include <string_view>
#include <tuple>

#include "proto/records.hpp"
#include "schema.hpp"

namespace proto::schema {

template <>
struct EnumSchema<SignalKind> {
    // A name's position is the enumerator's numeric value, since the codec casts the index on
    // reading and indexes this array on writing. Here "call" reads as value 1.
    static constexpr std::array<std::string_view, 2> names{"ping", "call"};
};

template <>
struct EnumSchema<Cue> {
    static constexpr std::array<std::string_view, 4> names{"standby", "ready", "go", "clear"};
};

template <>
struct EnumSchema<DenyReason> {
    // The count must match the names: with too few the rest would be empty strings, with too many
    // the code does not compile.
    static constexpr std::array<std::string_view, 4> names{"sign_in", "declined", "no_answer",
                                                           "removed"};
};

template <>
struct TaggedSchema<Target> {
    static constexpr std::string_view family = "Target";
    static constexpr std::string_view tag_key = "type";
    // With this set, {"type":0,...} selects the first alternative of the variant in Target,
    // whatever the order of the tables here.
    static constexpr bool int_tags = true;
};

template <>
struct VariantSchema<Target::Station> {
    static constexpr std::string_view tag = "station";
    // Used only in error texts: the array ["station"] lacks its id and reports "struct variant
    // Target::Station with 1 element".
    static constexpr std::string_view array_name = "struct variant Target::Station";
    static constexpr auto fields = std::tuple{field("id", &Target::Station::id)};
};

template <>
struct VariantSchema<Target::Party> {
    static constexpr std::string_view tag = "party";
    static constexpr std::string_view array_name = "struct variant Target::Party";
    static constexpr auto fields = std::tuple{field("id", &Target::Party::id)};
};

template <>
struct TaggedSchema<CallEndReason> {
    static constexpr std::string_view family = "CallEndReason";
    static constexpr std::string_view tag_key = "type";
    static constexpr bool int_tags = true;
};

template <>
struct VariantSchema<CallEndReason::Answered> {
    static constexpr std::string_view tag = "answered";
    static constexpr std::string_view array_name = "struct variant CallEndReason::Answered";
    // Both fields are required, and the array form is the tag, then by, then by_name.
    static constexpr auto fields = std::tuple{field("by", &CallEndReason::Answered::by),
                                              field("by_name", &CallEndReason::Answered::by_name)};
};

template <>
struct VariantSchema<CallEndReason::Declined> {
    static constexpr std::string_view tag = "declined";
    static constexpr std::string_view array_name = "struct variant CallEndReason::Declined";
    static constexpr auto fields = std::tuple{field("by_name", &CallEndReason::Declined::by_name)};
};

template <>
struct VariantSchema<CallEndReason::Cancelled> {
    static constexpr std::string_view tag = "cancelled";
    static constexpr std::string_view array_name = "unit variant CallEndReason::Cancelled";
    // No fields: the object form ignores extra keys, but ["cancelled", 1] fails because an element
    // is left over.
    static constexpr auto fields = std::tuple{};
};

template <>
struct VariantSchema<CallEndReason::NoAnswer> {
    static constexpr std::string_view tag = "no_answer";
    static constexpr std::string_view array_name = "unit variant CallEndReason::NoAnswer";
    static constexpr auto fields = std::tuple{};
};

template <>
struct VariantSchema<CallEndReason::Unavailable> {
    static constexpr std::string_view tag = "unavailable";
    static constexpr std::string_view array_name = "unit variant CallEndReason::Unavailable";
    static constexpr auto fields = std::tuple{};
};

template <>
struct RecordSchema<Party> {
    static constexpr std::string_view name = "Party";
    // The array form may stop after color, because the fields behind it have defaults. A new field
    // belongs at the end, or the positions of the others shift.
    static constexpr auto fields = std::tuple{
        field("id", &Party::id),
        field("name", &Party::name),
        field("color", &Party::color),
        field("program", &Party::program, Missing::Default),
        field("group", &Party::group, Missing::Default, Emit::SkipEmpty),
    };
};

template <>
struct RecordSchema<StationInfo> {
    static constexpr std::string_view name = "StationInfo";
    // Declaring this pointer makes the codec read and write "photo" and "color" inside the same
    // object and refuse the array form. Neither key may be listed in fields, or read_face would
    // not see it.
    static constexpr auto face = &StationInfo::face;
    static constexpr auto fields = std::tuple{
        field("id", &StationInfo::id),
        field("name", &StationInfo::name),
        field("role", &StationInfo::role),
        field("talking", &StationInfo::talking),
        field("feed", &StationInfo::feed, Missing::Default),
        field("camera", &StationInfo::camera, Missing::Default),
        field("remote", &StationInfo::remote, Missing::Default, Emit::SkipEmpty),
        field("guest", &StationInfo::guest, Missing::Default, Emit::SkipEmpty),
    };
};

template <>
struct RecordSchema<JoinRequest> {
    static constexpr std::string_view name = "JoinRequest";
    static constexpr auto face = &JoinRequest::face;
    static constexpr auto fields = std::tuple{
        field("id", &JoinRequest::id),
        field("name", &JoinRequest::name),
        field("verified", &JoinRequest::verified),
        field("asked_secs", &JoinRequest::asked_secs),
        field("role", &JoinRequest::role, Missing::Default, Emit::SkipEmpty),
    };
};

template <>
struct RecordSchema<RolePreset> {
    static constexpr std::string_view name = "RolePreset";
    // SkipEmpty drops an optional only when it is unset. A groups list that is set but empty is
    // still written as [], which matters because sees_group treats unset as every group. An unset
    // talk is written as null.
    static constexpr auto fields = std::tuple{
        field("name", &RolePreset::name),
        field("listen", &RolePreset::listen, Missing::Default),
        field("talk", &RolePreset::talk, Missing::Default),
        field("groups", &RolePreset::groups, Missing::Default, Emit::SkipEmpty),
        field("positions", &RolePreset::positions, Missing::Default, Emit::SkipEmpty),
        field("local_only", &RolePreset::local_only, Missing::Default, Emit::SkipEmpty),
        field("manages", &RolePreset::manages, Missing::Default, Emit::SkipEmpty),
    };
};

template <>
struct RecordSchema<TallySource> {
    static constexpr std::string_view name = "TallySource";
    static constexpr auto fields = std::tuple{
        field("id", &TallySource::id),
        field("name", &TallySource::name),
        field("program", &TallySource::program),
        field("preview", &TallySource::preview),
    };
};

template <>
struct RecordSchema<StationReport> {
    static constexpr std::string_view name = "StationReport";
    // All fields are required, so the array form needs exactly three elements.
    static constexpr auto fields = std::tuple{
        field("rtt_ms", &StationReport::rtt_ms),
        field("jitter_ms", &StationReport::jitter_ms),
        field("route", &StationReport::route),
    };
};

}  // namespace proto::schema
