// The exported interface through the shared library only: buffers, argument
// conversion failures with their texts, reference counting and the audio entry
// points.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "intercom_engine/buffer_format.hpp"
#include "intercom_engine/intercom_engine.h"
#include "intercom_engine/interface_checksums.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The library makes the buffer, so only the library may free it: pass it to a call that consumes
// it, or to release(). Callers often pass a temporary vector, so the result must not depend on
// `bytes` once this returns.
FfiBuffer buffer_of(const Bytes& bytes) {
    FfiCallStatus status{};
    return ffi_intercom_engine_buffer_from_bytes(
        FfiBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &status);
}

// A string that is a whole argument is just its bytes, with no length in front. A string nested in
// a list or an enum value carries a four-byte length instead, as the rows of malformed arguments
// below show.
FfiBuffer text(std::string_view s) {
    return buffer_of(Bytes(s.begin(), s.end()));
}

// Copies the bytes out and leaves the buffer alone, so the caller still has to release it. The
// length is tested first because an empty buffer may have a null data pointer.
Bytes contents(const FfiBuffer& b) {
    return b.len == 0 ? Bytes{} : Bytes(b.data, b.data + b.len);
}

// Takes the struct by value, so the caller's copy still points at the freed memory afterwards and
// must not be read or released again.
void release(FfiBuffer b) {
    FfiCallStatus status{};
    ffi_intercom_engine_buffer_free(b, &status);
}

// The status of a failed call, its message taken out and its buffer freed.
struct Outcome {
    int code = 0;
    std::string message;
};

// Call this once for each failed status. It frees the error buffer but leaves the status as it
// was, so a second call would read and free the same memory again. The buffer is touched only when
// the code is not 0.
Outcome outcome_of(FfiCallStatus& status) {
    Outcome o{status.code, {}};
    if (status.code != 0) {
        const Bytes b = contents(status.errorBuffer);
        o.message.assign(b.begin(), b.end());
        release(status.errorBuffer);
    }
    return o;
}

// Owns one reference to an engine and gives it back on destruction. Copying is deleted because two
// owners of one reference would free it twice. Method calls consume the handle they are given, so
// tests pass clone() and keep this one.
class EngineHandle {
  public:
    EngineHandle() {
        FfiCallStatus status{};
        handle_ = intercom_engine_fn_constructor_engine_new(&status);
        EXPECT_EQ(status.code, 0);
    }
    ~EngineHandle() {
        // Zero means release() has already handed the reference to someone else.
        if (handle_ == 0) return;
        FfiCallStatus status{};
        intercom_engine_fn_free_engine(handle_, &status);
    }
    EngineHandle(const EngineHandle&) = delete;
    EngineHandle& operator=(const EngineHandle&) = delete;

    // The reference that one method call consumes.
    std::uint64_t clone() const {
        FfiCallStatus status{};
        const std::uint64_t h = intercom_engine_fn_clone_engine(handle_, &status);
        EXPECT_EQ(status.code, 0);
        return h;
    }
    // Hands the owned reference to the caller, who must free it. The handle becomes 0, so the
    // destructor then does nothing, and clone() must not be used after this.
    std::uint64_t release() { return std::exchange(handle_, 0); }

  private:
    std::uint64_t handle_ = 0;
};

// The call uses up the cloned reference, so the audio handle returned does not keep the engine
// alive. The first lifetime test relies on this: the handle goes silent at the last free although
// nobody gave it back.
std::uint64_t audio_handle_of(const EngineHandle& engine) {
    FfiCallStatus status{};
    return intercom_engine_fn_method_engine_audio_handle(engine.clone(), &status);
}

// Renders one mono block with no microphone input and returns its largest magnitude, so 0 means
// silence. Taking the absolute value makes a purely negative signal count as sound too.
float peak_of_output(std::uint64_t audio, std::size_t frames) {
    std::vector<float> out(frames, 0.0f);
    intercom_audio_process(audio, nullptr, out.data(), static_cast<std::uint32_t>(out.size()));
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::abs(v));
    return peak;
}

