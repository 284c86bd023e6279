#pragma once

// The application's frame around every call into the engine library: the
// interface check at first use, moving bytes into and out of engine buffers,
// and the check of each call's status. Nothing that goes wrong here is
// recoverable: every error of this layer ends the process with a diagnostic.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "intercom_engine/buffer_format.hpp"
#include "intercom_engine/interface_checksums.hpp"
#include "intercom_engine/intercom_engine.h"

namespace intercom_engine {

using FfiReader = engine::buffer_format::Reader;
using FfiWriter = engine::buffer_format::Writer;

// The binding layer's errors. They never reach the application's own code: the
// frame turns each into a fatal diagnostic.
class FfiInternalError {
  public:
    enum class Case {
        enginePanic,
        bufferOverflow,
        incompleteData,
        unexpectedOptionalTag,
        unexpectedEnumCase,
        unexpectedNullPointer,
        unexpectedCallStatusCode,
        unexpectedCallError,
        unexpectedStaleHandle,
    };

    static FfiInternalError enginePanic(std::string message) {
        return FfiInternalError(Case::enginePanic, std::move(message));
    }
    explicit FfiInternalError(Case c) : case_(c) {}

    Case errorCase() const { return case_; }
    std::string description() const;

  private:
    FfiInternalError(Case c, std::string message) : case_(c), message_(std::move(message)) {}
    Case case_;
    std::string message_;
};

enum class InterfaceCheck { passed, contractVersionWrong, checksumWrong };

// Ends the process with the diagnostic on the error output.
[[noreturn]] void fatalError(std::string_view diagnostic);

// Invalid UTF-8 sequences become U+FFFD; a malformed text is never an error.
std::string repairUtf8(std::string_view bytes);

// The library's entry points that the bindings call. Tests replace single
// entries to drive the frame's failure paths; the default is the real library.
struct EngineEntryPoints {
    static const EngineEntryPoints& library();

    decltype(&ffi_intercom_engine_contract_version) contract_version;
    // In the order in which the interface check compares them.
    std::array<std::uint16_t (*)() noexcept, engine::ffi::kSignatures.size()> checksums;
    decltype(&ffi_intercom_engine_buffer_from_bytes) buffer_from_bytes;
    decltype(&ffi_intercom_engine_buffer_free) buffer_free;

    decltype(&intercom_engine_fn_constructor_engine_new) constructor_engine_new;
    decltype(&intercom_engine_fn_clone_engine) clone_engine;
    decltype(&intercom_engine_fn_free_engine) free_engine;
    decltype(&intercom_engine_fn_method_engine_allow_joins) method_engine_allow_joins;
    decltype(&intercom_engine_fn_method_engine_announce) method_engine_announce;
    decltype(&intercom_engine_fn_method_engine_answer_call) method_engine_answer_call;
    decltype(&intercom_engine_fn_method_engine_approve_request) method_engine_approve_request;
    decltype(&intercom_engine_fn_method_engine_audio_handle) method_engine_audio_handle;
    decltype(&intercom_engine_fn_method_engine_call) method_engine_call;
    decltype(&intercom_engine_fn_method_engine_cancel_call) method_engine_cancel_call;
    decltype(&intercom_engine_fn_method_engine_clear_messages) method_engine_clear_messages;
    decltype(&intercom_engine_fn_method_engine_connect) method_engine_connect;
    decltype(&intercom_engine_fn_method_engine_connect_feed) method_engine_connect_feed;
    decltype(&intercom_engine_fn_method_engine_decline_call) method_engine_decline_call;
    decltype(&intercom_engine_fn_method_engine_decline_request) method_engine_decline_request;
    decltype(&intercom_engine_fn_method_engine_disconnect) method_engine_disconnect;
    decltype(&intercom_engine_fn_method_engine_dismiss_cue) method_engine_dismiss_cue;
    decltype(&intercom_engine_fn_method_engine_dismiss_ping) method_engine_dismiss_ping;
    decltype(&intercom_engine_fn_method_engine_hang_up) method_engine_hang_up;
    decltype(&intercom_engine_fn_method_engine_hold_joins) method_engine_hold_joins;
    decltype(&intercom_engine_fn_method_engine_joins_held) method_engine_joins_held;
    decltype(&intercom_engine_fn_method_engine_move_station) method_engine_move_station;
    decltype(&intercom_engine_fn_method_engine_network_changed) method_engine_network_changed;
    decltype(&intercom_engine_fn_method_engine_ping) method_engine_ping;
    decltype(&intercom_engine_fn_method_engine_remove_station) method_engine_remove_station;
    decltype(&intercom_engine_fn_method_engine_send_cue) method_engine_send_cue;
    decltype(&intercom_engine_fn_method_engine_send_text) method_engine_send_text;
    decltype(&intercom_engine_fn_method_engine_set_announcement_level)
        method_engine_set_announcement_level;
    decltype(&intercom_engine_fn_method_engine_set_camera) method_engine_set_camera;
    decltype(&intercom_engine_fn_method_engine_set_ducking) method_engine_set_ducking;
    decltype(&intercom_engine_fn_method_engine_set_keys) method_engine_set_keys;
    decltype(&intercom_engine_fn_method_engine_set_latency_test) method_engine_set_latency_test;
    decltype(&intercom_engine_fn_method_engine_set_master_level) method_engine_set_master_level;
    decltype(&intercom_engine_fn_method_engine_set_mic_gain) method_engine_set_mic_gain;
    decltype(&intercom_engine_fn_method_engine_set_noise_cancel) method_engine_set_noise_cancel;
    decltype(&intercom_engine_fn_method_engine_set_party_ear) method_engine_set_party_ear;
    decltype(&intercom_engine_fn_method_engine_set_party_level) method_engine_set_party_level;
    decltype(&intercom_engine_fn_method_engine_set_relay) method_engine_set_relay;
    decltype(&intercom_engine_fn_method_engine_set_route) method_engine_set_route;
    decltype(&intercom_engine_fn_method_engine_set_sidetone) method_engine_set_sidetone;
    decltype(&intercom_engine_fn_method_engine_set_station_level) method_engine_set_station_level;
    decltype(&intercom_engine_fn_method_engine_set_token) method_engine_set_token;
    decltype(&intercom_engine_fn_method_engine_set_voice_activated)
        method_engine_set_voice_activated;
    decltype(&intercom_engine_fn_method_engine_set_voice_sensitivity)
        method_engine_set_voice_sensitivity;
    decltype(&intercom_engine_fn_method_engine_snapshot) method_engine_snapshot;
    decltype(&intercom_engine_fn_method_engine_stop_announcements) method_engine_stop_announcements;

