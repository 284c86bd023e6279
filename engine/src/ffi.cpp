// The exported C interface. Every object function runs its work under a guard:
// nothing thrown inside the engine crosses into the caller; it becomes status
// code 2 with the exception's text. Object handles are reference counts kept
// beside the object, so a clone returns the same handle value.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/audio.hpp"
#include "engine/engine.hpp"
#include "engine/natural_voice.hpp"
#include "ffi_codec.hpp"
#include "intercom_engine/interface_checksums.hpp"
#include "intercom_engine/intercom_engine.h"

namespace engine::ffi {
namespace {

// Turns flat C calls into calls on two kinds of C++ object, an engine and a natural voice.
// Argument buffers are taken over before the guard starts and decoded inside it; results are
// encoded into fresh heap buffers that the caller gives back through the exported free function. A
// method call uses up one reference, so a caller that wants to keep its handle clones it first.
// Errors inside a method go to the call status, while exhausted memory, a reference overflow or a
// malformed buffer in the buffer functions ends the process. The audio functions stand apart: they
// have no status and answer a zero handle with silence.
[[noreturn]] void die(std::string_view what) noexcept {
    std::fprintf(stderr, "intercom_engine: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

// An empty buffer may have a null pointer, but only with length and capacity both 0. Null data
// with length 0 and capacity 8 is invalid, while non-null data with length 0 is fine.
bool valid(const FfiBuffer& b) {
    return b.len <= b.capacity && (b.data != nullptr || (b.len == 0 && b.capacity == 0));
}

// Meant only for a buffer that failed valid(). Length 9 with capacity 4 takes the first branch;
// once that is ruled out, null data is the only cause left, so the last return needs no test.
std::string invalid_text(const FfiBuffer& b) {
    if (b.len > b.capacity) {
        return "invalid buffer: len " + std::to_string(b.len) + " exceeds capacity " +
               std::to_string(b.capacity);
    }
    return "invalid buffer: null data with len " + std::to_string(b.len) + " and capacity " +
           std::to_string(b.capacity);
}

// The new buffer is zero-filled with length equal to capacity. Size 0 gives the null buffer
// without touching the heap, which valid() accepts. Memory comes from the C heap because the
// reserve and free paths use realloc and free on it.
FfiBuffer allocate(std::uint64_t size) {
    if (size == 0) return FfiBuffer{0, 0, nullptr};
    // Matters where size_t is narrower than 64 bits: without it the cast below would cut the size
    // down and the buffer would claim more bytes than it has.
    if (size > std::numeric_limits<std::size_t>::max()) die("buffer size out of range");
    auto* data = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1));
    if (data == nullptr) die("out of memory allocating a buffer");
    return FfiBuffer{size, size, data};
}

FfiBuffer copy_of(std::span<const std::uint8_t> bytes) {
    FfiBuffer b = allocate(bytes.size());
    // An empty span may have a null pointer, and memcpy must not be given one even for zero bytes.
    if (!bytes.empty()) std::memcpy(b.data, bytes.data(), bytes.size());
    return b;
}

// Buffers given to the engine are its own from then on; an invalid one is
// never freed, since its pointer cannot be trusted.
void release(const FfiBuffer& b) {
    if (!valid(b)) die(invalid_text(b));
    // A valid empty buffer may have null data, which free accepts and ignores.
    std::free(b.data);
}

// Copies the message into a buffer that the caller then owns, so the text outlives the exception
// it came from. Without a status there is nowhere to report to, and the process ends with the
// message on stderr instead.
void report_failure(FfiCallStatus* status, std::string_view message) noexcept {
    if (status == nullptr) die(message);
    status->code = INTERCOM_ENGINE_CALL_PANIC;
    status->errorBuffer =
        copy_of(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

// An argument that cannot be read; the method is not called.
struct ConvertError {
    // A view, not a copy: it must point at text that outlives the throw. The callers here pass
    // string literals, which do.
    std::string_view arg;
    std::string reason;
};

// Runs the work and turns whatever it throws into a filled-in status. A successful call does not
// write to the status, so the code the caller put there beforehand stays. Handlers run after the
// work's locals are destroyed, so a handle reference held inside the work is already given up when
// the failure is reported.
template <class R, class Work>
R guarded(FfiCallStatus* status, Work&& work) noexcept {
    try {
        return work();
    } catch (const ConvertError& e) {
        report_failure(status, "Failed to convert arg '" + std::string(e.arg) + "': " + e.reason);
    } catch (const std::exception& e) {
        report_failure(status, e.what());
    } catch (...) {
        report_failure(status, "Unknown panic!");
    }
    // Reached only after a failure when R is not void. The caller gets a zero value, such as
    // handle 0 or an empty buffer, and must look at the status to tell it from a real result.
    if constexpr (!std::is_void_v<R>) return R{};
}

// Owns one argument buffer for the length of the call, whatever its outcome.
class ArgBuffer {
  public:
    // Does not check the buffer, because this runs outside the guard. The check waits until
    // bytes() is called inside it, where a throw can still become a status.
    explicit ArgBuffer(FfiBuffer b) : b_(b) {}
    ~ArgBuffer() {
        // An invalid buffer is left alone here instead of ending the process as release() does; if
        // the method read it, the status already carries the reason.
        if (valid(b_)) std::free(b_.data);
    }
    ArgBuffer(const ArgBuffer&) = delete;
    ArgBuffer& operator=(const ArgBuffer&) = delete;

    std::span<const std::uint8_t> bytes() const {
        // Reported through the std::exception handler, so the message is the plain buffer text
        // without the argument's name. The returned span points into the buffer and is good only
        // while this object lives.
        if (!valid(b_)) throw std::invalid_argument(invalid_text(b_));
        return {b_.data, static_cast<std::size_t>(b_.len)};
    }

    // A top-level text: its bytes as they come.
    std::string text() const {
        const auto b = bytes();
        return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }

    // Decodes the buffer with the given reader function. Errors collect in the Reader and are
    // looked at only once, after the value is built, so a value made from bad bytes is dropped by
    // the throw and never reaches the engine.
    template <class ReadValue>
    auto lift(std::string_view arg, ReadValue read_value) const {
        Reader r(bytes());
        auto value = read_value(r);
        // Must come before the ok() test, so that an error found on finishing also rejects the
        // argument.
        r.finish();
        if (!r.ok()) throw ConvertError{arg, describe(*r.error())};
        return value;
    }

  private:
    FfiBuffer b_;
};

// Accepts exactly 0 and 1; 2 or -1 throws instead of counting as true. It has to be called inside
// a guarded lambda, since a throw outside it would leave a noexcept function and terminate the
// program.
bool lift_bool(std::string_view arg, std::int8_t v) {
    if (v != 0 && v != 1) throw ConvertError{arg, "unexpected byte for Boolean"};
    return v == 1;
}

// Encodes a result for the caller. The Writer's bytes are copied to the C heap because the Writer
// ends with this function and the caller releases the result through the buffer free function.
template <class Write>
FfiBuffer lower(const Write& value) {
    Writer w;
    write(w, value);
    return copy_of(w.bytes());
}

// The reference-counted allocation behind a handle.
template <class T>
struct Object {
    template <class... Args>
    explicit Object(Args&&... args) : value(std::forward<Args>(args)...) {}
    // Starts at 1: the reference that belongs to the handle the constructor function returns.
    std::atomic<std::uint64_t> refs{1};
    T value;
};

// Half of the counter's range. The rest is headroom, so threads that add references while another
// one is about to abort cannot wrap the count to zero.
constexpr std::uint64_t kMaxRefs = std::numeric_limits<std::int64_t>::max();

// Only reinterprets the number, with no lookup or check. T must be the type the handle was made
// with, and the object must still have a reference.
template <class T>
Object<T>* object_of(std::uint64_t handle) {
    return reinterpret_cast<Object<T>*>(static_cast<std::uintptr_t>(handle));
}

template <class T>
std::uint64_t handle_of(Object<T>* object) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
}

// Relaxed order is enough because the caller already holds a reference, so the object cannot go
// away meanwhile. fetch_add gives the count before the addition: a clone of a new object sees 1
// and leaves 2.
template <class T>
std::uint64_t add_ref(std::uint64_t handle) {
    if (object_of<T>(handle)->refs.fetch_add(1, std::memory_order_relaxed) >= kMaxRefs) {
        die("object reference count overflow");
    }
    return handle;
}

// The thread that sees the old count 1 deletes the object. The release half publishes this
// thread's writes to the object, and the acquire half lets the deleting thread see those of the
// others before the destructor runs.
template <class T>
void drop_ref(std::uint64_t handle) {
    Object<T>* object = object_of<T>(handle);
    if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

// Takes over the reference that a handle passed to a method carries and gives
// it up when the call ends, also when it fails.
template <class T>
class HandleRef {
  public:
    explicit HandleRef(std::uint64_t handle) : handle_(handle) {}
    // May run the object's destructor on the calling thread, when this was the last reference.
    ~HandleRef() { drop_ref<T>(handle_); }
    HandleRef(const HandleRef&) = delete;
    HandleRef& operator=(const HandleRef&) = delete;
    T& operator*() const { return object_of<T>(handle_)->value; }
    T* operator->() const { return &object_of<T>(handle_)->value; }

  private:
    std::uint64_t handle_;
};

// The engine object: the Engine behind its own shared pointer, which the
// engine's parts may hold as well.
using EngineObject = std::shared_ptr<Engine>;
using VoiceObject = kokoro::NaturalVoice;

// Runs work on the Engine behind a handle. With a count of 1, a clone makes it 2 and this call
// brings it back to 1; without the clone the call would delete the object on its way out. The
// result is complete before the reference is dropped, so work may build it from the live engine.
template <class R = void, class Work>
R engine_method(std::uint64_t handle, FfiCallStatus* status, Work&& work) noexcept {
    return guarded<R>(status, [&]() -> R {
        // Taken inside the guard but after the argument buffers, which the callers own outside it.
        // It is therefore released first, and the buffers are freed when the exported function
        // returns.
        HandleRef<EngineObject> engine(handle);
        // Two steps: the first star gives the shared pointer stored in the object, the second the
        // Engine itself.
        return work(**engine);
    });
}

// Same contract as engine_method, but the object holds the voice directly, so one dereference is
// enough.
template <class R = void, class Work>
R voice_method(std::uint64_t handle, FfiCallStatus* status, Work&& work) noexcept {
    return guarded<R>(status, [&]() -> R {
        HandleRef<VoiceObject> voice(handle);
        return work(*voice);
    });
}

}  // namespace
}  // namespace engine::ffi

using namespace engine::ffi;
using engine::Engine;

extern "C" {

// The status is ignored: a size that cannot be met ends the process, so a return means the buffer
// has the full size.
FfiBuffer ffi_intercom_engine_buffer_alloc(uint64_t size, FfiCallStatus*) noexcept {
    return allocate(size);
}

// Copies the bytes, so the caller keeps its own memory. The length is signed and is checked before
// the cast, which would turn -1 into a huge size. Null data is allowed with length 0.
FfiBuffer ffi_intercom_engine_buffer_from_bytes(FfiBytes bytes, FfiCallStatus*) noexcept {
    if (bytes.len < 0) die("negative byte count");
    if (bytes.data == nullptr && bytes.len != 0) die("null bytes with a non-zero length");
    return copy_of({bytes.data, static_cast<std::size_t>(bytes.len)});
}

void ffi_intercom_engine_buffer_free(FfiBuffer buffer, FfiCallStatus*) noexcept {
    release(buffer);
}

// Takes over the buffer and returns one with room for additional bytes beyond its length. The old
// value must not be used afterwards, since its pointer may have been freed by the move. With
// length 10 and capacity 16, asking for 6 returns it unchanged, while asking for 7 grows the
// capacity to 17.
FfiBuffer ffi_intercom_engine_buffer_reserve(FfiBuffer buffer, uint64_t additional,
                                             FfiCallStatus*) noexcept {
    if (!valid(buffer)) die(invalid_text(buffer));
    // Compares by subtraction because the sum itself could wrap to a small number and pass as
    // already large enough.
    if (additional > std::numeric_limits<std::uint64_t>::max() - buffer.len) {
        die("buffer size out of range");
    }
    const std::uint64_t wanted = buffer.len + additional;
    if (wanted <= buffer.capacity) return buffer;
    if (wanted > std::numeric_limits<std::size_t>::max()) die("buffer size out of range");
    // Here wanted is above the capacity and so never 0. Null data from an empty buffer makes
    // realloc act like malloc. Unlike in allocate(), the added bytes are not zeroed; the length
    // stays as it was, so they do not count as content.
    auto* data = static_cast<std::uint8_t*>(std::realloc(buffer.data, wanted));
    if (data == nullptr) die("out of memory growing a buffer");
    return FfiBuffer{wanted, buffer.len, data};
}

uint32_t ffi_intercom_engine_contract_version(void) noexcept {
    return kContractVersion;
}

// Engine object.

uint64_t intercom_engine_fn_constructor_engine_new(FfiCallStatus* status) noexcept {
    // The handle starts with one reference, owned by the caller. If creation throws, the result is
    // 0 and the status holds the reason.
    return guarded<uint64_t>(status,
                             [] { return handle_of(new Object<EngineObject>(Engine::create())); });
}

// Needs no guard, as add_ref throws nothing; a count overflow ends the process instead.
uint64_t intercom_engine_fn_clone_engine(uint64_t handle, FfiCallStatus*) noexcept {
    return add_ref<EngineObject>(handle);
}

// Gives up one reference, not necessarily the object: a method still running on another thread
// holds its own, and the engine goes away when the last one is dropped.
void intercom_engine_fn_free_engine(uint64_t handle, FfiCallStatus* status) noexcept {
    guarded<void>(status, [&] { drop_ref<EngineObject>(handle); });
}

void intercom_engine_fn_method_engine_allow_joins(uint64_t handle, uint64_t hold,
                                                  FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.allow_joins(hold); });
}

void intercom_engine_fn_method_engine_announce(uint64_t handle, FfiBuffer tone, FfiBuffer speech,
                                               FfiCallStatus* status) noexcept {
    // Owned outside the guard, so both buffers are freed even when reading the first one fails and
    // the second is never looked at.
    ArgBuffer tone_arg(tone), speech_arg(speech);
    engine_method(handle, status, [&](Engine& e) {
        auto t = tone_arg.lift("tone", read_announcement_tone);
        auto s = speech_arg.lift("speech", read_floats);
        e.announce(t, std::move(s));
    });
}

void intercom_engine_fn_method_engine_answer_call(uint64_t handle, uint64_t id,
                                                  FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.answer_call(id); });
}

