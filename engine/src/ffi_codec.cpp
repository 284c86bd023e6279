/*
 * Turns engine records into the bytes of a foreign-function buffer and reads call arguments back
 * out of one. No field names are passed to the Writer, so the order of calls in a write function
 * is the format itself, and the other side has to read in that same order. Small overloads for
 * single records are combined by larger ones, up to the one for EngineSnapshot. A failed read is
 * remembered by the Reader while the read functions still return some valid value, so a caller has
 * to check the Reader before it uses a result.
 */
#include "ffi_codec.hpp"

#include <string_view>
#include <type_traits>
#include <variant>

namespace engine::ffi {
namespace {

std::string read_string(Reader& r) {
    return r.string();
}

// Case index from 1; each alternative's position in the variant is its case.
template <class Variant>
std::int32_t case_index(const Variant& v) {
    // index() counts from 0, so the first alternative goes out as 1. Reordering the alternatives
    // of a variant therefore changes the numbers the other side sees. A valueless variant would
    // give 0 here, since npos becomes -1 in the cast.
    return static_cast<std::int32_t>(v.index()) + 1;
}

// This name has a single overload, so it can be passed directly to optional and sequence. The
// overloaded write has to be wrapped in a lambda that picks the type.
void write_string(Writer& w, const std::string& v) {
    w.string(v);
}

void write(Writer& w, DenyKind v) {
    // The number is the enumerator's own value plus one, so inserting an enumerator in the middle
    // shifts the later ones for the other side too.
    w.enum_index(static_cast<std::int32_t>(v) + 1);
}

void write(Writer& w, Ear v) {
    w.enum_index(static_cast<std::int32_t>(v) + 1);
}

void write(Writer& w, CueKind v) {
    w.enum_index(static_cast<std::int32_t>(v) + 1);
}

void write(Writer& w, const ConnectionStatus& v) {
    // The case number goes first because it tells the other side which fields follow.
    w.enum_index(case_index(v.value));
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            // Alternatives not named in this chain write nothing after their index. A new
            // alternative with fields needs its own branch, and the compiler will not complain if
            // it is forgotten.
            if constexpr (std::is_same_v<C, ConnectionStatus::Reconnecting>) {
                w.u32(c.attempt);
                w.string(c.message);
            } else if constexpr (std::is_same_v<C, ConnectionStatus::Waiting>) {
                w.u64(c.request);
            } else if constexpr (std::is_same_v<C, ConnectionStatus::Failed>) {
                w.string(c.message);
                // The reason is optional within the case, so Failed writes the message and then
                // either an absent mark or a present one with the kind.
                w.optional(c.reason, [](Writer& ww, DenyKind d) { write(ww, d); });
            }
        },
        v.value);
}

void write(Writer& w, const OutgoingCallState& v) {
    w.enum_index(case_index(v.value));
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            // Both cases carry a by_name and share the branch; for the others the case number is
            // the whole record.
            if constexpr (std::is_same_v<C, OutgoingCallState::Answered> ||
                          std::is_same_v<C, OutgoingCallState::Declined>) {
                w.string(c.by_name);
            }
        },
        v.value);
}

void write(Writer& w, const PartyState& v) {
    w.string(v.id);
    w.string(v.name);
    w.string(v.color);
    w.f32(v.level);
    write(w, v.ear);
    w.boolean(v.program);
    w.boolean(v.can_talk);
    w.optional(v.group, write_string);
}

void write(Writer& w, const StationState& v) {
    w.u32(v.id);
    w.string(v.name);
    w.string(v.role);
    w.boolean(v.is_me);
    w.boolean(v.feed);
    w.optional(v.camera, [](Writer& ww, std::uint16_t c) { ww.u16(c); });
    w.sequence(v.talking, write_string);
    w.f32(v.level);
    w.f32(v.meter);
    w.boolean(v.guest);
    w.optional(v.photo, write_string);
    w.optional(v.color, write_string);
}

