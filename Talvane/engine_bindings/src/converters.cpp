#include "engine_bindings/converters.hpp"

#include <type_traits>
#include <variant>

namespace intercom_engine {
namespace {

using Str = FfiConverterString;
using OptStr = FfiConverterOptionString;
using Strings = FfiConverterSequenceString;

// A plain enumeration: its case index counts from 1 in declaration order. After
// a failed read the index is 0 and the value is never used.
template <class E>
E enum_from(std::int32_t index) {
    return static_cast<E>(index > 0 ? index - 1 : 0);
}

template <class E>
void write_enum(E v, FfiWriter& w) {
    w.enum_index(static_cast<std::int32_t>(v) + 1);
}

template <class Variant>
std::int32_t case_index(const Variant& v) {
    return static_cast<std::int32_t>(v.index()) + 1;
}

}  // namespace

void raiseReadError(const FfiReader& reader) {
    const auto& error = reader.error();
    if (!error) return;
    using Kind = engine::buffer_format::ReadError::Kind;
    switch (error->kind) {
        case Kind::NotEnoughBytes:
            throw FfiInternalError(FfiInternalError::Case::bufferOverflow);
        case Kind::BadOptionTag:
            throw FfiInternalError(FfiInternalError::Case::unexpectedOptionalTag);
        case Kind::BadEnumIndex:
            throw FfiInternalError(FfiInternalError::Case::unexpectedEnumCase);
        case Kind::NegativeCount:
            fatalError("a negative length or count in a buffer received from the engine");
        case Kind::LeftOver:
            throw FfiInternalError(FfiInternalError::Case::incompleteData);
    }
}

#define INTERCOM_ENGINE_FREE_FUNCTIONS(Name)                      \
    Name FfiConverterType##Name##_lift(FfiBuffer buffer) {        \
        return FfiConverterType##Name::lift(buffer);              \
    }                                                             \
    FfiBuffer FfiConverterType##Name##_lower(const Name& value) { \
        return FfiConverterType##Name::lower(value);              \
    }

// Enumerations.

AnnouncementTone FfiConverterTypeAnnouncementTone::read(FfiReader& r) {
    return enum_from<AnnouncementTone>(r.enum_index("AnnouncementTone", 3));
}
void FfiConverterTypeAnnouncementTone::write(const AnnouncementTone& v, FfiWriter& w) {
    write_enum(v, w);
}

CueKind FfiConverterTypeCueKind::read(FfiReader& r) {
    return enum_from<CueKind>(r.enum_index("CueKind", 4));
}
void FfiConverterTypeCueKind::write(const CueKind& v, FfiWriter& w) {
    write_enum(v, w);
}

DenyKind FfiConverterTypeDenyKind::read(FfiReader& r) {
    return enum_from<DenyKind>(r.enum_index("DenyKind", 4));
}
void FfiConverterTypeDenyKind::write(const DenyKind& v, FfiWriter& w) {
    write_enum(v, w);
}

Ear FfiConverterTypeEar::read(FfiReader& r) {
    return enum_from<Ear>(r.enum_index("Ear", 3));
}
void FfiConverterTypeEar::write(const Ear& v, FfiWriter& w) {
    write_enum(v, w);
}

ConnectionStatus FfiConverterTypeConnectionStatus::read(FfiReader& r) {
    using S = ConnectionStatus;
    switch (r.enum_index("ConnectionStatus", 6)) {
        case 2:
            return {S::connecting{}};
        case 3:
            return {S::connected{}};
        case 4: {
            const std::uint32_t attempt = r.u32();
            return {S::reconnecting{attempt, Str::read(r)}};
        }
        case 5:
            return {S::waiting{r.u64()}};
        case 6: {
            std::string message = Str::read(r);
            return {S::failed{std::move(message),
                              FfiConverterOptional<FfiConverterTypeDenyKind>::read(r)}};
        }
        default:
            return {S::idle{}};
    }
}
void FfiConverterTypeConnectionStatus::write(const ConnectionStatus& v, FfiWriter& w) {
    using S = ConnectionStatus;
    w.enum_index(case_index(v.value));
    if (const auto* c = std::get_if<S::reconnecting>(&v.value)) {
        w.u32(c->attempt);
        Str::write(c->message, w);
    } else if (const auto* waiting = std::get_if<S::waiting>(&v.value)) {
        w.u64(waiting->request);
    } else if (const auto* failed = std::get_if<S::failed>(&v.value)) {
        Str::write(failed->message, w);
        FfiConverterOptional<FfiConverterTypeDenyKind>::write(failed->reason, w);
    }
}

