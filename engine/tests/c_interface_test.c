/* Drives the engine through its C header from a C program: create, call a few
 * methods, take a snapshot and give everything back. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "intercom_engine/intercom_engine.h"

/* Failed checks are counted rather than ending the run, so later calls still happen and the handle
   is still given back; main turns the count into the exit code. */
static int failures = 0;

/* The do/while (0) wrapper makes the macro a single statement that takes a semicolon, so it also
   works in an unbraced if. */
#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                \
        }                                                              \
    } while (0)

/* Zeroing before a call keeps a code left by an earlier one from deciding the next check. */
static FfiCallStatus fresh_status(void) {
    FfiCallStatus status;
    memset(&status, 0, sizeof status);
    return status;
}

/* FfiBytes only points at the caller's data. The buffer made from it is passed on to a method
   call, and main frees only the buffers it gets back. */
static FfiBuffer bytes_buffer(const uint8_t* data, int32_t len) {
    FfiCallStatus status = fresh_status();
    FfiBytes bytes;
    bytes.len = len;
    bytes.data = data;
    return ffi_intercom_engine_buffer_from_bytes(bytes, &status);
}

/* The length leaves out the terminating zero: "wired" travels as 5 bytes. */
static FfiBuffer text_buffer(const char* text) {
    return bytes_buffer((const uint8_t*)text, (int32_t)strlen(text));
}

/* Every method call consumes the reference of the handle it is given. */
static uint64_t clone_engine(uint64_t engine) {
    FfiCallStatus status = fresh_status();
    uint64_t clone = intercom_engine_fn_clone_engine(engine, &status);
    CHECK(status.code == INTERCOM_ENGINE_CALL_SUCCESS);
    CHECK(clone == engine);
    return clone;
}

int main(void) {
    FfiCallStatus status = fresh_status();
    CHECK(ffi_intercom_engine_contract_version() == 30);

    uint64_t engine = intercom_engine_fn_constructor_engine_new(&status);
    CHECK(status.code == INTERCOM_ENGINE_CALL_SUCCESS);
    CHECK(engine != 0);

    status = fresh_status();
    intercom_engine_fn_method_engine_set_master_level(clone_engine(engine), 0.5f, &status);
    CHECK(status.code == INTERCOM_ENGINE_CALL_SUCCESS);

    /* set_camera(3): an optional u16 in the buffer format. */
    {
        /* Byte 1 says a value is present; the u16 follows with its high byte first, so 0, 3 is 3. */
        const uint8_t number[] = {1, 0, 3};
        status = fresh_status();
        intercom_engine_fn_method_engine_set_camera(clone_engine(engine), bytes_buffer(number, 3),
                                                    &status);
        CHECK(status.code == INTERCOM_ENGINE_CALL_SUCCESS);
    }

    status = fresh_status();
    intercom_engine_fn_method_engine_set_route(clone_engine(engine), text_buffer("wired"), &status);
    CHECK(status.code == INTERCOM_ENGINE_CALL_SUCCESS);

    /* A bool other than 0 or 1 fails the call, with the reason in the error buffer. */
    status = fresh_status();
    intercom_engine_fn_method_engine_set_noise_cancel(clone_engine(engine), 2, &status);
    CHECK(status.code == INTERCOM_ENGINE_CALL_PANIC);
    CHECK(status.errorBuffer.len > 0);
    {
        FfiCallStatus free_status = fresh_status();
        ffi_intercom_engine_buffer_free(status.errorBuffer, &free_status);
    }

    status = fresh_status();
    FfiBuffer snapshot = intercom_engine_fn_method_engine_snapshot(clone_engine(engine), &status);
    CHECK(status.code == INTERCOM_ENGINE_CALL_SUCCESS);
    /* The first field is the connection status: case 1, idle. */
    CHECK(snapshot.len >= 4);
    /* A failed CHECK doesn't stop the test, so the length is tested again before four bytes are
       read. They form a big-endian integer: 0, 0, 0, 1 is 1. */
    if (snapshot.len >= 4) {
        CHECK(snapshot.data[0] == 0 && snapshot.data[1] == 0 && snapshot.data[2] == 0 &&
              snapshot.data[3] == 1);
    }
    status = fresh_status();
    ffi_intercom_engine_buffer_free(snapshot, &status);

    uint64_t audio = 0;
    status = fresh_status();
    audio = intercom_engine_fn_method_engine_audio_handle(clone_engine(engine), &status);
    CHECK(status.code == INTERCOM_ENGINE_CALL_SUCCESS);
    CHECK(audio != 0);
    {
        float out[480];
        /* The output isn't checked here; the call only has to return with a null second argument
           and room for 480 samples. */
        intercom_audio_process(audio, NULL, out, 480);
    }

    status = fresh_status();
    /* Only the original reference is left to return, because each method call above consumed its
       own clone. */
    intercom_engine_fn_free_engine(engine, &status);
    CHECK(status.code == INTERCOM_ENGINE_CALL_SUCCESS);

    if (failures == 0) printf("C interface: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
