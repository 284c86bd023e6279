/*
 * Forwards calls on an engine object to a library behind a C-style interface and ties one
 * reference on that object to the lifetime of a C++ wrapper. The wrapper holds a 64-bit handle,
 * with 0 meaning no object, and a pointer to the frame that supplies the entry points. A call
 * checks the interface, clones the handle, then runs a lambda that lowers the arguments and calls
 * the entry point with a status. A structured result comes back as a buffer and is decoded
 * afterwards. The converters at the end adopt incoming handles and send out clones.
 */
#include "engine_bindings/engine.hpp"

#include "engine_bindings/converters.hpp"

namespace intercom_engine {

// The interface check must come before the first call through the table, since a mismatched
// library could disagree about the arguments. If the call throws, the object was not constructed,
// so the destructor does not run and there is no handle to free.
Engine::Engine(BindingFrame& frame) : frame_(&frame) {
    frame.requireInterface();
    handle_ = frame.invoke(
        [&](FfiCallStatus* status) { return frame.entries().constructor_engine_new(status); });
}

// Adopts the handle without cloning it. The caller gives up one reference, which the destructor
// later frees, so the same handle must not be freed or wrapped again elsewhere.
Engine::Engine(UnsafeFromHandle from, BindingFrame& frame) : frame_(&frame), handle_(from.handle) {}

// Sets neither member, so both keep their default initializers. The destructor and cloneHandle
// take a handle_ of 0 to mean that there is no engine behind the wrapper.
Engine::Engine(NoHandle) {}

Engine::~Engine() {
    // This test has to precede the dereference of frame_, because a placeholder was not given a
    // frame.
    if (handle_ == 0) return;
    BindingFrame& frame = *frame_;
    frame.requireInterface();
    // Gives back the wrapper's own reference. Clones made for calls are separate references, so a
    // call still running in the library does not depend on this one.
    frame.invoke([&](FfiCallStatus* status) { frame.entries().free_engine(handle_, status); });
}

// Asks the library for a further reference to the same object and returns it as a handle of its
// own. Whoever receives it owns it: the wrapper keeps handle_ and does not track the clones.
std::uint64_t Engine::cloneHandle() const {
    // Handle 0 stands for no object, so it must not reach the library. This ends the process
    // instead of throwing, as calling a placeholder is a programming error.
    if (handle_ == 0) fatalError("a placeholder engine was called");
    BindingFrame& frame = *frame_;
    frame.requireInterface();
    return frame.invoke(
        [&](FfiCallStatus* status) { return frame.entries().clone_engine(handle_, status); });
}

// Common path for the member calls below. The lambda gets the frame, the entry table, a cloned
// handle and the status to fill in, and its return type becomes the return type here, void
// included. The deduced type means this definition has to stay above its first use in the file.
template <class Call>
auto Engine::method(Call&& call) {
    // Only locals from here on: the call keeps the engine alive through its own
    // reference, whatever happens to this wrapper meanwhile.
    BindingFrame& frame = *frame_;
    frame.requireInterface();
    // Cloning is a library call with a status of its own, made before the main one, so if it
    // throws the method's entry point is not reached. There is no matching free here: the
    // reference passes to the entry point along with the handle.
    const std::uint64_t handle = cloneHandle();
    return frame.invoke(
        [&](FfiCallStatus* status) { return call(frame, frame.entries(), handle, status); });
}

// The number is handed over unchanged; whether it is a valid hold is for the engine to decide.
void Engine::allowJoins(std::uint64_t hold) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_allow_joins(h, hold, s);
    });
}

void Engine::announce(AnnouncementTone tone, const std::vector<float>& speech) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        // The tone crosses as a serialized buffer, not as a plain integer. Lowering it in its own
        // statement fixes the order, tone first and speech second, because C++ leaves the
        // evaluation order of function arguments unspecified. Methods with several lowered
        // arguments below follow the same pattern: named locals first, the last one lowered in the
        // call.
        const FfiBuffer t = FfiConverterTypeAnnouncementTone::lower(tone, f);
        // The buffers are not released on this side after the call, so they belong to the entry
        // point once passed. Do not add a releaseBuffer for them here.
        e.method_engine_announce(h, t, FfiConverterSequenceFloat::lower(speech, f), s);
    });
}

void Engine::answerCall(std::uint64_t id) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_answer_call(h, id, s);
    });
}

void Engine::approveRequest(std::uint64_t id, const std::string& role) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        // lowerString makes a library call of its own while this lambda is running. That inner
        // call has its own status, so it does not write to s, which belongs to the method call.
        e.method_engine_approve_request(h, id, f.lowerString(role), s);
    });
}