void intercom_engine_fn_method_engine_approve_request(uint64_t handle, uint64_t id, FfiBuffer role,
                                                      FfiCallStatus* status) noexcept {
    ArgBuffer role_arg(role);
    engine_method(handle, status, [&](Engine& e) { e.approve_request(id, role_arg.text()); });
}

uint64_t intercom_engine_fn_method_engine_audio_handle(uint64_t handle,
                                                       FfiCallStatus* status) noexcept {
    // A failure gives 0, which the audio entry points below answer with silence.
    return engine_method<uint64_t>(handle, status, [](Engine& e) { return e.audio_handle(); });
}

void intercom_engine_fn_method_engine_call(uint64_t handle, FfiBuffer target, FfiBuffer to_name,
                                           FfiCallStatus* status) noexcept {
    ArgBuffer target_arg(target), to_name_arg(to_name);
    engine_method(handle, status, [&](Engine& e) {
        // Read in its own statement because C++ leaves the order of evaluating function arguments
        // open; this way a bad target is always reported before a bad name.
        auto t = target_arg.lift("target", read_signal_target);
        e.call(std::move(t), to_name_arg.text());
    });
}

void intercom_engine_fn_method_engine_cancel_call(uint64_t handle, FfiCallStatus* status) noexcept {
    engine_method(handle, status, [](Engine& e) { e.cancel_call(); });
}

