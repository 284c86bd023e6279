/*
 * Holds the machinery that the object wrappers share: the table of library entry points, the
 * one-time interface check, buffer transfer and the translation of call statuses into C++ errors.
 * A frame combines one entry table with the cached result of its check, and the check has to pass
 * before buffers or objects cross the boundary. Mismatched interfaces and oversized values end the
 * process, while failed calls become exceptions. Text from a panicking engine is repaired to valid
 * UTF-8 before it goes into such an exception.
 */
#include "engine_bindings/ffi_frame.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "intercom_engine/interface_checksums.hpp"

namespace intercom_engine {

std::string FfiInternalError::description() const {
    // There is no default label, so compilers that warn about unhandled enumerators can point out
    // a newly added case. The return after the switch covers a value outside the enumeration.
    switch (case_) {
        case Case::enginePanic:
            // The one case with text of its own; the others return fixed wording.
            return message_;
        case Case::bufferOverflow:
            return "Reading the requested value would read past the end of the buffer";
        case Case::incompleteData:
            return "The buffer still has data after lifting its containing value";
        case Case::unexpectedOptionalTag:
            return "Unexpected optional tag; should be 0 or 1";
        case Case::unexpectedEnumCase:
            return "Raw enum value doesn't match any cases";
        case Case::unexpectedNullPointer:
            return "Raw pointer value was null";
        case Case::unexpectedCallStatusCode:
            return "Unexpected call status code; it is none of the known codes";
        case Case::unexpectedCallError:
            return "CALL_ERROR but no errorClass specified";
        case Case::unexpectedStaleHandle:
            return "The object in the handle map has been dropped already";
    }
    return "unknown binding error";
}

void fatalError(std::string_view diagnostic) {
    // A string_view need not end in a zero byte, so the length is passed as the precision, which
    // printf expects as an int.
    std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(diagnostic.size()),
                 diagnostic.data());
    // abort does not promise to flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

// Copies well-formed UTF-8 unchanged and puts U+FFFD in place of what is broken. For example, 41
// E2 82 42 gives A, one U+FFFD and B: E2 asks for two more bytes, 82 fits, 42 does not, so the two
// bytes read so far are replaced together and 42 is looked at afresh.
std::string repairUtf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    // A starting size, not a limit: a single bad byte such as FF grows into the three bytes of the
    // replacement.
    out.reserve(bytes.size());
    // char may be signed, in which case bytes from 0x80 up would be negative and fail the range
    // tests below.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char b = at(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // Number of continuation bytes the lead byte calls for. It stays 0 for 80 to C1 and F5 to
        // FF, which cannot start a valid sequence, and these are replaced one byte at a time.
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            // Shuts out overlong forms: E0 followed by less than A0 would encode a value below
            // U+0800, which fits in two bytes. The F0 limit below does the same for values under
            // U+10000.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
        }
        // One replacement per maximal subpart of an ill-formed sequence.
        std::size_t len = 1;
        // Only a lead byte can begin complete. With ED A0 80, A0 lies above the limit of 9F, so
        // len stays 1 and ED is replaced alone; A0 and 80 then follow as stray bytes, giving three
        // replacements.
        bool complete = need > 0;
        for (std::size_t k = 1; k <= need; ++k) {
            const unsigned char lower = k == 1 ? lo : 0x80;
            const unsigned char upper = k == 1 ? hi : 0xBF;
            // The length test comes first so that at() does not read past the end when the input
            // stops in mid-sequence.
            if (i + k >= bytes.size() || at(i + k) < lower || at(i + k) > upper) {
                complete = false;
                break;
            }
            ++len;
        }
        if (complete) {
            out.append(bytes.substr(i, len));
        } else {
            out.append(kReplacement);
        }
        // Moves past the accepted bytes only. The byte that broke the sequence is examined again,
        // as it may be ASCII or a new lead byte.
        i += len;
    }
    return out;
}