void write(Writer& w, const EngineStats& v) {
    w.f32(v.rtt_ms);
    w.f32(v.mic_peak);
    w.f32(v.out_peak);
    w.f32(v.jitter_ms);
    w.u64(v.late_packets);
    w.u64(v.concealed_frames);
    w.optional(v.loopback_ms, [](Writer& ww, float f) { ww.f32(f); });
    w.u32(v.loopback_count);
}

void write(Writer& w, const IncomingSignal& v) {
    w.u64(v.id);
    w.boolean(v.is_call);
    w.u32(v.from);
    w.string(v.from_name);
    w.string(v.from_role);
    w.optional(v.party, write_string);
    w.u32(v.age_ms);
}

void write(Writer& w, const OutgoingCall& v) {
    w.string(v.to_name);
    write(w, v.state);
}

void write(Writer& w, const PrivateLineState& v) {
    w.string(v.party);
    w.u32(v.with);
    w.string(v.with_name);
}

void write(Writer& w, const RoleState& v) {
    w.string(v.name);
    w.sequence(v.listen, write_string);
    // An absent talk list and a present but empty one are different values and are written
    // differently, so the two must not be merged.
    w.optional(v.talk, [](Writer& ww, const std::vector<std::string>& talk) {
        ww.sequence(talk, write_string);
    });
}

void write(Writer& w, const TallyInput& v) {
    w.u16(v.id);
    w.string(v.name);
    w.boolean(v.program);
    w.boolean(v.preview);
}

void write(Writer& w, const TallyState& v) {
    w.boolean(v.connected);
    w.sequence(v.inputs, [](Writer& ww, const TallyInput& i) { write(ww, i); });
}

void write(Writer& w, const CueState& v) {
    w.u64(v.id);
    w.string(v.from_name);
    w.string(v.party);
    write(w, v.cue);
    w.u32(v.age_ms);
}

void write(Writer& w, const TextMessage& v) {
    w.u64(v.id);
    w.boolean(v.mine);
    w.u32(v.from);
    w.string(v.from_name);
    w.string(v.from_role);
    w.optional(v.party, write_string);
    w.optional(v.peer, [](Writer& ww, std::uint32_t p) { ww.u32(p); });
    w.string(v.to_name);
    w.string(v.text);
    w.boolean(v.undelivered);
    w.u32(v.age_ms);
}

void write(Writer& w, const JoinRequestState& v) {
    w.u64(v.id);
    w.string(v.name);
    w.boolean(v.verified);
    w.u32(v.waited_secs);
    w.optional(v.photo, write_string);
    w.optional(v.color, write_string);
}

void write(Writer& w, const MoveNotice& v) {
    w.u64(v.id);
    w.string(v.role);
    w.string(v.by_name);
}

// The overload for T should be declared above this template, because a later one would be found
// only if argument-dependent lookup reached this namespace.
template <class T>
void write_all(Writer& w, const std::vector<T>& v) {
    w.sequence(v, [](Writer& ww, const T& item) { write(ww, item); });
}

}  // namespace

// Which fields of the error are used depends on its kind. With left 2 and needed 4, the first case
// ends in "(2 < 4)".
std::string describe(const ReadError& e) {
    switch (e.kind) {
        case ReadError::Kind::NotEnoughBytes:
            return "not enough bytes remaining in buffer (" + std::to_string(e.left) + " < " +
                   std::to_string(e.needed) + ")";
        case ReadError::Kind::BadOptionTag:
            return "unexpected tag byte for Option";
        case ReadError::Kind::BadEnumIndex:
            return "Invalid " + std::string(e.enumeration) +
                   " enum value: " + std::to_string(e.value);
        case ReadError::Kind::NegativeCount:
            return "unexpected negative length (" + std::to_string(e.value) + ")";
        case ReadError::Kind::LeftOver:
            return "junk data left in buffer after lifting (count: " + std::to_string(e.left) + ")";
    }
    // Reached when kind holds none of the listed values, so that the function still returns a
    // text.
    return "malformed buffer";
}