void intercom_engine_fn_method_engine_clear_messages(uint64_t handle,
                                                     FfiCallStatus* status) noexcept {
    engine_method(handle, status, [](Engine& e) { e.clear_messages(); });
}

void intercom_engine_fn_method_engine_connect(uint64_t handle, FfiBuffer server, FfiBuffer name,
                                              FfiBuffer role, FfiBuffer token, FfiBuffer guest_id,
                                              FfiCallStatus* status) noexcept {
    ArgBuffer server_arg(server), name_arg(name), role_arg(role), token_arg(token),
        guest_id_arg(guest_id);
    // Plain texts are the buffer's raw bytes, while optional ones go through the codec, which has
    // to tell an absent value from an empty text. Separate statements read them in parameter
    // order, so the first bad one is the one reported, and connect runs only when all five are
    // good.
    engine_method(handle, status, [&](Engine& e) {
        auto s = server_arg.text();
        auto n = name_arg.text();
        auto r = role_arg.text();
        auto t = token_arg.lift("token", read_optional_string);
        auto g = guest_id_arg.lift("guest_id", read_optional_string);
        e.connect(std::move(s), std::move(n), std::move(r), std::move(t), std::move(g));
    });
}

void intercom_engine_fn_method_engine_connect_feed(uint64_t handle, FfiBuffer server,
                                                   FfiBuffer name, FfiCallStatus* status) noexcept {
    ArgBuffer server_arg(server), name_arg(name);
    engine_method(handle, status, [&](Engine& e) {
        auto s = server_arg.text();
        e.connect_feed(std::move(s), name_arg.text());
    });
}

