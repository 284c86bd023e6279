/*
 * Turns values into engine buffers and back through one shared base, FfiConverterBuffer, which
 * handles whole buffers, while each derived converter supplies only `read` and `write` for its own
 * type. Lifting runs from the buffer through an FfiReader to `Derived::read`, then checks the
 * outcome and gives the buffer back to the frame. Lowering runs from `Derived::write` through an
 * FfiWriter to a buffer made by the frame. Optional and sequence converters wrap another converter
 * and pass the same reader or writer on to it, so they can be nested.
 */
#pragma once

// Converters between the application's values and the engine buffer format.
// `read` and `write` handle one value inside a buffer; `lift` takes a whole
// buffer returned by the engine (every byte must be used, then the buffer is
// released) and `lower` puts a value into a new engine buffer for an argument.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine_bindings/ffi_frame.hpp"
#include "engine_bindings/records.hpp"

namespace intercom_engine {

// Raises the FfiInternalError for the reader's first failure, if any.
void raiseReadError(const FfiReader& reader);

// T is passed beside Derived because Derived is still incomplete when this base is instantiated,
// so its members can't be named here. Inside `lift` and `lower` they can, as those bodies are
// instantiated only when used.
template <class Derived, class T>
struct FfiConverterBuffer {
    using Value = T;

    // Errors found while reading leave as FfiInternalError; it is BindingFrame::guard around the
    // call that turns them into a fatal diagnostic.
    static T lift(FfiBuffer buffer, BindingFrame& frame = BindingFrame::shared()) {
        // A null pointer is fatal even when len is 0, so an empty result still has to arrive with
        // a data pointer.
        if (buffer.data == nullptr) fatalError("a buffer received from the engine has no data");
        // The limit is the signed 64-bit maximum: a len of 2^63 - 1 passes this check and 2^63
        // does not.
        if (buffer.len > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fatalError("a buffer received from the engine is too long");
        }
        // The span only views the engine's memory, so the buffer must stay unreleased until
        // reading is over.
        FfiReader reader(std::span(buffer.data, static_cast<std::size_t>(buffer.len)));
        T value = Derived::read(reader);
        // Comes before the leftover check so that a failed read is reported with its own cause and
        // not as incompleteData.
        raiseReadError(reader);
        // If `read` takes 4 bytes of a 6-byte buffer, 2 remain and this throws, which exposes a
        // converter that disagrees with the engine about the layout.
        if (reader.remaining() > 0) {
            throw FfiInternalError(FfiInternalError::Case::incompleteData);
        }
        frame.releaseBuffer(buffer);
        return value;
    }