// Returns the bare number from the engine. No wrapper adopts it, so nothing on this side frees it
// or ties it to the lifetime of this object.
std::uint64_t Engine::audioHandle() {
    return method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h,
                      FfiCallStatus* s) { return e.method_engine_audio_handle(h, s); });
}

// The target is a structured value and goes through its converter, while the display text is
// lowered as a plain string. Both are read during the call, so the references need not outlive it.
void Engine::call(const SignalTarget& target, const std::string& toName) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        const FfiBuffer t = FfiConverterTypeSignalTarget::lower(target, f);
        e.method_engine_call(h, t, f.lowerString(toName), s);
    });
}

void Engine::cancelCall() {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_cancel_call(h, s);
    });
}

void Engine::clearMessages() {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_clear_messages(h, s);
    });
}

// Five values cross in one call. The two optional ones are converted even when they are empty, so
// the entry point receives the same number of arguments in each case, and absence is part of the
// encoded value.
void Engine::connect(const std::string& server, const std::string& name, const std::string& role,
                     const std::optional<std::string>& token,
                     const std::optional<std::string>& guestId) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        // Named locals keep the lowering order equal to the parameter order. The letters must
        // match the positions in the call below: they share one type, so the compiler would not
        // notice two of them being swapped.
        const FfiBuffer a = f.lowerString(server);
        const FfiBuffer b = f.lowerString(name);
        const FfiBuffer c = f.lowerString(role);
        const FfiBuffer d = FfiConverterOptionString::lower(token, f);
        e.method_engine_connect(h, a, b, c, d, FfiConverterOptionString::lower(guestId, f), s);
    });
}

void Engine::connectFeed(const std::string& server, const std::string& name) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        // Lowered ahead of the call so that server is converted before name, whatever order the
        // compiler picks for arguments.
        const FfiBuffer a = f.lowerString(server);
        e.method_engine_connect_feed(h, a, f.lowerString(name), s);
    });
}

void Engine::declineCall(std::uint64_t id) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_decline_call(h, id, s);
    });
}

void Engine::declineRequest(std::uint64_t id) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_decline_request(h, id, s);
    });
}

void Engine::disconnect() {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_disconnect(h, s);
    });
}

// Lambdas for calls without buffers leave the frame parameter unnamed; they must still accept it,
// since method passes the same four arguments to whichever lambda it is given.
void Engine::dismissCue(std::uint64_t id) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_dismiss_cue(h, id, s);
    });
}

void Engine::dismissPing(std::uint64_t id) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_dismiss_ping(h, id, s);
    });
}

void Engine::hangUp(const std::string& party) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_hang_up(h, f.lowerString(party), s);
    });
}

void Engine::holdJoins() {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_hold_joins(h, s);
    });
}

// A plain integer result needs no lifting, so the lambda's return value travels straight back
// through method.
std::uint64_t Engine::joinsHeld() {
    return method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h,
                      FfiCallStatus* s) { return e.method_engine_joins_held(h, s); });
}

// The station id is 32 bits wide, unlike the 64-bit ids of calls, requests, cues and pings. It is
// passed by value and only the role needs a buffer.
void Engine::moveStation(std::uint32_t id, const std::string& role) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_move_station(h, id, f.lowerString(role), s);
    });
}

void Engine::networkChanged() {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_network_changed(h, s);
    });
}

void Engine::ping(const SignalTarget& target) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_ping(h, FfiConverterTypeSignalTarget::lower(target, f), s);
    });
}

void Engine::removeStation(std::uint32_t id) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_remove_station(h, id, s);
    });
}

void Engine::sendCue(const std::string& party, CueKind cue) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        const FfiBuffer p = f.lowerString(party);
        // The party is lowered before the cue, and both conversions finish before the entry point
        // runs.
        e.method_engine_send_cue(h, p, FfiConverterTypeCueKind::lower(cue, f), s);
    });
}

void Engine::sendText(const SignalTarget& target, const std::string& toName,
                      const std::string& text) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        // Target, name and text are lowered in that order. An empty name or text is still sent as
        // a buffer of length 0; it is not skipped or rejected here.
        const FfiBuffer t = FfiConverterTypeSignalTarget::lower(target, f);
        const FfiBuffer n = f.lowerString(toName);
        e.method_engine_send_text(h, t, n, f.lowerString(text), s);
    });
}

// The level is not clamped or checked on this side, so out-of-range values and NaN reach the
// engine as given. The other float setters below pass their values on in the same way.
void Engine::setAnnouncementLevel(float level) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_set_announcement_level(h, level, s);
    });
}

void Engine::setCamera(std::optional<std::uint16_t> number) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        // An empty optional is sent on as a value of its own rather than skipping the call, so the
        // engine can tell no number from camera number 0.
        e.method_engine_set_camera(h, FfiConverterOptionUInt16::lower(number, f), s);
    });
}