void intercom_engine_fn_method_engine_decline_call(uint64_t handle, uint64_t id,
                                                   FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.decline_call(id); });
}

void intercom_engine_fn_method_engine_decline_request(uint64_t handle, uint64_t id,
                                                      FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.decline_request(id); });
}

void intercom_engine_fn_method_engine_disconnect(uint64_t handle, FfiCallStatus* status) noexcept {
    engine_method(handle, status, [](Engine& e) { e.disconnect(); });
}

void intercom_engine_fn_method_engine_dismiss_cue(uint64_t handle, uint64_t id,
                                                  FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.dismiss_cue(id); });
}

void intercom_engine_fn_method_engine_dismiss_ping(uint64_t handle, uint64_t id,
                                                   FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.dismiss_ping(id); });
}

void intercom_engine_fn_method_engine_hang_up(uint64_t handle, FfiBuffer party,
                                              FfiCallStatus* status) noexcept {
    ArgBuffer party_arg(party);
    engine_method(handle, status, [&](Engine& e) { e.hang_up(party_arg.text()); });
}

void intercom_engine_fn_method_engine_hold_joins(uint64_t handle, FfiCallStatus* status) noexcept {
    engine_method(handle, status, [](Engine& e) { e.hold_joins(); });
}

uint64_t intercom_engine_fn_method_engine_joins_held(uint64_t handle,
                                                     FfiCallStatus* status) noexcept {
    // A failed call also returns 0, so only the status tells it from a real 0.
    return engine_method<uint64_t>(handle, status, [](Engine& e) { return e.joins_held(); });
}