    static FfiBuffer lower(const T& value, BindingFrame& frame = BindingFrame::shared()) {
        FfiWriter writer;
        Derived::write(value, writer);
        // The writer and its bytes end with this function, while the returned buffer passes to the
        // caller and is not released here.
        return frame.bufferFromBytes(writer.bytes());
    }
};

// Plain values inside a buffer.
struct FfiConverterUInt16 : FfiConverterBuffer<FfiConverterUInt16, std::uint16_t> {
    static std::uint16_t read(FfiReader& r) { return r.u16(); }
    static void write(std::uint16_t v, FfiWriter& w) { w.u16(v); }
};
struct FfiConverterUInt32 : FfiConverterBuffer<FfiConverterUInt32, std::uint32_t> {
    static std::uint32_t read(FfiReader& r) { return r.u32(); }
    static void write(std::uint32_t v, FfiWriter& w) { w.u32(v); }
};
struct FfiConverterUInt64 : FfiConverterBuffer<FfiConverterUInt64, std::uint64_t> {
    static std::uint64_t read(FfiReader& r) { return r.u64(); }
    static void write(std::uint64_t v, FfiWriter& w) { w.u64(v); }
};
struct FfiConverterFloat : FfiConverterBuffer<FfiConverterFloat, float> {
    static float read(FfiReader& r) { return r.f32(); }
    static void write(float v, FfiWriter& w) { w.f32(v); }
};
struct FfiConverterBool : FfiConverterBuffer<FfiConverterBool, bool> {
    static bool read(FfiReader& r) { return r.boolean(); }
    static void write(bool v, FfiWriter& w) { w.boolean(v); }
};
struct FfiConverterString : FfiConverterBuffer<FfiConverterString, std::string> {
    // Repair happens only on reading, so text that held invalid UTF-8 is not written back byte for
    // byte.
    static std::string read(FfiReader& r) { return repairUtf8(r.string()); }
    static void write(const std::string& v, FfiWriter& w) { w.string(v); }
};

// C is a converter, not a value type; its `Value` names the item.
template <class C>
struct FfiConverterOptional
    : FfiConverterBuffer<FfiConverterOptional<C>, std::optional<typename C::Value>> {
    using Item = typename C::Value;
    // Items go through `C::read`, not `C::lift`, which would demand a whole buffer per item and
    // release it.
    static std::optional<Item> read(FfiReader& r) {
        return r.optional([](FfiReader& rr) { return C::read(rr); });
    }
    static void write(const std::optional<Item>& v, FfiWriter& w) {
        w.optional(v, [](FfiWriter& ww, const Item& item) { C::write(item, ww); });
    }
};

template <class C>
struct FfiConverterSequence
    : FfiConverterBuffer<FfiConverterSequence<C>, std::vector<typename C::Value>> {
    using Item = typename C::Value;
    static std::vector<Item> read(FfiReader& r) {
        return r.sequence([](FfiReader& rr) { return C::read(rr); });
    }
    static void write(const std::vector<Item>& v, FfiWriter& w) {
        w.sequence(v, [](FfiWriter& ww, const Item& item) { C::write(item, ww); });
    }
};

// The name is pasted into identifiers, so it must be unqualified: TallyState yields
// FfiConverterTypeTallyState plus FfiConverterTypeTallyState_lift and _lower. These are
// declarations only, so a name added to the list also needs its definitions. The two free
// functions take no frame, so a caller with its own BindingFrame uses the struct's `lift` and
// `lower`.
#define INTERCOM_ENGINE_CONVERTER(Name)                                                \
    struct FfiConverterType##Name : FfiConverterBuffer<FfiConverterType##Name, Name> { \
        static Name read(FfiReader& r);                                                \
        static void write(const Name& v, FfiWriter& w);                                \
    };                                                                                 \
    Name FfiConverterType##Name##_lift(FfiBuffer buffer);                              \
    FfiBuffer FfiConverterType##Name##_lower(const Name& value);

INTERCOM_ENGINE_CONVERTER(AnnouncementTone)
INTERCOM_ENGINE_CONVERTER(ConnectionStatus)
INTERCOM_ENGINE_CONVERTER(CueKind)
INTERCOM_ENGINE_CONVERTER(DenyKind)
INTERCOM_ENGINE_CONVERTER(Ear)
INTERCOM_ENGINE_CONVERTER(NaturalVoiceStatus)
INTERCOM_ENGINE_CONVERTER(OutgoingCallState)
INTERCOM_ENGINE_CONVERTER(SignalTarget)
INTERCOM_ENGINE_CONVERTER(CueState)
INTERCOM_ENGINE_CONVERTER(EngineSnapshot)
INTERCOM_ENGINE_CONVERTER(EngineStats)
INTERCOM_ENGINE_CONVERTER(IncomingSignal)
INTERCOM_ENGINE_CONVERTER(JoinRequestState)
INTERCOM_ENGINE_CONVERTER(MoveNotice)
INTERCOM_ENGINE_CONVERTER(NaturalVoiceOption)
INTERCOM_ENGINE_CONVERTER(OutgoingCall)
INTERCOM_ENGINE_CONVERTER(PartyState)
INTERCOM_ENGINE_CONVERTER(PrivateLineState)
INTERCOM_ENGINE_CONVERTER(RoleState)
INTERCOM_ENGINE_CONVERTER(StationState)
INTERCOM_ENGINE_CONVERTER(TallyInput)
INTERCOM_ENGINE_CONVERTER(TallyState)
INTERCOM_ENGINE_CONVERTER(TextMessage)
#undef INTERCOM_ENGINE_CONVERTER

// The composite argument and result types of the two objects' methods.
using FfiConverterOptionString = FfiConverterOptional<FfiConverterString>;
using FfiConverterOptionUInt16 = FfiConverterOptional<FfiConverterUInt16>;
using FfiConverterSequenceFloat = FfiConverterSequence<FfiConverterFloat>;
using FfiConverterSequenceString = FfiConverterSequence<FfiConverterString>;
using FfiConverterOptionSequenceFloat = FfiConverterOptional<FfiConverterSequenceFloat>;
using FfiConverterSequenceTypeNaturalVoiceOption =
    FfiConverterSequence<FfiConverterTypeNaturalVoiceOption>;

}  // namespace intercom_engine
