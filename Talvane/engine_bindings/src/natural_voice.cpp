/*
 * Wraps a natural voice object of the library in the same way as the engine wrapper: a counted
 * handle, a frame for the entry points, and a clone of the handle for the duration of a call.
 * Plain calls pass straight through, while speech, status and the voice list come back as buffers
 * and are decoded after the call. Handles that arrive from the library are adopted, and handles
 * sent to it are clones.
 */
#include "engine_bindings/natural_voice.hpp"

#include "engine_bindings/converters.hpp"

namespace intercom_engine {

NaturalVoice::NaturalVoice(const std::string& dir, BindingFrame& frame) : frame_(&frame) {
    frame.requireInterface();
    handle_ = frame.invoke([&](FfiCallStatus* status) {
        // The directory is lowered inside the outer call, through a nested library call with its
        // own status. The resulting buffer passes to the constructor entry point and is not
        // released here.
        return frame.entries().constructor_naturalvoice_new(frame.lowerString(dir), status);
    });
}

// Takes ownership of an existing reference without cloning, so the destructor frees exactly what
// was handed in.
NaturalVoice::NaturalVoice(UnsafeFromHandle from, BindingFrame& frame)
    : frame_(&frame), handle_(from.handle) {}

NaturalVoice::NaturalVoice(NoHandle) {}

NaturalVoice::~NaturalVoice() {
    // A placeholder has no reference to free and was given no frame, so return before touching
    // frame_.
    if (handle_ == 0) return;
    BindingFrame& frame = *frame_;
    frame.requireInterface();
    frame.invoke(
        [&](FfiCallStatus* status) { frame.entries().free_naturalvoice(handle_, status); });
}

// Produces an extra reference for a call or a converter. The wrapper's own handle_ stays valid and
// is freed separately by the destructor.
std::uint64_t NaturalVoice::cloneHandle() const {
    if (handle_ == 0) fatalError("a placeholder natural voice was called");
    BindingFrame& frame = *frame_;
    frame.requireInterface();
    return frame.invoke(
        [&](FfiCallStatus* status) { return frame.entries().clone_naturalvoice(handle_, status); });
}

template <class Call>
auto NaturalVoice::method(Call&& call) {
    // The frame is copied out of the member first, so that after the clone nothing here reads the
    // wrapper again. The object stays alive through the clone even if the wrapper is destroyed
    // during the call.
    BindingFrame& frame = *frame_;
    frame.requireInterface();
    const std::uint64_t handle = cloneHandle();
    return frame.invoke(
        [&](FfiCallStatus* status) { return call(frame, frame.entries(), handle, status); });
}

void NaturalVoice::cancelDownload() {
    method([](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_naturalvoice_cancel_download(h, s);
    });
}

void NaturalVoice::download() {
    method([](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_naturalvoice_download(h, s);
    });
}

std::uint32_t NaturalVoice::downloadMegabytes() {
    return method([](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        return e.method_naturalvoice_download_megabytes(h, s);
    });
}

void NaturalVoice::preload() {
    method([](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_naturalvoice_preload(h, s);
    });
}

void NaturalVoice::remove() {
    method([](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_naturalvoice_remove(h, s);
    });
}

// An empty optional and a present but empty vector are different results, so callers should test
// for a value before looking at the samples.
std::optional<std::vector<float>> NaturalVoice::speak(const std::string& text,
                                                      const std::string& voice) {
    BindingFrame& frame = *frame_;
    const FfiBuffer buffer =
        method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
            // Text is lowered before voice; a separate statement is needed because argument
            // evaluation order is unspecified.
            const FfiBuffer t = f.lowerString(text);
            return e.method_naturalvoice_speak(h, t, f.lowerString(voice), s);
        });
    // Decoding runs once the call has succeeded, and under guard, since it can fail on malformed
    // data without any call status.
    return frame.guard([&] { return FfiConverterOptionSequenceFloat::lift(buffer, frame); });
}

NaturalVoiceStatus NaturalVoice::status() {
    BindingFrame& frame = *frame_;
    const FfiBuffer buffer =
        method([](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
            return e.method_naturalvoice_status(h, s);
        });
    return frame.guard([&] { return FfiConverterTypeNaturalVoiceStatus::lift(buffer, frame); });
}

void NaturalVoice::unload() {
    method([](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_naturalvoice_unload(h, s);
    });
}

// Builds a fresh vector from the returned buffer, so the result stays valid after this wrapper is
// gone.
std::vector<NaturalVoiceOption> NaturalVoice::voices() {
    BindingFrame& frame = *frame_;
    const FfiBuffer buffer =
        method([](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
            return e.method_naturalvoice_voices(h, s);
        });
    return frame.guard(
        [&] { return FfiConverterSequenceTypeNaturalVoiceOption::lift(buffer, frame); });
}

// Adopts the handle, so one handle may be lifted once; a second wrapper would free the same
// reference again.
std::shared_ptr<NaturalVoice> FfiConverterTypeNaturalVoice::lift(std::uint64_t handle,
                                                                 BindingFrame& frame) {
    return std::make_shared<NaturalVoice>(NaturalVoice::UnsafeFromHandle{handle}, frame);
}

std::uint64_t FfiConverterTypeNaturalVoice::lower(const NaturalVoice& voice) {
    // The receiver gets its own reference and must free it, while the wrapper keeps the original.
    return voice.cloneHandle();
}

std::shared_ptr<NaturalVoice> FfiConverterTypeNaturalVoice::read(FfiReader& reader,
                                                                 BindingFrame& frame) {
    // Takes the next eight bytes as a handle and adopts it like lift.
    return lift(reader.u64(), frame);
}

void FfiConverterTypeNaturalVoice::write(const NaturalVoice& voice, FfiWriter& writer) {
    // The stream now carries a reference that passes to whoever reads it.
    writer.u64(voice.cloneHandle());
}

std::shared_ptr<NaturalVoice> FfiConverterTypeNaturalVoice_lift(std::uint64_t handle) {
    return FfiConverterTypeNaturalVoice::lift(handle);
}

std::uint64_t FfiConverterTypeNaturalVoice_lower(const NaturalVoice& voice) {
    return FfiConverterTypeNaturalVoice::lower(voice);
}

}  // namespace intercom_engine