// Consumes `call_ref`.
void announce_ping(std::uint64_t call_ref) {
    // An enum value travels as a four-byte big-endian index, so these bytes are index 2.
    const Bytes tone = {0, 0, 0, 2};
    engine::buffer_format::Writer speech;
    // On the wire a list is a four-byte count followed by its elements. 4800 floats of four bytes
    // each therefore make 4 + 19200 = 19204 bytes.
    speech.sequence(std::vector<float>(4800, 0.5f), [](auto& w, float v) { w.f32(v); });
    FfiCallStatus status{};
    intercom_engine_fn_method_engine_announce(call_ref, buffer_of(tone), buffer_of(speech.bytes()),
                                              &status);
    // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(status.code, 0);
}

// The ids of this process's threads with that name.
std::vector<long> threads_named(std::string_view name) {
    std::vector<long> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // A thread may end between being listed and being opened. The read then fails, the line
        // stays empty and the entry is passed over.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ids.push_back(std::stol(entry->d_name));
    }
    closedir(dir);
    // readdir promises no order. Sorting by number gives callers a stable front(), which the
    // network thread test compares between two calls.
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(FfiInterface, ContractVersionAndChecksumsAreFixed) {
    EXPECT_EQ(ffi_intercom_engine_contract_version(), 30u);
    // Fixed values worked out by hand from the signatures (32-bit FNV-1a, folded to 16
    // bits): a changed signature or checksum function changes them, and so must the
    // bindings built against this interface.
    EXPECT_EQ(engine::ffi::signature_checksum(""), 7385u);
    // Traced by hand: the 32-bit hash of "a" is 0xE40C292C, and folding its halves gives 0xE40C ^
    // 0x292C = 0xCD20 = 52512. The empty text leaves the starting value 0x811C9DC5, which folds to
    // 0x1CD9 = 7385.
    EXPECT_EQ(engine::ffi::signature_checksum("a"), 52512u);
    EXPECT_EQ(intercom_engine_checksum_method_engine_set_keys(), 41469u);
    EXPECT_EQ(intercom_engine_checksum_method_engine_set_master_level(), 40170u);
    EXPECT_EQ(intercom_engine_checksum_method_engine_set_mic_gain(), 49520u);
    EXPECT_EQ(intercom_engine_checksum_constructor_engine_new(), 25303u);
    EXPECT_EQ(intercom_engine_checksum_constructor_naturalvoice_new(), 11538u);
}

TEST(FfiInterface, TheJoinGateIsThreeMethodsMore) {
    // Added beside the others: every earlier function keeps its name and checksum.
    EXPECT_EQ(engine::ffi::kSignatures.size(), 54u);
    // The hashed text includes parameter names and types, so renaming `hold` would change the
    // checksum just as a new type would.
    EXPECT_EQ(intercom_engine_checksum_method_engine_allow_joins(),
              engine::ffi::signature_checksum("engine.allow_joins(hold: u64)"));
    EXPECT_EQ(intercom_engine_checksum_method_engine_hold_joins(),
              engine::ffi::signature_checksum("engine.hold_joins()"));
    EXPECT_EQ(intercom_engine_checksum_method_engine_joins_held(),
              engine::ffi::signature_checksum("engine.joins_held() -> u64"));

    EngineHandle engine;
    FfiCallStatus status{};
    // Zero stands for no hold; a hold in force is reported as a non-zero number.
    EXPECT_EQ(intercom_engine_fn_method_engine_joins_held(engine.clone(), &status), 0u);
    intercom_engine_fn_method_engine_hold_joins(engine.clone(), &status);
    const std::uint64_t hold = intercom_engine_fn_method_engine_joins_held(engine.clone(), &status);
    EXPECT_NE(hold, 0u);
    // Joins are allowed again only by naming the hold in force. With any other number, here one
    // too high, the hold stays as it was, so the next line still reads the same value.
    intercom_engine_fn_method_engine_allow_joins(engine.clone(), hold + 1, &status);
    EXPECT_EQ(intercom_engine_fn_method_engine_joins_held(engine.clone(), &status), hold);
    intercom_engine_fn_method_engine_allow_joins(engine.clone(), hold, &status);
    EXPECT_EQ(intercom_engine_fn_method_engine_joins_held(engine.clone(), &status), 0u);
    EXPECT_EQ(status.code, 0);
}