NaturalVoiceStatus FfiConverterTypeNaturalVoiceStatus::read(FfiReader& r) {
    using S = NaturalVoiceStatus;
    switch (r.enum_index("NaturalVoiceStatus", 5)) {
        case 2:
            return {S::notDownloaded{}};
        case 3:
            return {S::downloading{r.f32()}};
        case 4:
            return {S::ready{}};
        case 5:
            return {S::failed{Str::read(r)}};
        default:
            return {S::unsupported{}};
    }
}
void FfiConverterTypeNaturalVoiceStatus::write(const NaturalVoiceStatus& v, FfiWriter& w) {
    using S = NaturalVoiceStatus;
    w.enum_index(case_index(v.value));
    if (const auto* d = std::get_if<S::downloading>(&v.value)) w.f32(d->fraction);
    if (const auto* f = std::get_if<S::failed>(&v.value)) Str::write(f->message, w);
}

OutgoingCallState FfiConverterTypeOutgoingCallState::read(FfiReader& r) {
    using S = OutgoingCallState;
    switch (r.enum_index("OutgoingCallState", 7)) {
        case 2:
            return {S::ringing{}};
        case 3:
            return {S::answered{Str::read(r)}};
        case 4:
            return {S::declined{Str::read(r)}};
        case 5:
            return {S::cancelled{}};
        case 6:
            return {S::noAnswer{}};
        case 7:
            return {S::unavailable{}};
        default:
            return {S::placing{}};
    }
}
void FfiConverterTypeOutgoingCallState::write(const OutgoingCallState& v, FfiWriter& w) {
    using S = OutgoingCallState;
    w.enum_index(case_index(v.value));
    if (const auto* a = std::get_if<S::answered>(&v.value)) Str::write(a->byName, w);
    if (const auto* d = std::get_if<S::declined>(&v.value)) Str::write(d->byName, w);
}

SignalTarget FfiConverterTypeSignalTarget::read(FfiReader& r) {
    using S = SignalTarget;
    switch (r.enum_index("SignalTarget", 2)) {
        case 2:
            return {S::party{Str::read(r)}};
        case 1:
            return {S::station{r.u32()}};
        default:
            return {S::station{}};
    }
}
void FfiConverterTypeSignalTarget::write(const SignalTarget& v, FfiWriter& w) {
    w.enum_index(case_index(v.value));
    if (const auto* s = std::get_if<SignalTarget::station>(&v.value)) w.u32(s->id);
    if (const auto* p = std::get_if<SignalTarget::party>(&v.value)) Str::write(p->id, w);
}

// Records: fields in declaration order. Braced initialisation evaluates its
// elements left to right, which is the order of the bytes.

CueState FfiConverterTypeCueState::read(FfiReader& r) {
    return CueState{r.u64(), Str::read(r), Str::read(r), FfiConverterTypeCueKind::read(r), r.u32()};
}
void FfiConverterTypeCueState::write(const CueState& v, FfiWriter& w) {
    w.u64(v.id);
    Str::write(v.fromName, w);
    Str::write(v.party, w);
    FfiConverterTypeCueKind::write(v.cue, w);
    w.u32(v.ageMs);
}