void Engine::setDucking(float amount) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_set_ducking(h, amount, s);
    });
}

// Both lists go over in a single call, so there is no way to send one of them alone. An empty
// vector is still converted and passed.
void Engine::setKeys(const std::vector<std::string>& talk, const std::vector<std::string>& listen) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        const FfiBuffer t = FfiConverterSequenceString::lower(talk, f);
        e.method_engine_set_keys(h, t, FfiConverterSequenceString::lower(listen, f), s);
    });
}

void Engine::setLatencyTest(bool enabled) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        // The flag crosses the boundary as an integer, 1 for true and 0 for false, like the other
        // switches in this class.
        e.method_engine_set_latency_test(h, enabled ? 1 : 0, s);
    });
}

void Engine::setMasterLevel(float level) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_set_master_level(h, level, s);
    });
}

void Engine::setMicGain(float gain) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_set_mic_gain(h, gain, s);
    });
}

void Engine::setNoiseCancel(bool enabled) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_set_noise_cancel(h, enabled ? 1 : 0, s);
    });
}

void Engine::setPartyEar(const std::string& party, Ear ear) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        const FfiBuffer p = f.lowerString(party);
        e.method_engine_set_party_ear(h, p, FfiConverterTypeEar::lower(ear, f), s);
    });
}

void Engine::setPartyLevel(const std::string& party, float level) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_set_party_level(h, f.lowerString(party), level, s);
    });
}

// Passing no url still makes the call, with the absence encoded in the buffer.
void Engine::setRelay(const std::optional<std::string>& url) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_set_relay(h, FfiConverterOptionString::lower(url, f), s);
    });
}

void Engine::setRoute(const std::string& route) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_set_route(h, f.lowerString(route), s);
    });
}

void Engine::setSidetone(float level) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_set_sidetone(h, level, s);
    });
}

void Engine::setStationLevel(std::uint32_t station, float level) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_set_station_level(h, station, level, s);
    });
}

// As with the relay, an empty optional is sent to the engine and does not turn the call into a
// no-op.
void Engine::setToken(const std::optional<std::string>& token) {
    method([&](BindingFrame& f, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_set_token(h, FfiConverterOptionString::lower(token, f), s);
    });
}

void Engine::setVoiceActivated(bool enabled) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_set_voice_activated(h, enabled ? 1 : 0, s);
    });
}

void Engine::setVoiceSensitivity(float sensitivity) {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_set_voice_sensitivity(h, sensitivity, s);
    });
}

// Works in two steps: the call hands back a serialized buffer, then the converter rebuilds the C++
// value from it. The frame is taken as a local first because the decoding step needs it after
// method has returned.
EngineSnapshot Engine::snapshot() {
    BindingFrame& frame = *frame_;
    const FfiBuffer buffer =
        method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
            return e.method_engine_snapshot(h, s);
        });
    // Decoding happens after the call's status has been dealt with, so it has no status to report
    // through. Running it under guard gives its exceptions a separate path.
    return frame.guard([&] { return FfiConverterTypeEngineSnapshot::lift(buffer, frame); });
}

void Engine::stopAnnouncements() {
    method([&](BindingFrame&, const EngineEntryPoints& e, std::uint64_t h, FfiCallStatus* s) {
        e.method_engine_stop_announcements(h, s);
    });
}

// Takes over the reference behind the handle. Lifting one handle twice would create two wrappers
// that both free it, so a second wrapper needs a clone.
std::shared_ptr<Engine> FfiConverterTypeEngine::lift(std::uint64_t handle, BindingFrame& frame) {
    return std::make_shared<Engine>(Engine::UnsafeFromHandle{handle}, frame);
}

// Sends a clone so that the wrapper and the receiver each hold a reference and can let go in
// either order.
std::uint64_t FfiConverterTypeEngine::lower(const Engine& engine) {
    return engine.cloneHandle();
}

std::shared_ptr<Engine> FfiConverterTypeEngine::read(FfiReader& reader, BindingFrame& frame) {
    // Consumes eight bytes from the reader and adopts the handle found there, under the same
    // ownership rule as lift.
    return lift(reader.u64(), frame);
}

void FfiConverterTypeEngine::write(const Engine& engine, FfiWriter& writer) {
    // The written bytes carry a reference, not just a number. Whoever reads them back takes it
    // over, so one written handle should be read exactly once.
    writer.u64(engine.cloneHandle());
}

std::shared_ptr<Engine> FfiConverterTypeEngine_lift(std::uint64_t handle) {
    // Passes no frame, so the default argument of lift decides which one the wrapper uses.
    return FfiConverterTypeEngine::lift(handle);
}

std::uint64_t FfiConverterTypeEngine_lower(const Engine& engine) {
    return FfiConverterTypeEngine::lower(engine);
}

}  // namespace intercom_engine