TEST(FfiBuffers, AllocFromBytesReserveFree) {
    FfiCallStatus status{};
    // A null pointer is accepted as long as the length is 0. The death test below covers null with
    // a length of 4.
    const FfiBuffer empty = ffi_intercom_engine_buffer_from_bytes(FfiBytes{0, nullptr}, &status);
    EXPECT_EQ(empty.len, 0u);
    release(empty);

    const FfiBuffer zeros = ffi_intercom_engine_buffer_alloc(5, &status);
    EXPECT_EQ(zeros.len, 5u);
    EXPECT_EQ(zeros.capacity, 5u);
    EXPECT_EQ(contents(zeros), Bytes(5, 0));
    release(zeros);

    const FfiBuffer abc = buffer_of({0x61, 0x62, 0x63});
    EXPECT_EQ(abc.capacity, 3u);
    // Reserving consumes `abc`, so only `grown` is released below. The 100 is room beyond the
    // present length, not a total: 3 + 100 gives the minimum capacity of 103, while the length
    // stays 3.
    const FfiBuffer grown = ffi_intercom_engine_buffer_reserve(abc, 100, &status);
    EXPECT_EQ(grown.len, 3u);
    EXPECT_GE(grown.capacity, 103u);
    EXPECT_EQ(contents(grown), (Bytes{0x61, 0x62, 0x63}));
    release(grown);
    EXPECT_EQ(status.code, 0);
}

// These buffer functions end the process instead of filling in the status. EXPECT_DEATH runs each
// call in a child process and matches the text against its error output, so the test itself goes
// on.
TEST(FfiBuffersDeathTest, InvalidBuffersAndSpansEndTheProcess) {
    std::uint8_t byte = 0;
    FfiCallStatus status{};
    EXPECT_DEATH(ffi_intercom_engine_buffer_from_bytes(FfiBytes{-1, &byte}, &status),
                 "negative byte count");
    EXPECT_DEATH(ffi_intercom_engine_buffer_from_bytes(FfiBytes{4, nullptr}, &status),
                 "null bytes with a non-zero length");
    // The fields are capacity, length and data in that order, so this is capacity 1 with length 2.
    EXPECT_DEATH(ffi_intercom_engine_buffer_free(FfiBuffer{1, 2, &byte}, &status),
                 "len 2 exceeds capacity 1");
    EXPECT_DEATH(ffi_intercom_engine_buffer_free(FfiBuffer{4, 0, nullptr}, &status),
                 "null data with len 0 and capacity 4");
}

// One malformed argument per row: the call fails with code 2 and the text.
struct BadArgument {
    const char* name;
    // Receives a reference to consume and the status to fill. The buffers are made inside the
    // lambda because the call takes them over; buffers stored in the row could serve only once.
    std::function<void(std::uint64_t, FfiCallStatus*)> call;
    const char* message;
};