void intercom_engine_fn_method_engine_move_station(uint64_t handle, uint32_t id, FfiBuffer role,
                                                   FfiCallStatus* status) noexcept {
    ArgBuffer role_arg(role);
    engine_method(handle, status, [&](Engine& e) { e.move_station(id, role_arg.text()); });
}

void intercom_engine_fn_method_engine_network_changed(uint64_t handle,
                                                      FfiCallStatus* status) noexcept {
    engine_method(handle, status, [](Engine& e) { e.network_changed(); });
}

void intercom_engine_fn_method_engine_ping(uint64_t handle, FfiBuffer target,
                                           FfiCallStatus* status) noexcept {
    ArgBuffer target_arg(target);
    // The target is lifted within the lambda, so a decoding error is caught by the guard and ping
    // is not called.
    engine_method(handle, status,
                  [&](Engine& e) { e.ping(target_arg.lift("target", read_signal_target)); });
}

void intercom_engine_fn_method_engine_remove_station(uint64_t handle, uint32_t id,
                                                     FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.remove_station(id); });
}

void intercom_engine_fn_method_engine_send_cue(uint64_t handle, FfiBuffer party, FfiBuffer cue,
                                               FfiCallStatus* status) noexcept {
    ArgBuffer party_arg(party), cue_arg(cue);
    engine_method(handle, status, [&](Engine& e) {
        auto p = party_arg.text();
        e.send_cue(std::move(p), cue_arg.lift("cue", read_cue_kind));
    });
}