    decltype(&intercom_engine_fn_constructor_naturalvoice_new) constructor_naturalvoice_new;
    decltype(&intercom_engine_fn_clone_naturalvoice) clone_naturalvoice;
    decltype(&intercom_engine_fn_free_naturalvoice) free_naturalvoice;
    decltype(&intercom_engine_fn_method_naturalvoice_cancel_download)
        method_naturalvoice_cancel_download;
    decltype(&intercom_engine_fn_method_naturalvoice_download) method_naturalvoice_download;
    decltype(&intercom_engine_fn_method_naturalvoice_download_megabytes)
        method_naturalvoice_download_megabytes;
    decltype(&intercom_engine_fn_method_naturalvoice_preload) method_naturalvoice_preload;
    decltype(&intercom_engine_fn_method_naturalvoice_remove) method_naturalvoice_remove;
    decltype(&intercom_engine_fn_method_naturalvoice_speak) method_naturalvoice_speak;
    decltype(&intercom_engine_fn_method_naturalvoice_status) method_naturalvoice_status;
    decltype(&intercom_engine_fn_method_naturalvoice_unload) method_naturalvoice_unload;
    decltype(&intercom_engine_fn_method_naturalvoice_voices) method_naturalvoice_voices;
};

class BindingFrame {
  public:
    // The process-wide frame over the real library.
    static BindingFrame& shared();

    explicit BindingFrame(const EngineEntryPoints& entries);
    BindingFrame(const BindingFrame&) = delete;
    BindingFrame& operator=(const BindingFrame&) = delete;

    const EngineEntryPoints& entries() const { return entries_; }

    // Runs the check the first time; every later caller gets the same result.
    InterfaceCheck interfaceCheck();
    // Ends the process unless the check passed.
    void requireInterface();

    FfiBuffer bufferFromBytes(std::span<const std::uint8_t> bytes);
    void releaseBuffer(FfiBuffer buffer);
    FfiBuffer lowerString(std::string_view text);
    // Raises the FfiInternalError that a failed status stands for.
    void checkCallStatus(FfiCallStatus& status);

    // One engine function: a zeroed status, the call, the status check. Any
    // error of the frame, here or in `work`, ends the process.
    template <class Call>
    auto invoke(Call&& call) {
        return guard([&] {
            FfiCallStatus status{};
            if constexpr (std::is_void_v<decltype(call(&status))>) {
                call(&status);
                checkCallStatus(status);
            } else {
                auto result = call(&status);
                checkCallStatus(status);
                return result;
            }
        });
    }

    template <class Work>
    auto guard(Work&& work) {
        try {
            return work();
        } catch (const FfiInternalError& e) {
            fatalError(e.description());
        } catch (const std::exception& e) {
            fatalError(e.what());  // a value too long for the buffer format
        }
    }

  private:
    InterfaceCheck runCheck() const;

    EngineEntryPoints entries_;
    std::once_flag checked_;
    InterfaceCheck check_ = InterfaceCheck::passed;
};

}  // namespace intercom_engine