TEST(FfiArguments, MalformedArgumentsFailWithTheirTexts) {
    const std::vector<BadArgument> cases = {
        {"bool 2",
         [](auto h, auto s) { intercom_engine_fn_method_engine_set_latency_test(h, 2, s); },
         "Failed to convert arg 'enabled': unexpected byte for Boolean"},
        {"bool -1",
         [](auto h, auto s) { intercom_engine_fn_method_engine_set_noise_cancel(h, -1, s); },
         "Failed to convert arg 'enabled': unexpected byte for Boolean"},
        {"bool 7",
         [](auto h, auto s) { intercom_engine_fn_method_engine_set_voice_activated(h, 7, s); },
         "Failed to convert arg 'enabled': unexpected byte for Boolean"},
        {"cue index 5",
         [](auto h, auto s) {
             intercom_engine_fn_method_engine_send_cue(h, text("crew"), buffer_of({0, 0, 0, 5}), s);
         },
         "Failed to convert arg 'cue': Invalid CueKind enum value: 5"},
        {"camera with one extra byte",
         [](auto h, auto s) {
             // Tag 1 says a value follows, 0 and 3 form the 16-bit number 3, and the 9 is left
             // over: one byte of junk. An argument has to use up its buffer exactly.
             intercom_engine_fn_method_engine_set_camera(h, buffer_of({1, 0, 3, 9}), s);
         },
         "Failed to convert arg 'number': junk data left in buffer after lifting (count: 1)"},
        {"camera tag 2",
         [](auto h, auto s) { intercom_engine_fn_method_engine_set_camera(h, buffer_of({2}), s); },
         "Failed to convert arg 'number': unexpected tag byte for Option"},
        {"camera cut short",
         [](auto h, auto s) {
             // After the tag one byte is left where the 16-bit number needs two, hence 1 < 2.
             intercom_engine_fn_method_engine_set_camera(h, buffer_of({1, 0}), s);
         },
         "Failed to convert arg 'number': not enough bytes remaining in buffer (1 < 2)"},
        {"empty relay buffer",
         [](auto h, auto s) { intercom_engine_fn_method_engine_set_relay(h, buffer_of({}), s); },
         "Failed to convert arg 'url': not enough bytes remaining in buffer (0 < 1)"},
        {"ping target index 3",
         [](auto h, auto s) {
             intercom_engine_fn_method_engine_ping(h, buffer_of({0, 0, 0, 3}), s);
         },
         "Failed to convert arg 'target': Invalid SignalTarget enum value: 3"},
        {"call target index 0",
         [](auto h, auto s) {
             // Indexes start at 1, so 0 is as invalid as the 3 in the row above.
             intercom_engine_fn_method_engine_call(h, buffer_of({0, 0, 0, 0}), text("Ann"), s);
         },
         "Failed to convert arg 'target': Invalid SignalTarget enum value: 0"},
        {"text target party cut short",
         [](auto h, auto s) {
             // Index 2 is a valid target that carries a string. Its length says 4, but only the
             // letter a follows, hence 1 < 4.
             intercom_engine_fn_method_engine_send_text(h, buffer_of({0, 0, 0, 2, 0, 0, 0, 4, 'a'}),
                                                        text("x"), text("hi"), s);
         },
         "Failed to convert arg 'target': not enough bytes remaining in buffer (1 < 4)"},
        {"ear index 4",
         [](auto h, auto s) {
             intercom_engine_fn_method_engine_set_party_ear(h, text("crew"),
                                                            buffer_of({0, 0, 0, 4}), s);
         },
         "Failed to convert arg 'ear': Invalid Ear enum value: 4"},
        {"tone index -1",
         [](auto h, auto s) {
             // Indexes are read as signed 32-bit numbers, so four 0xFF bytes are -1 and not a huge
             // positive index.
             intercom_engine_fn_method_engine_announce(h, buffer_of({0xFF, 0xFF, 0xFF, 0xFF}),
                                                       buffer_of({0, 0, 0, 0}), s);
         },
         "Failed to convert arg 'tone': Invalid AnnouncementTone enum value: -1"},
        {"speech count beyond its bytes",
         [](auto h, auto s) {
             // The tone is valid here, so the failure is the speech's. The count promises two
             // floats, the first takes the four bytes present, and the second finds 0 of the 4 it
             // needs.
             intercom_engine_fn_method_engine_announce(h, buffer_of({0, 0, 0, 1}),
                                                       buffer_of({0, 0, 0, 2, 0, 0, 0, 0}), s);
         },
         "Failed to convert arg 'speech': not enough bytes remaining in buffer (0 < 4)"},
        {"talk count negative",
         [](auto h, auto s) {
             // A count is signed as well: these bytes are -1, which is refused as a length instead
             // of being taken for about four billion elements.
             intercom_engine_fn_method_engine_set_keys(h, buffer_of({0xFF, 0xFF, 0xFF, 0xFF}),
                                                       buffer_of({0, 0, 0, 0}), s);
         },
         "Failed to convert arg 'talk': unexpected negative length (-1)"},
        {"listen string cut short",
         [](auto h, auto s) {
             // The empty talk list converts, so the error names `listen`: one string of five bytes
             // is announced and only one byte is there.
             intercom_engine_fn_method_engine_set_keys(h, buffer_of({0, 0, 0, 0}),
                                                       buffer_of({0, 0, 0, 1, 0, 0, 0, 5, 'a'}), s);
         },
         "Failed to convert arg 'listen': not enough bytes remaining in buffer (1 < 5)"},
        {"token tag 7",
         [](auto h, auto s) {
             intercom_engine_fn_method_engine_connect(h, text("127.0.0.1:9"), text("A"),
                                                      text("Camera"), buffer_of({7}),
                                                      buffer_of({0}), s);
         },
         "Failed to convert arg 'token': unexpected tag byte for Option"},
        {"guest id with junk",
         [](auto h, auto s) {
             // The token's single 0 is a complete absent value. The guest id starts with the same
             // tag, which ends the value, so its second byte is junk.
             intercom_engine_fn_method_engine_connect(h, text("127.0.0.1:9"), text("A"),
                                                      text("Camera"), buffer_of({0}),
                                                      buffer_of({0, 0}), s);
         },
         "Failed to convert arg 'guest_id': junk data left in buffer after lifting (count: 1)"},
        {"set token tag 9",
         [](auto h, auto s) { intercom_engine_fn_method_engine_set_token(h, buffer_of({9}), s); },
         "Failed to convert arg 'token': unexpected tag byte for Option"},
    };
    EngineHandle engine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FfiCallStatus status{};
        // Every row gets its own reference, since a call consumes it even when converting an
        // argument fails.
        c.call(engine.clone(), &status);
        const Outcome o = outcome_of(status);
        EXPECT_EQ(o.code, INTERCOM_ENGINE_CALL_PANIC);
        EXPECT_EQ(o.message, c.message);
    }
    // The failed calls gave back their references: the engine still answers.
    FfiCallStatus status{};
    release(intercom_engine_fn_method_engine_snapshot(engine.clone(), &status));
    EXPECT_EQ(status.code, 0);
}