const EngineEntryPoints& EngineEntryPoints::library() {
    // Built once, on first use, and filled by position, so the order here must equal the order of
    // the struct's members. Two entries with the same signature could change places without a
    // compile error and calls would then reach the wrong function. The checksum entries come from
    // the macro list, and their order matters too because runCheck pairs them with signatures by
    // index.
    static const EngineEntryPoints entries{
        &ffi_intercom_engine_contract_version,
        {
#define INTERCOM_CHECKSUM_ENTRY(name) &intercom_engine_checksum_##name,
            INTERCOM_ENGINE_CHECKED_FUNCTIONS(INTERCOM_CHECKSUM_ENTRY)
#undef INTERCOM_CHECKSUM_ENTRY
        },
        &ffi_intercom_engine_buffer_from_bytes,
        &ffi_intercom_engine_buffer_free,
        &intercom_engine_fn_constructor_engine_new,
        &intercom_engine_fn_clone_engine,
        &intercom_engine_fn_free_engine,
        &intercom_engine_fn_method_engine_allow_joins,
        &intercom_engine_fn_method_engine_announce,
        &intercom_engine_fn_method_engine_answer_call,
        &intercom_engine_fn_method_engine_approve_request,
        &intercom_engine_fn_method_engine_audio_handle,
        &intercom_engine_fn_method_engine_call,
        &intercom_engine_fn_method_engine_cancel_call,
        &intercom_engine_fn_method_engine_clear_messages,
        &intercom_engine_fn_method_engine_connect,
        &intercom_engine_fn_method_engine_connect_feed,
        &intercom_engine_fn_method_engine_decline_call,
        &intercom_engine_fn_method_engine_decline_request,
        &intercom_engine_fn_method_engine_disconnect,
        &intercom_engine_fn_method_engine_dismiss_cue,
        &intercom_engine_fn_method_engine_dismiss_ping,
        &intercom_engine_fn_method_engine_hang_up,
        &intercom_engine_fn_method_engine_hold_joins,
        &intercom_engine_fn_method_engine_joins_held,
        &intercom_engine_fn_method_engine_move_station,
        &intercom_engine_fn_method_engine_network_changed,
        &intercom_engine_fn_method_engine_ping,
        &intercom_engine_fn_method_engine_remove_station,
        &intercom_engine_fn_method_engine_send_cue,
        &intercom_engine_fn_method_engine_send_text,
        &intercom_engine_fn_method_engine_set_announcement_level,
        &intercom_engine_fn_method_engine_set_camera,
        &intercom_engine_fn_method_engine_set_ducking,
        &intercom_engine_fn_method_engine_set_keys,
        &intercom_engine_fn_method_engine_set_latency_test,
        &intercom_engine_fn_method_engine_set_master_level,
        &intercom_engine_fn_method_engine_set_mic_gain,
        &intercom_engine_fn_method_engine_set_noise_cancel,
        &intercom_engine_fn_method_engine_set_party_ear,
        &intercom_engine_fn_method_engine_set_party_level,
        &intercom_engine_fn_method_engine_set_relay,
        &intercom_engine_fn_method_engine_set_route,
        &intercom_engine_fn_method_engine_set_sidetone,
        &intercom_engine_fn_method_engine_set_station_level,
        &intercom_engine_fn_method_engine_set_token,
        &intercom_engine_fn_method_engine_set_voice_activated,
        &intercom_engine_fn_method_engine_set_voice_sensitivity,
        &intercom_engine_fn_method_engine_snapshot,
        &intercom_engine_fn_method_engine_stop_announcements,
        &intercom_engine_fn_constructor_naturalvoice_new,
        &intercom_engine_fn_clone_naturalvoice,
        &intercom_engine_fn_free_naturalvoice,
        &intercom_engine_fn_method_naturalvoice_cancel_download,
        &intercom_engine_fn_method_naturalvoice_download,
        &intercom_engine_fn_method_naturalvoice_download_megabytes,
        &intercom_engine_fn_method_naturalvoice_preload,
        &intercom_engine_fn_method_naturalvoice_remove,
        &intercom_engine_fn_method_naturalvoice_speak,
        &intercom_engine_fn_method_naturalvoice_status,
        &intercom_engine_fn_method_naturalvoice_unload,
        &intercom_engine_fn_method_naturalvoice_voices,
    };
    return entries;
}

// One frame for the whole process, bound to the linked library. The constructor takes the table as
// a parameter, so a frame can also be built over a different set of entries.
BindingFrame& BindingFrame::shared() {
    static BindingFrame frame(EngineEntryPoints::library());
    return frame;
}

BindingFrame::BindingFrame(const EngineEntryPoints& entries) : entries_(entries) {}