void intercom_engine_fn_method_engine_send_text(uint64_t handle, FfiBuffer target,
                                                FfiBuffer to_name, FfiBuffer text,
                                                FfiCallStatus* status) noexcept {
    ArgBuffer target_arg(target), to_name_arg(to_name), text_arg(text);
    engine_method(handle, status, [&](Engine& e) {
        auto t = target_arg.lift("target", read_signal_target);
        auto n = to_name_arg.text();
        e.send_text(std::move(t), std::move(n), text_arg.text());
    });
}

void intercom_engine_fn_method_engine_set_announcement_level(uint64_t handle, float level,
                                                             FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.set_announcement_level(level); });
}

void intercom_engine_fn_method_engine_set_camera(uint64_t handle, FfiBuffer number,
                                                 FfiCallStatus* status) noexcept {
    ArgBuffer number_arg(number);
    engine_method(handle, status,
                  [&](Engine& e) { e.set_camera(number_arg.lift("number", read_optional_u16)); });
}

void intercom_engine_fn_method_engine_set_ducking(uint64_t handle, float amount,
                                                  FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.set_ducking(amount); });
}

void intercom_engine_fn_method_engine_set_keys(uint64_t handle, FfiBuffer talk, FfiBuffer listen,
                                               FfiCallStatus* status) noexcept {
    ArgBuffer talk_arg(talk), listen_arg(listen);
    // Both lists are decoded before the engine is touched, so a bad listen list leaves the talk
    // keys unchanged as well.
    engine_method(handle, status, [&](Engine& e) {
        auto t = talk_arg.lift("talk", read_strings);
        auto l = listen_arg.lift("listen", read_strings);
        e.set_keys(std::move(t), std::move(l));
    });
}

void intercom_engine_fn_method_engine_set_latency_test(uint64_t handle, int8_t enabled,
                                                       FfiCallStatus* status) noexcept {
    engine_method(handle, status,
                  [&](Engine& e) { e.set_latency_test(lift_bool("enabled", enabled)); });
}

void intercom_engine_fn_method_engine_set_master_level(uint64_t handle, float level,
                                                       FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.set_master_level(level); });
}

void intercom_engine_fn_method_engine_set_mic_gain(uint64_t handle, float gain,
                                                   FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.set_mic_gain(gain); });
}

void intercom_engine_fn_method_engine_set_noise_cancel(uint64_t handle, int8_t enabled,
                                                       FfiCallStatus* status) noexcept {
    engine_method(handle, status,
                  [&](Engine& e) { e.set_noise_cancel(lift_bool("enabled", enabled)); });
}

void intercom_engine_fn_method_engine_set_party_ear(uint64_t handle, FfiBuffer party, FfiBuffer ear,
                                                    FfiCallStatus* status) noexcept {
    ArgBuffer party_arg(party), ear_arg(ear);
    engine_method(handle, status, [&](Engine& e) {
        auto p = party_arg.text();
        e.set_party_ear(std::move(p), ear_arg.lift("ear", read_ear));
    });
}

void intercom_engine_fn_method_engine_set_party_level(uint64_t handle, FfiBuffer party, float level,
                                                      FfiCallStatus* status) noexcept {
    ArgBuffer party_arg(party);
    engine_method(handle, status, [&](Engine& e) { e.set_party_level(party_arg.text(), level); });
}

void intercom_engine_fn_method_engine_set_relay(uint64_t handle, FfiBuffer url,
                                                FfiCallStatus* status) noexcept {
    // An optional text in the codec's form, unlike the route below, whose buffer is the bare text.
    ArgBuffer url_arg(url);
    engine_method(handle, status,
                  [&](Engine& e) { e.set_relay(url_arg.lift("url", read_optional_string)); });
}