// Unlike the buffer functions, which end the process, a method given an impossible buffer reports
// a failure through its status.
TEST(FfiArguments, AnInvalidBufferIsAPanicAndIsNotFreed) {
    EngineHandle engine;
    // Stack memory on purpose: if the library tried to free this buffer, the allocator would be
    // handed a pointer it never gave out.
    std::uint8_t bytes[2] = {1, 2};
    struct Case {
        FfiBuffer buffer;
        const char* message;
    };
    for (const auto& c :
         {Case{FfiBuffer{2, 5, bytes}, "invalid buffer: len 5 exceeds capacity 2"},
          Case{FfiBuffer{3, 3, nullptr}, "invalid buffer: null data with len 3 and capacity 3"}}) {
        SCOPED_TRACE(c.message);
        FfiCallStatus status{};
        intercom_engine_fn_method_engine_set_route(engine.clone(), c.buffer, &status);
        const Outcome o = outcome_of(status);
        EXPECT_EQ(o.code, INTERCOM_ENGINE_CALL_PANIC);
        EXPECT_EQ(o.message, c.message);
    }
}

TEST(FfiLifetime, AClonedHandleKeepsTheEngineUntilTheLastReference) {
    EngineHandle engine;
    const std::uint64_t audio = audio_handle_of(engine);
    // The references run as follows: the constructor's and this one make 2, freeing the
    // constructor's leaves 1, `call_ref` makes it 2 again, the announcement consumes that one, and
    // freeing `kept` reaches 0.
    const std::uint64_t kept = engine.clone();
    FfiCallStatus status{};
    intercom_engine_fn_free_engine(engine.release(), &status);  // the constructor's reference
    ASSERT_EQ(status.code, 0);

    const std::uint64_t call_ref = intercom_engine_fn_clone_engine(kept, &status);
    // Cloning returns the same number: it adds a reference to the same engine and makes no second
    // one.
    EXPECT_EQ(call_ref, kept);
    announce_ping(call_ref);
    EXPECT_GT(peak_of_output(audio, 9600), 0.0f) << "the engine should still be alive";

    intercom_engine_fn_free_engine(kept, &status);
    ASSERT_EQ(status.code, 0);
    // Released: the old audio handle renders silence and reaches nothing.
    EXPECT_EQ(peak_of_output(audio, 9600), 0.0f);
}