EngineStats FfiConverterTypeEngineStats::read(FfiReader& r) {
    return EngineStats{r.f32(),
                       r.f32(),
                       r.f32(),
                       r.f32(),
                       r.u64(),
                       r.u64(),
                       FfiConverterOptional<FfiConverterFloat>::read(r),
                       r.u32()};
}
void FfiConverterTypeEngineStats::write(const EngineStats& v, FfiWriter& w) {
    w.f32(v.rttMs);
    w.f32(v.micPeak);
    w.f32(v.outPeak);
    w.f32(v.jitterMs);
    w.u64(v.latePackets);
    w.u64(v.concealedFrames);
    FfiConverterOptional<FfiConverterFloat>::write(v.loopbackMs, w);
    w.u32(v.loopbackCount);
}

IncomingSignal FfiConverterTypeIncomingSignal::read(FfiReader& r) {
    return IncomingSignal{r.u64(),      r.boolean(),     r.u32(), Str::read(r),
                          Str::read(r), OptStr::read(r), r.u32()};
}
void FfiConverterTypeIncomingSignal::write(const IncomingSignal& v, FfiWriter& w) {
    w.u64(v.id);
    w.boolean(v.isCall);
    w.u32(v.from);
    Str::write(v.fromName, w);
    Str::write(v.fromRole, w);
    OptStr::write(v.party, w);
    w.u32(v.ageMs);
}

JoinRequestState FfiConverterTypeJoinRequestState::read(FfiReader& r) {
    return JoinRequestState{r.u64(), Str::read(r),    r.boolean(),
                            r.u32(), OptStr::read(r), OptStr::read(r)};
}
void FfiConverterTypeJoinRequestState::write(const JoinRequestState& v, FfiWriter& w) {
    w.u64(v.id);
    Str::write(v.name, w);
    w.boolean(v.verified);
    w.u32(v.waitedSecs);
    OptStr::write(v.photo, w);
    OptStr::write(v.color, w);
}

MoveNotice FfiConverterTypeMoveNotice::read(FfiReader& r) {
    return MoveNotice{r.u64(), Str::read(r), Str::read(r)};
}
void FfiConverterTypeMoveNotice::write(const MoveNotice& v, FfiWriter& w) {
    w.u64(v.id);
    Str::write(v.role, w);
    Str::write(v.byName, w);
}

NaturalVoiceOption FfiConverterTypeNaturalVoiceOption::read(FfiReader& r) {
    return NaturalVoiceOption{Str::read(r), Str::read(r), Str::read(r)};
}
void FfiConverterTypeNaturalVoiceOption::write(const NaturalVoiceOption& v, FfiWriter& w) {
    Str::write(v.id, w);
    Str::write(v.name, w);
    Str::write(v.accent, w);
}

OutgoingCall FfiConverterTypeOutgoingCall::read(FfiReader& r) {
    return OutgoingCall{Str::read(r), FfiConverterTypeOutgoingCallState::read(r)};
}
void FfiConverterTypeOutgoingCall::write(const OutgoingCall& v, FfiWriter& w) {
    Str::write(v.toName, w);
    FfiConverterTypeOutgoingCallState::write(v.state, w);
}

PartyState FfiConverterTypePartyState::read(FfiReader& r) {
    return PartyState{
        Str::read(r), Str::read(r), Str::read(r),   r.f32(), FfiConverterTypeEar::read(r),
        r.boolean(),  r.boolean(),  OptStr::read(r)};
}
void FfiConverterTypePartyState::write(const PartyState& v, FfiWriter& w) {
    Str::write(v.id, w);
    Str::write(v.name, w);
    Str::write(v.color, w);
    w.f32(v.level);
    FfiConverterTypeEar::write(v.ear, w);
    w.boolean(v.program);
    w.boolean(v.canTalk);
    OptStr::write(v.group, w);
}

PrivateLineState FfiConverterTypePrivateLineState::read(FfiReader& r) {
    return PrivateLineState{Str::read(r), r.u32(), Str::read(r)};
}
void FfiConverterTypePrivateLineState::write(const PrivateLineState& v, FfiWriter& w) {
    Str::write(v.party, w);
    w.u32(v.with);
    Str::write(v.withName, w);
}