void intercom_engine_fn_method_engine_set_route(uint64_t handle, FfiBuffer route,
                                                FfiCallStatus* status) noexcept {
    ArgBuffer route_arg(route);
    engine_method(handle, status, [&](Engine& e) { e.set_route(route_arg.text()); });
}

void intercom_engine_fn_method_engine_set_sidetone(uint64_t handle, float level,
                                                   FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.set_sidetone(level); });
}

void intercom_engine_fn_method_engine_set_station_level(uint64_t handle, uint32_t station,
                                                        float level,
                                                        FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.set_station_level(station, level); });
}

void intercom_engine_fn_method_engine_set_token(uint64_t handle, FfiBuffer token,
                                                FfiCallStatus* status) noexcept {
    ArgBuffer token_arg(token);
    engine_method(handle, status,
                  [&](Engine& e) { e.set_token(token_arg.lift("token", read_optional_string)); });
}

void intercom_engine_fn_method_engine_set_voice_activated(uint64_t handle, int8_t enabled,
                                                          FfiCallStatus* status) noexcept {
    engine_method(handle, status,
                  [&](Engine& e) { e.set_voice_activated(lift_bool("enabled", enabled)); });
}

void intercom_engine_fn_method_engine_set_voice_sensitivity(uint64_t handle, float sensitivity,
                                                            FfiCallStatus* status) noexcept {
    engine_method(handle, status, [&](Engine& e) { e.set_voice_sensitivity(sensitivity); });
}

FfiBuffer intercom_engine_fn_method_engine_snapshot(uint64_t handle,
                                                    FfiCallStatus* status) noexcept {
    // The snapshot is encoded while the engine reference is still held. The returned buffer
    // belongs to the caller, who gives it back through the buffer free function.
    return engine_method<FfiBuffer>(handle, status, [](Engine& e) { return lower(e.snapshot()); });
}

void intercom_engine_fn_method_engine_stop_announcements(uint64_t handle,
                                                         FfiCallStatus* status) noexcept {
    engine_method(handle, status, [](Engine& e) { e.stop_announcements(); });
}

// Natural-voice object.

uint64_t intercom_engine_fn_constructor_naturalvoice_new(FfiBuffer dir,
                                                         FfiCallStatus* status) noexcept {
    ArgBuffer dir_arg(dir);
    // The voice is built in place inside its counted object. The directory text is read within the
    // guard, so an invalid buffer gives handle 0 and a status, as does a constructor that throws.
    return guarded<uint64_t>(status,
                             [&] { return handle_of(new Object<VoiceObject>(dir_arg.text())); });
}

uint64_t intercom_engine_fn_clone_naturalvoice(uint64_t handle, FfiCallStatus*) noexcept {
    return add_ref<VoiceObject>(handle);
}

void intercom_engine_fn_free_naturalvoice(uint64_t handle, FfiCallStatus* status) noexcept {
    guarded<void>(status, [&] { drop_ref<VoiceObject>(handle); });
}

void intercom_engine_fn_method_naturalvoice_cancel_download(uint64_t handle,
                                                            FfiCallStatus* status) noexcept {
    voice_method(handle, status, [](VoiceObject& v) { v.cancel_download(); });
}

void intercom_engine_fn_method_naturalvoice_download(uint64_t handle,
                                                     FfiCallStatus* status) noexcept {
    // The reference is held until download returns, so freeing another handle reference meanwhile
    // cannot destroy the voice. A cancel sent from another thread during the call needs a cloned
    // reference of its own.
    voice_method(handle, status, [](VoiceObject& v) { v.download(); });
}

uint32_t intercom_engine_fn_method_naturalvoice_download_megabytes(uint64_t handle,
                                                                   FfiCallStatus* status) noexcept {
    return voice_method<uint32_t>(handle, status,
                                  [](VoiceObject& v) { return v.download_megabytes(); });
}

