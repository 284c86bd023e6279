/* The engine library's exported interface, usable from C and C++.
 *
 * Every buffer that crosses this interface is allocated by the library; whoever
 * holds it last gives it back with ffi_intercom_engine_buffer_free. Object
 * handles carry one reference each: a method call consumes the reference of the
 * handle it is given, so the caller clones the handle before every call. */
#ifndef INTERCOM_ENGINE_H
#define INTERCOM_ENGINE_H

#include <stdint.h>

#if defined(__GNUC__)
/* Default visibility keeps these symbols exported even when the library is built with hidden
   visibility as its default; an entry point declared without it could then not be found by the
   bindings. */
#define INTERCOM_ENGINE_API __attribute__((visibility("default")))
#else
#define INTERCOM_ENGINE_API
#endif

/* Nothing is thrown across this interface. */
#ifdef __cplusplus
#define INTERCOM_ENGINE_NOEXCEPT noexcept
#else
#define INTERCOM_ENGINE_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An empty buffer may carry a non-null data pointer that must not be read. */
typedef struct FfiBuffer {
    /* The struct crosses the interface by value, so the order and width of its fields are part of
       the binary contract. The signatures behind the checksums do not mention this layout, so a
       change here alters no checksum. */
    uint64_t capacity;
    uint64_t len;
    uint8_t* data;
} FfiBuffer;

/* Borrowed bytes of the caller, only read during the call. */
typedef struct FfiBytes {
    /* Signed 32-bit, unlike the 64-bit len of FfiBuffer, so one FfiBytes describes at most
       2147483647 bytes. */
    int32_t len;
    const uint8_t* data;
} FfiBytes;

/* Passed zero-filled; written only when a call fails. */
typedef struct FfiCallStatus {
    /* Holds one of the INTERCOM_ENGINE_CALL_ values. A successful call leaves it alone, so a
       status reused after a failure must be zeroed first or the old code would be read again. */
    int8_t code;
    /* After a failure this buffer belongs to the caller, who gives it back like any other; after a
       success it is still the caller's own zeroes. */
    FfiBuffer errorBuffer;
} FfiCallStatus;

/* These values travel in the int8_t code of FfiCallStatus, so they must stay within its range. */
enum {
    /* Must stay 0: success is never written, it is simply what the zero-filled status already
       says. */
    INTERCOM_ENGINE_CALL_SUCCESS = 0,
    INTERCOM_ENGINE_CALL_ERROR = 1,
    INTERCOM_ENGINE_CALL_PANIC = 2,
    INTERCOM_ENGINE_CALL_CANCELLED = 3
};

/* Buffer functions: a violated precondition ends the process. */
INTERCOM_ENGINE_API FfiBuffer ffi_intercom_engine_buffer_alloc(uint64_t size, FfiCallStatus* status)
    INTERCOM_ENGINE_NOEXCEPT;
/* The bytes are borrowed only for the call, so the returned buffer has storage of its own and the
   caller may release its bytes as soon as this returns. */