RoleState FfiConverterTypeRoleState::read(FfiReader& r) {
    return RoleState{Str::read(r), Strings::read(r), FfiConverterOptional<Strings>::read(r)};
}
void FfiConverterTypeRoleState::write(const RoleState& v, FfiWriter& w) {
    Str::write(v.name, w);
    Strings::write(v.listen, w);
    FfiConverterOptional<Strings>::write(v.talk, w);
}

StationState FfiConverterTypeStationState::read(FfiReader& r) {
    return StationState{r.u32(),          Str::read(r),    Str::read(r),
                        r.boolean(),      r.boolean(),     FfiConverterOptionUInt16::read(r),
                        Strings::read(r), r.f32(),         r.f32(),
                        r.boolean(),      OptStr::read(r), OptStr::read(r)};
}
void FfiConverterTypeStationState::write(const StationState& v, FfiWriter& w) {
    w.u32(v.id);
    Str::write(v.name, w);
    Str::write(v.role, w);
    w.boolean(v.isMe);
    w.boolean(v.feed);
    FfiConverterOptionUInt16::write(v.camera, w);
    Strings::write(v.talking, w);
    w.f32(v.level);
    w.f32(v.meter);
    w.boolean(v.guest);
    OptStr::write(v.photo, w);
    OptStr::write(v.color, w);
}

TallyInput FfiConverterTypeTallyInput::read(FfiReader& r) {
    return TallyInput{r.u16(), Str::read(r), r.boolean(), r.boolean()};
}
void FfiConverterTypeTallyInput::write(const TallyInput& v, FfiWriter& w) {
    w.u16(v.id);
    Str::write(v.name, w);
    w.boolean(v.program);
    w.boolean(v.preview);
}

TallyState FfiConverterTypeTallyState::read(FfiReader& r) {
    return TallyState{r.boolean(), FfiConverterSequence<FfiConverterTypeTallyInput>::read(r)};
}
void FfiConverterTypeTallyState::write(const TallyState& v, FfiWriter& w) {
    w.boolean(v.connected);
    FfiConverterSequence<FfiConverterTypeTallyInput>::write(v.inputs, w);
}

TextMessage FfiConverterTypeTextMessage::read(FfiReader& r) {
    return TextMessage{r.u64(),
                       r.boolean(),
                       r.u32(),
                       Str::read(r),
                       Str::read(r),
                       OptStr::read(r),
                       FfiConverterOptional<FfiConverterUInt32>::read(r),
                       Str::read(r),
                       Str::read(r),
                       r.boolean(),
                       r.u32()};
}
void FfiConverterTypeTextMessage::write(const TextMessage& v, FfiWriter& w) {
    w.u64(v.id);
    w.boolean(v.mine);
    w.u32(v.from);
    Str::write(v.fromName, w);
    Str::write(v.fromRole, w);
    OptStr::write(v.party, w);
    FfiConverterOptional<FfiConverterUInt32>::write(v.peer, w);
    Str::write(v.toName, w);
    Str::write(v.text, w);
    w.boolean(v.undelivered);
    w.u32(v.ageMs);
}