TEST(FfiLifetime, ConcurrentCallsAndTheLastFreeReleaseTheEngineOnce) {
    // On the heap so that its destructor can run before the threads start, leaving the four clones
    // as the only references.
    auto* engine = new EngineHandle;
    std::vector<std::uint64_t> refs;
    for (int i = 0; i < 4; ++i) refs.push_back(engine->clone());
    delete engine;  // the constructor's reference goes first
    std::vector<std::thread> threads;
    for (std::uint64_t ref : refs) {
        threads.emplace_back([ref] {
            for (int i = 0; i < 200; ++i) {
                FfiCallStatus status{};
                // The thread's own `ref` is held throughout the loop, so the count can't reach 0
                // while this short-lived reference is taken and consumed by the snapshot.
                const std::uint64_t h = intercom_engine_fn_clone_engine(ref, &status);
                release(intercom_engine_fn_method_engine_snapshot(h, &status));
                ASSERT_EQ(status.code, 0);
            }
            FfiCallStatus status{};
            // Whichever of the four threads gets here last releases the engine; the order differs
            // from run to run.
            intercom_engine_fn_free_engine(ref, &status);
        });
    }
    for (auto& t : threads) t.join();
}

TEST(FfiLifetime, TheLastFreeStopsTheNetworkThreadBeforeItReturns) {
    // A listener that never answers keeps the connection attempt pending.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays 0, so the system picks a free one at bind, and getsockname below reads back
    // which. Parallel test runs then don't compete for a fixed port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening is enough for the kernel to complete TCP connections. Nothing here accepts or
    // replies, so the client is left waiting for an answer.
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    // Threads are told apart by id, so one with the same name that was running before this test is
    // not mistaken for this engine's.
    const auto before = threads_named("intercom-net");
    const auto new_threads = [&] {
        std::vector<long> fresh;
        for (long id : threads_named("intercom-net")) {
            if (std::find(before.begin(), before.end(), id) == before.end()) fresh.push_back(id);
        }
        return fresh;
    };
    // Declared outside the block because the id is looked up again after the engine is gone.
    long network_thread = 0;
    {
        EngineHandle engine;
        FfiCallStatus status{};
        intercom_engine_fn_method_engine_connect(engine.clone(), text(server), text("Director"),
                                                 text("Director"), buffer_of({0}), buffer_of({0}),
                                                 &status);
        ASSERT_EQ(status.code, 0);
        // The thread names itself once it runs; threads it starts inherit the
        // name later, so the first one seen is the network thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // connect can return before the new thread has taken its name, so this polls every
        // millisecond. The 30 seconds only bound a failing run.
        while (new_threads().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto named = new_threads();
        ASSERT_FALSE(named.empty());
        network_thread = named.front();
        // A second reference, given up before the last one, stops nothing.
        intercom_engine_fn_free_engine(engine.clone(), &status);
        ASSERT_EQ(status.code, 0);
        EXPECT_EQ(new_threads().front(), network_thread);
    }  // the last free: disconnects and joins the thread
    // Looked up once, with no waiting: the thread has to be gone by the time the free returns, and
    // polling here would hide a late stop.
    const auto after = threads_named("intercom-net");
    EXPECT_EQ(std::find(after.begin(), after.end(), network_thread), after.end());
    close(listener);
}

TEST(FfiAudio, ZeroHandleAndNullOutputs) {
    // Filled with 1 so that zeros afterwards prove the call wrote silence over the whole block.
    std::vector<float> out(256, 1.0f);
    intercom_audio_process(0, nullptr, out.data(), 256);
    EXPECT_EQ(out, std::vector<float>(256, 0.0f));

    std::vector<float> untouched(256, 1.0f);
    intercom_audio_process(0, nullptr, nullptr, 256);
    // Stereo output needs both channels. With either one null, the other is left as it was, not
    // even silenced.
    intercom_audio_process_stereo(0, nullptr, untouched.data(), nullptr, 256);
    intercom_audio_process_stereo(0, nullptr, nullptr, untouched.data(), 256);
    EXPECT_EQ(untouched, std::vector<float>(256, 1.0f));

    std::vector<float> left(256, 1.0f), right(256, 1.0f);
    intercom_audio_process_stereo(0, nullptr, left.data(), right.data(), 256);
    EXPECT_EQ(left, std::vector<float>(256, 0.0f));
    EXPECT_EQ(right, std::vector<float>(256, 0.0f));
}

TEST(FfiAudio, AnAnnouncementPlaysThroughTheAudioHandle) {
    EngineHandle engine;
    const std::uint64_t audio = audio_handle_of(engine);
    ASSERT_NE(audio, 0u);
    // Silence before the announcement shows that the sound measured below comes from it.
    EXPECT_EQ(peak_of_output(audio, 4800), 0.0f);
    announce_ping(engine.clone());
    // The microphone input is all zeros, so it can't be the source of what is heard on either
    // side.
    std::vector<float> input(9600, 0.0f), left(9600), right(9600);
    intercom_audio_process_stereo(audio, input.data(), left.data(), right.data(), 9600);
    EXPECT_GT(*std::max_element(left.begin(), left.end()), 0.0f);
    EXPECT_GT(*std::max_element(right.begin(), right.end()), 0.0f);
}

TEST(FfiNaturalVoice, AnswersAsTheStandByObject) {
    FfiCallStatus status{};
    const std::uint64_t voice =
        intercom_engine_fn_constructor_naturalvoice_new(text("/nowhere"), &status);
    ASSERT_EQ(status.code, 0);
    // Each method consumes the reference it is given, as with the engine, so `voice` itself stays
    // valid until it is freed at the end.
    const auto clone = [&] { return intercom_engine_fn_clone_naturalvoice(voice, &status); };

    EXPECT_EQ(intercom_engine_fn_method_naturalvoice_download_megabytes(clone(), &status), 99u);
    FfiBuffer b = intercom_engine_fn_method_naturalvoice_status(clone(), &status);
    // The status is an enum value, sent as a big-endian index just like enum arguments: index 1.
    EXPECT_EQ(contents(b), (Bytes{0, 0, 0, 1}));
    release(b);
    b = intercom_engine_fn_method_naturalvoice_speak(clone(), text("Camera two"), text("af_heart"),
                                                     &status);
    // A single 0 is the tag of an absent value: no speech comes back.
    EXPECT_EQ(contents(b), (Bytes{0}));
    release(b);
    b = intercom_engine_fn_method_naturalvoice_voices(clone(), &status);
    // Stops the test before the fourth byte is read from a shorter buffer. The list starts with a
    // four-byte big-endian count, so that byte is its lowest: 6 voices.
    ASSERT_GE(b.len, 4u);
    EXPECT_EQ(contents(b)[3], 6);
    release(b);
    intercom_engine_fn_method_naturalvoice_download(clone(), &status);
    intercom_engine_fn_method_naturalvoice_cancel_download(clone(), &status);
    intercom_engine_fn_method_naturalvoice_preload(clone(), &status);
    intercom_engine_fn_method_naturalvoice_remove(clone(), &status);
    intercom_engine_fn_method_naturalvoice_unload(clone(), &status);
    EXPECT_EQ(status.code, 0);
    // The clones were consumed by their calls, so this gives back the constructor's reference, the
    // last one.
    intercom_engine_fn_free_naturalvoice(voice, &status);
    EXPECT_EQ(status.code, 0);
}

}  // namespace