SignalTarget read_signal_target(Reader& r) {
    // The 2 is the number of cases and has to grow with a new one.
    switch (r.enum_index("SignalTarget", 2)) {
        case 1:
            return SignalTarget::station(r.u32());
        case 2:
            return SignalTarget::party(r.string());
        default:  // the reader has failed; the value is never used
            return SignalTarget::station(0);
    }
}

CueKind read_cue_kind(Reader& r) {
    const auto i = r.enum_index("CueKind", 4);
    // Undoes the plus one of the writing side: 3 in the buffer becomes enumerator value 2. After a
    // failed read the index is not positive, and value 0 is returned instead of casting -1.
    return static_cast<CueKind>(i > 0 ? i - 1 : 0);
}

Ear read_ear(Reader& r) {
    const auto i = r.enum_index("Ear", 3);
    return static_cast<Ear>(i > 0 ? i - 1 : 0);
}

AnnouncementTone read_announcement_tone(Reader& r) {
    const auto i = r.enum_index("AnnouncementTone", 3);
    return static_cast<AnnouncementTone>(i > 0 ? i - 1 : 0);
}

std::optional<std::string> read_optional_string(Reader& r) {
    // An absent string comes back as nullopt, which callers can tell from a present empty one.
    return r.optional(read_string);
}

std::optional<std::uint16_t> read_optional_u16(Reader& r) {
    return r.optional([](Reader& rr) { return rr.u16(); });
}

std::vector<std::string> read_strings(Reader& r) {
    return r.sequence(read_string);
}

std::vector<float> read_floats(Reader& r) {
    return r.sequence([](Reader& rr) { return rr.f32(); });
}

// Adding, removing or moving a line here changes the format, and the reading side has to change
// with it. Nested records are written in place, so the same holds for the field order of their own
// overloads.
void write(Writer& w, const EngineSnapshot& v) {
    write(w, v.status);
    w.optional(v.station_id, [](Writer& ww, std::uint32_t id) { ww.u32(id); });
    write_all(w, v.parties);
    write_all(w, v.stations);
    write(w, v.stats);
    w.sequence(v.log, write_string);
    write_all(w, v.incoming);
    w.optional(v.outgoing, [](Writer& ww, const OutgoingCall& c) { write(ww, c); });
    write_all(w, v.private_lines);
    write_all(w, v.roles);
    write(w, v.tally);
    write_all(w, v.cues);
    w.optional(v.my_camera, [](Writer& ww, std::uint16_t c) { ww.u16(c); });
    write_all(w, v.messages);
    w.boolean(v.vox_open);
    w.string(v.network);
    w.boolean(v.remote);
    w.boolean(v.can_manage);
    write_all(w, v.join_requests);
    w.optional(v.moved, [](Writer& ww, const MoveNotice& m) { write(ww, m); });
}

void write(Writer& w, const NaturalVoiceStatus& v) {
    w.enum_index(case_index(v.value));
    // A variant holds one alternative, so at most one of these two lines writes. For the remaining
    // cases the index is all there is.
    if (const auto* d = std::get_if<NaturalVoiceStatus::Downloading>(&v.value)) w.f32(d->fraction);
    if (const auto* f = std::get_if<NaturalVoiceStatus::Failed>(&v.value)) w.string(f->message);
}

void write(Writer& w, const std::vector<NaturalVoiceOption>& v) {
    w.sequence(v, [](Writer& ww, const NaturalVoiceOption& o) {
        ww.string(o.id);
        ww.string(o.name);
        ww.string(o.accent);
    });
}

// The layers nest: presence first, then the list, then the samples. No list at all stays distinct
// from a list of no samples.
void write(Writer& w, const std::optional<std::vector<float>>& v) {
    w.optional(v, [](Writer& ww, const std::vector<float>& samples) {
        ww.sequence(samples, [](Writer& www, float s) { www.f32(s); });
    });
}

}  // namespace engine::ffi