void intercom_engine_fn_method_naturalvoice_preload(uint64_t handle,
                                                    FfiCallStatus* status) noexcept {
    voice_method(handle, status, [](VoiceObject& v) { v.preload(); });
}

void intercom_engine_fn_method_naturalvoice_remove(uint64_t handle,
                                                   FfiCallStatus* status) noexcept {
    voice_method(handle, status, [](VoiceObject& v) { v.remove(); });
}

FfiBuffer intercom_engine_fn_method_naturalvoice_speak(uint64_t handle, FfiBuffer text,
                                                       FfiBuffer voice,
                                                       FfiCallStatus* status) noexcept {
    ArgBuffer text_arg(text), voice_arg(voice);
    return voice_method<FfiBuffer>(handle, status, [&](VoiceObject& v) {
        // Read first, so an invalid text buffer is reported before an invalid voice buffer. Both
        // stay owned outside the guard until the speech has been encoded.
        auto t = text_arg.text();
        return lower(v.speak(t, voice_arg.text()));
    });
}

FfiBuffer intercom_engine_fn_method_naturalvoice_status(uint64_t handle,
                                                        FfiCallStatus* status) noexcept {
    return voice_method<FfiBuffer>(handle, status,
                                   [](VoiceObject& v) { return lower(v.status()); });
}

void intercom_engine_fn_method_naturalvoice_unload(uint64_t handle,
                                                   FfiCallStatus* status) noexcept {
    voice_method(handle, status, [](VoiceObject& v) { v.unload(); });
}

FfiBuffer intercom_engine_fn_method_naturalvoice_voices(uint64_t handle,
                                                        FfiCallStatus* status) noexcept {
    return voice_method<FfiBuffer>(handle, status,
                                   [](VoiceObject& v) { return lower(v.voices()); });
}

// Interface checksums.

#define INTERCOM_CHECKSUM(exported)                               \
    uint16_t intercom_engine_checksum_##exported(void) noexcept { \
        return checksum_of_entry_point(#exported);                \
    }
// Defines one exported function per name in the list. An entry named foo would become
// intercom_engine_checksum_foo, which passes the text "foo" to the checksum lookup, so a name
// added to the list gets its function without further code here.
INTERCOM_ENGINE_CHECKED_FUNCTIONS(INTERCOM_CHECKSUM)
#undef INTERCOM_CHECKSUM

// The list in the C header and the signatures name the same functions in the same order.
#define INTERCOM_ENTRY_POINT_NAME(exported) #exported,
static_assert(
    entry_points_follow_signatures({INTERCOM_ENGINE_CHECKED_FUNCTIONS(INTERCOM_ENTRY_POINT_NAME)}));
#undef INTERCOM_ENTRY_POINT_NAME

// Audio entry points: no locks, no allocation, nothing thrown.

void intercom_audio_process(uint64_t audio_handle, const float* input, float* output,
                            uint32_t frames) noexcept {
    // With no output there is nowhere to write, not even silence.
    if (output == nullptr) return;
    const std::span<float> out(output, frames);
    // Handle 0 stands for no engine. The output is still filled, since otherwise the caller would
    // play whatever the buffer held before.
    if (audio_handle == 0) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    // A missing input becomes an empty span, not one of frames zeros, so the input can be shorter
    // than the output: 480 frames without input arrive as 0 samples in and 480 out.
    const std::span<const float> in =
        input != nullptr ? std::span<const float>(input, frames) : std::span<const float>();
    engine::audio::process_handle(audio_handle, in, out);
}

void intercom_audio_process_stereo(uint64_t audio_handle, const float* input, float* left,
                                   float* right, uint32_t frames) noexcept {
    // If either side is missing, neither is written, so the one that was given keeps its old
    // content.
    if (left == nullptr || right == nullptr) return;
    // Left and right are separate buffers of frames samples each, not one interleaved buffer of
    // twice that length.
    const std::span<float> l(left, frames), r(right, frames);
    if (audio_handle == 0) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        return;
    }
    const std::span<const float> in =
        input != nullptr ? std::span<const float>(input, frames) : std::span<const float>();
    engine::audio::process_stereo_handle(audio_handle, in, l, r);
}

}  // extern "C"