EngineSnapshot FfiConverterTypeEngineSnapshot::read(FfiReader& r) {
    return EngineSnapshot{
        FfiConverterTypeConnectionStatus::read(r),
        FfiConverterOptional<FfiConverterUInt32>::read(r),
        FfiConverterSequence<FfiConverterTypePartyState>::read(r),
        FfiConverterSequence<FfiConverterTypeStationState>::read(r),
        FfiConverterTypeEngineStats::read(r),
        Strings::read(r),
        FfiConverterSequence<FfiConverterTypeIncomingSignal>::read(r),
        FfiConverterOptional<FfiConverterTypeOutgoingCall>::read(r),
        FfiConverterSequence<FfiConverterTypePrivateLineState>::read(r),
        FfiConverterSequence<FfiConverterTypeRoleState>::read(r),
        FfiConverterTypeTallyState::read(r),
        FfiConverterSequence<FfiConverterTypeCueState>::read(r),
        FfiConverterOptionUInt16::read(r),
        FfiConverterSequence<FfiConverterTypeTextMessage>::read(r),
        r.boolean(),
        Str::read(r),
        r.boolean(),
        r.boolean(),
        FfiConverterSequence<FfiConverterTypeJoinRequestState>::read(r),
        FfiConverterOptional<FfiConverterTypeMoveNotice>::read(r),
    };
}
void FfiConverterTypeEngineSnapshot::write(const EngineSnapshot& v, FfiWriter& w) {
    FfiConverterTypeConnectionStatus::write(v.status, w);
    FfiConverterOptional<FfiConverterUInt32>::write(v.stationId, w);
    FfiConverterSequence<FfiConverterTypePartyState>::write(v.parties, w);
    FfiConverterSequence<FfiConverterTypeStationState>::write(v.stations, w);
    FfiConverterTypeEngineStats::write(v.stats, w);
    Strings::write(v.log, w);
    FfiConverterSequence<FfiConverterTypeIncomingSignal>::write(v.incoming, w);
    FfiConverterOptional<FfiConverterTypeOutgoingCall>::write(v.outgoing, w);
    FfiConverterSequence<FfiConverterTypePrivateLineState>::write(v.privateLines, w);
    FfiConverterSequence<FfiConverterTypeRoleState>::write(v.roles, w);
    FfiConverterTypeTallyState::write(v.tally, w);
    FfiConverterSequence<FfiConverterTypeCueState>::write(v.cues, w);
    FfiConverterOptionUInt16::write(v.myCamera, w);
    FfiConverterSequence<FfiConverterTypeTextMessage>::write(v.messages, w);
    w.boolean(v.voxOpen);
    Str::write(v.network, w);
    w.boolean(v.remote);
    w.boolean(v.canManage);
    FfiConverterSequence<FfiConverterTypeJoinRequestState>::write(v.joinRequests, w);
    FfiConverterOptional<FfiConverterTypeMoveNotice>::write(v.moved, w);
}

INTERCOM_ENGINE_FREE_FUNCTIONS(AnnouncementTone)
INTERCOM_ENGINE_FREE_FUNCTIONS(ConnectionStatus)
INTERCOM_ENGINE_FREE_FUNCTIONS(CueKind)
INTERCOM_ENGINE_FREE_FUNCTIONS(DenyKind)
INTERCOM_ENGINE_FREE_FUNCTIONS(Ear)
INTERCOM_ENGINE_FREE_FUNCTIONS(NaturalVoiceStatus)
INTERCOM_ENGINE_FREE_FUNCTIONS(OutgoingCallState)
INTERCOM_ENGINE_FREE_FUNCTIONS(SignalTarget)
INTERCOM_ENGINE_FREE_FUNCTIONS(CueState)
INTERCOM_ENGINE_FREE_FUNCTIONS(EngineSnapshot)
INTERCOM_ENGINE_FREE_FUNCTIONS(EngineStats)
INTERCOM_ENGINE_FREE_FUNCTIONS(IncomingSignal)
INTERCOM_ENGINE_FREE_FUNCTIONS(JoinRequestState)
INTERCOM_ENGINE_FREE_FUNCTIONS(MoveNotice)
INTERCOM_ENGINE_FREE_FUNCTIONS(NaturalVoiceOption)
INTERCOM_ENGINE_FREE_FUNCTIONS(OutgoingCall)
INTERCOM_ENGINE_FREE_FUNCTIONS(PartyState)
INTERCOM_ENGINE_FREE_FUNCTIONS(PrivateLineState)
INTERCOM_ENGINE_FREE_FUNCTIONS(RoleState)
INTERCOM_ENGINE_FREE_FUNCTIONS(StationState)
INTERCOM_ENGINE_FREE_FUNCTIONS(TallyInput)
INTERCOM_ENGINE_FREE_FUNCTIONS(TallyState)
INTERCOM_ENGINE_FREE_FUNCTIONS(TextMessage)
#undef INTERCOM_ENGINE_FREE_FUNCTIONS

}  // namespace intercom_engine