INTERCOM_ENGINE_API FfiBuffer ffi_intercom_engine_buffer_from_bytes(
    FfiBytes bytes, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* The buffer is passed by value, so the caller's copy still holds the old pointer afterwards; it
   must be neither read nor given back a second time. */
INTERCOM_ENGINE_API void ffi_intercom_engine_buffer_free(FfiBuffer buffer, FfiCallStatus* status)
    INTERCOM_ENGINE_NOEXCEPT;
/* Takes the old buffer by value and returns the one to use from then on. Capacity and data may
   both differ, so the old copy must be dropped, not freed as well. */
INTERCOM_ENGINE_API FfiBuffer ffi_intercom_engine_buffer_reserve(
    FfiBuffer buffer, uint64_t additional, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;

/* Takes no status, since it only reports a number to compare with the one the bindings were built
   for. It can tell apart interfaces whose signatures, and therefore checksums, are the same. */
INTERCOM_ENGINE_API uint32_t ffi_intercom_engine_contract_version(void) INTERCOM_ENGINE_NOEXCEPT;

/* Engine object. */
INTERCOM_ENGINE_API uint64_t intercom_engine_fn_constructor_engine_new(FfiCallStatus* status)
    INTERCOM_ENGINE_NOEXCEPT;
/* Adds one reference for a method call to consume. With a new engine the count goes 1, then 2
   after the clone, and back to 1 when the method has used it up; without the clone the method
   would consume the caller's own reference. */
INTERCOM_ENGINE_API uint64_t intercom_engine_fn_clone_engine(uint64_t handle, FfiCallStatus* status)
    INTERCOM_ENGINE_NOEXCEPT;
/* Gives back the one reference the caller kept, not those held by calls still running on their own
   clones. */
INTERCOM_ENGINE_API void intercom_engine_fn_free_engine(uint64_t handle, FfiCallStatus* status)
    INTERCOM_ENGINE_NOEXCEPT;

/* The join gate: once held, every start and every lost connection holds the station's joins
 * until allow_joins is given the current hold's number, which joins_held returns (0 while the
 * station may join). An engine never held joins as before. */
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_allow_joins(
    uint64_t handle, uint64_t hold, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* The tone is an enumeration and the speech a list of floats in the buffer format: a 32-bit count,
   then four big-endian bytes per sample. 480 samples take 4 + 480 * 4 = 1924 bytes. */
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_announce(
    uint64_t handle, FfiBuffer tone, FfiBuffer speech,
    FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_answer_call(
    uint64_t handle, uint64_t id, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_approve_request(
    uint64_t handle, uint64_t id, FfiBuffer role, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* The result is a number for the intercom_audio_ functions, not an object handle: it carries no
   reference and must not be cloned or freed. Once the engine withdraws it, audio calls that still
   use it get silence. */
INTERCOM_ENGINE_API uint64_t intercom_engine_fn_method_engine_audio_handle(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_call(
    uint64_t handle, FfiBuffer target, FfiBuffer to_name,
    FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_cancel_call(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_clear_messages(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* Token and guest_id are optional in the signature, so their buffers start with a tag byte even
   when there is no value. Absent is the single byte 0, which differs from a present but empty
   string: 1 followed by a zero length. */
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_connect(
    uint64_t handle, FfiBuffer server, FfiBuffer name, FfiBuffer role, FfiBuffer token,
    FfiBuffer guest_id, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_connect_feed(
    uint64_t handle, FfiBuffer server, FfiBuffer name,
    FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_decline_call(
    uint64_t handle, uint64_t id, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_decline_request(
    uint64_t handle, uint64_t id, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_disconnect(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_dismiss_cue(
    uint64_t handle, uint64_t id, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_dismiss_ping(
    uint64_t handle, uint64_t id, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_hang_up(
    uint64_t handle, FfiBuffer party, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* Returns no number; the caller reads it from joins_held and hands it to allow_joins. If another
   hold has replaced that one in the meantime, the number is no longer current and does not open
   the gate. */
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_hold_joins(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API uint64_t intercom_engine_fn_method_engine_joins_held(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* Stations are named by a 32-bit id here, in remove_station and in set_station_level, while calls,
   requests, cues and pings have 64-bit ids. */
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_move_station(
    uint64_t handle, uint32_t id, FfiBuffer role, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_network_changed(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_ping(
    uint64_t handle, FfiBuffer target, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_remove_station(
    uint64_t handle, uint32_t id, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_send_cue(
    uint64_t handle, FfiBuffer party, FfiBuffer cue,
    FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_send_text(
    uint64_t handle, FfiBuffer target, FfiBuffer to_name, FfiBuffer text,
    FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_announcement_level(
    uint64_t handle, float level, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* An optional 16-bit number in the buffer format: no camera is the single byte 0, camera 5 is the
   three bytes 1, 0, 5. */
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_camera(
    uint64_t handle, FfiBuffer number, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_ducking(
    uint64_t handle, float amount, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* Each buffer is a list of strings: a count, then a length and the bytes for each string. A list
   holding just "A" takes 4 + 4 + 1 = 9 bytes, and an empty list is still four zero bytes, not an
   empty buffer. */
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_keys(
    uint64_t handle, FfiBuffer talk, FfiBuffer listen,
    FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* Booleans cross as int8_t, 0 or 1. The measurement itself runs inside the audio calls, so it
   makes no progress while no audio thread is calling. */
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_latency_test(
    uint64_t handle, int8_t enabled, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_master_level(
    uint64_t handle, float level, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_mic_gain(
    uint64_t handle, float gain, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_noise_cancel(
    uint64_t handle, int8_t enabled, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_party_ear(
    uint64_t handle, FfiBuffer party, FfiBuffer ear,
    FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_party_level(
    uint64_t handle, FfiBuffer party, float level, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* Optional, tagged like the token of connect. */
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_relay(
    uint64_t handle, FfiBuffer url, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* The route is a plain string in the signature, not an enumeration like the ear of set_party_ear,
   so the interface itself does not limit its values. */
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_route(
    uint64_t handle, FfiBuffer route, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_sidetone(
    uint64_t handle, float level, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_station_level(
    uint64_t handle, uint32_t station, float level, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_token(
    uint64_t handle, FfiBuffer token, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_voice_activated(
    uint64_t handle, int8_t enabled, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_set_voice_sensitivity(
    uint64_t handle, float sensitivity, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* The caller decodes the returned buffer and gives it back. The fields lie end to end without
   names, and the signature only says EngineSnapshot, so adding or reordering a field leaves the
   checksum unchanged: both sides' readers and writers must change together. */
INTERCOM_ENGINE_API FfiBuffer intercom_engine_fn_method_engine_snapshot(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_engine_stop_announcements(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;

/* Natural-voice object. */
INTERCOM_ENGINE_API uint64_t intercom_engine_fn_constructor_naturalvoice_new(
    FfiBuffer dir, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API uint64_t intercom_engine_fn_clone_naturalvoice(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_free_naturalvoice(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_naturalvoice_cancel_download(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_naturalvoice_download(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API uint32_t intercom_engine_fn_method_naturalvoice_download_megabytes(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_naturalvoice_preload(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_naturalvoice_remove(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* Returns an optional list of samples: the byte 0 for no speech, or 1, a count and the floats, so
   480 samples take 1 + 4 + 1920 = 1925 bytes. What follows the tag has the layout announce expects
   for its speech, which has no tag. */
INTERCOM_ENGINE_API FfiBuffer
intercom_engine_fn_method_naturalvoice_speak(uint64_t handle, FfiBuffer text, FfiBuffer voice,
                                             FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API FfiBuffer intercom_engine_fn_method_naturalvoice_status(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
INTERCOM_ENGINE_API void intercom_engine_fn_method_naturalvoice_unload(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;
/* With no voices the buffer still holds a zero count of four bytes. */
INTERCOM_ENGINE_API FfiBuffer intercom_engine_fn_method_naturalvoice_voices(
    uint64_t handle, FfiCallStatus* status) INTERCOM_ENGINE_NOEXCEPT;

/* Every constructor and method, named as in its intercom_engine_fn_ entry point, in the
 * order in which the bindings check their checksums. The checksum declarations below, the
 * library's definitions, the bindings' table and the export check are all made from it. */
#define INTERCOM_ENGINE_CHECKED_FUNCTIONS(X) \
    X(method_engine_allow_joins) \
    X(method_engine_announce) \
    X(method_engine_answer_call) \
    X(method_engine_approve_request) \
    X(method_engine_audio_handle) \
    X(method_engine_call) \
    X(method_engine_cancel_call) \
    X(method_engine_clear_messages) \
    X(method_engine_connect) \
    X(method_engine_connect_feed) \
    X(method_engine_decline_call) \
    X(method_engine_decline_request) \
    X(method_engine_disconnect) \
    X(method_engine_dismiss_cue) \
    X(method_engine_dismiss_ping) \
    X(method_engine_hang_up) \
    X(method_engine_hold_joins) \
    X(method_engine_joins_held) \
    X(method_engine_move_station) \
    X(method_engine_network_changed) \
    X(method_engine_ping) \
    X(method_engine_remove_station) \
    X(method_engine_send_cue) \
    X(method_engine_send_text) \
    X(method_engine_set_announcement_level) \
    X(method_engine_set_camera) \
    X(method_engine_set_ducking) \
    X(method_engine_set_keys) \
    X(method_engine_set_latency_test) \
    X(method_engine_set_master_level) \
    X(method_engine_set_mic_gain) \
    X(method_engine_set_noise_cancel) \
    X(method_engine_set_party_ear) \
    X(method_engine_set_party_level) \
    X(method_engine_set_relay) \
    X(method_engine_set_route) \
    X(method_engine_set_sidetone) \
    X(method_engine_set_station_level) \
    X(method_engine_set_token) \
    X(method_engine_set_voice_activated) \
    X(method_engine_set_voice_sensitivity) \
    X(method_engine_snapshot) \
    X(method_engine_stop_announcements) \
    X(method_naturalvoice_cancel_download) \
    X(method_naturalvoice_download) \
    X(method_naturalvoice_download_megabytes) \
    X(method_naturalvoice_preload) \
    X(method_naturalvoice_remove) \
    X(method_naturalvoice_speak) \
    X(method_naturalvoice_status) \
    X(method_naturalvoice_unload) \
    X(method_naturalvoice_voices) \
    X(constructor_engine_new) \
    X(constructor_naturalvoice_new)

/* Interface checksums: one per constructor and method, fixed at build time. */
#define INTERCOM_ENGINE_CHECKSUM(name) \
    INTERCOM_ENGINE_API uint16_t intercom_engine_checksum_##name(void) INTERCOM_ENGINE_NOEXCEPT;
/* Declares one function per entry, such as intercom_engine_checksum_method_engine_set_keys; the
   macro brings its own semicolon. The list must match kSignatures in interface_checksums.hpp, name
   for name and in order, so a new function goes into the same place in both and raises the array
   size of 54. */
INTERCOM_ENGINE_CHECKED_FUNCTIONS(INTERCOM_ENGINE_CHECKSUM)
#undef INTERCOM_ENGINE_CHECKSUM

/* Real-time audio entry points for the application's audio threads: they never
 * block and never fail. A zero audio handle renders silence; a null output does
 * nothing. The mono and stereo forms must not run at the same time for one engine. */
INTERCOM_ENGINE_API void intercom_audio_process(uint64_t audio_handle, const float* input,
                                                float* output,
                                                uint32_t frames) INTERCOM_ENGINE_NOEXCEPT;
/* One input feeds both sides, and each output needs room for the given number of frames. With no
   status argument, a withdrawn handle or an overlapping call on the same engine shows only as
   silence. Long requests are split: 10000 frames are rendered in passes of 4800, 4800 and 400. */
INTERCOM_ENGINE_API void intercom_audio_process_stereo(uint64_t audio_handle, const float* input,
                                                       float* left, float* right,
                                                       uint32_t frames) INTERCOM_ENGINE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