InterfaceCheck BindingFrame::runCheck() const {
    // The contract version is compared first, and on a mismatch the checksums are not called at
    // all.
    if (entries_.contract_version() != engine::ffi::kContractVersion) {
        return InterfaceCheck::contractVersionWrong;
    }
    for (std::size_t i = 0; i < entries_.checksums.size(); ++i) {
        // Entry i of the table is compared with a checksum computed from signature i, so both
        // lists need the same order and the signature list must be at least as long. The first
        // difference ends the search.
        if (entries_.checksums[i]() !=
            engine::ffi::signature_checksum(engine::ffi::kSignatures[i])) {
            return InterfaceCheck::checksumWrong;
        }
    }
    return InterfaceCheck::passed;
}

InterfaceCheck BindingFrame::interfaceCheck() {
    // The check runs once per frame even if several threads arrive together; the others wait until
    // check_ has been written. Later calls return the stored result, so a failed check is not
    // tried again.
    std::call_once(checked_, [this] { check_ = runCheck(); });
    return check_;
}

// Turns a failed check into the end of the process. Code that wants to react to a mismatch itself
// can call interfaceCheck, which just reports the outcome.
void BindingFrame::requireInterface() {
    switch (interfaceCheck()) {
        case InterfaceCheck::passed:
            return;
        case InterfaceCheck::contractVersionWrong:
            fatalError(
                "The engine library's interface contract version does not match the bindings. "
                "Clean the project and build it again.");
        case InterfaceCheck::checksumWrong:
            fatalError(
                "An interface checksum of the engine library does not match the bindings. "
                "Clean the project and build it again.");
    }
}

FfiBuffer BindingFrame::bufferFromBytes(std::span<const std::uint8_t> bytes) {
    requireInterface();
    // The length crosses as a signed 32-bit number, so 2147483647 bytes is the largest size
    // accepted. The comparison is made in size_t before the cast, which would otherwise turn
    // 2147483648 into a negative length.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        fatalError("a value of 2147483648 bytes or more cannot cross the engine boundary");
    }
    const FfiBytes span{static_cast<std::int32_t>(bytes.size()), bytes.data()};
    return invoke([&](FfiCallStatus* status) { return entries_.buffer_from_bytes(span, status); });
}

// Hands the buffer back to the library that allocated it. Its data must not be read afterwards,
// and the same buffer must not be released twice.
void BindingFrame::releaseBuffer(FfiBuffer buffer) {
    requireInterface();
    invoke([&](FfiCallStatus* status) { entries_.buffer_free(buffer, status); });
}

FfiBuffer BindingFrame::lowerString(std::string_view text) {
    // Passes an explicit length, so zero bytes inside the text survive and no terminator is
    // needed. The bytes are not checked for valid UTF-8 on the way out.
    return bufferFromBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Returns quietly on success and otherwise throws or ends the process. For reported errors and
// panics it also takes charge of the error buffer, which has to be released before the throw
// because nobody further up sees it.
void BindingFrame::checkCallStatus(FfiCallStatus& status) {
    switch (status.code) {
        case INTERCOM_ENGINE_CALL_SUCCESS:
            return;
        case INTERCOM_ENGINE_CALL_ERROR:
            // No typed error is expected from these calls, so the content is dropped unread and
            // the caller gets a general error.
            releaseBuffer(status.errorBuffer);
            throw FfiInternalError(FfiInternalError::Case::unexpectedCallError);
        case INTERCOM_ENGINE_CALL_PANIC: {
            const FfiBuffer error = status.errorBuffer;
            if (error.len == 0) {
                // A length of 0 does not show that nothing was allocated, so an empty buffer is
                // released too.
                releaseBuffer(error);
                throw FfiInternalError::enginePanic("The engine panicked without a message");
            }
            std::string message;
            if (error.data != nullptr) {
                // The view points into the library's memory, so the text is copied into message
                // before the release below. Repairing it means the exception carries valid UTF-8
                // whatever bytes came in.
                message = repairUtf8(std::string_view(reinterpret_cast<const char*>(error.data),
                                                      static_cast<std::size_t>(error.len)));
            }
            releaseBuffer(error);
            throw FfiInternalError::enginePanic(std::move(message));
        }
        case INTERCOM_ENGINE_CALL_CANCELLED:
            fatalError("Cancellation not supported yet");
        default:
            throw FfiInternalError(FfiInternalError::Case::unexpectedCallStatusCode);
    }
}

}  // namespace intercom_engine
