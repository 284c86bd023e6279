// The binding frame through fake entry points: the interface check, the call
// status check, the references a call holds, and the bytes each argument
// becomes. Buffers still come from the real library.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "engine_bindings/engine.hpp"
#include "intercom_engine/interface_checksums.hpp"
#include "engine_bindings/natural_voice.hpp"

namespace intercom_engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// State of the fakes; plain function pointers cannot capture.
struct Fake {
    // The counters are atomic because one test runs an engine call on a second thread while the
    // test thread reads them.
    static inline std::atomic<int> contract_calls{0};
    // Models the engine's reference count: construction sets it to 1, a clone adds one, and a free
    // or a finished method call takes one away. With one wrapper alive and no call running it
    // stands at 1.
    static inline std::atomic<int> refs{0};
    // Counts calls to free_engine alone, so a reference given back by a wrapper can be told from
    // one given back by a method.
    static inline std::atomic<int> frees{0};
    static inline std::vector<Bytes> args;
    static inline std::vector<int> flags;
    // What the fake stop_announcements reports. It may carry a message buffer, which resetting
    // this field does not free; the test that puts one here has to free it.
    static inline FfiCallStatus next_status{};

    // Static members outlive a test, so without this the counts and recorded arguments of one test
    // would leak into the next.
    static void reset() {
        contract_calls = 0;
        refs = 0;
        frees = 0;
        args.clear();
        flags.clear();
        next_status = {};
    }

    // Takes over an argument buffer as the engine would.
    static void take(FfiBuffer b) {
        // The bytes are copied out before the buffer is freed below. An empty buffer is handled
        // apart, so its data pointer is not used.
        args.push_back(b.len == 0 ? Bytes{} : Bytes(b.data, b.data + b.len));
        FfiCallStatus status{};
        // Argument buffers are allocated by the real library even under the fakes, so they have to
        // go back to the library's own free function.
        ffi_intercom_engine_buffer_free(b, &status);
    }
};

// An opaque number that the fakes hand back without looking behind it. It is not zero, which is
// the handle of a wrapper built with NoHandle.
constexpr std::uint64_t kHandle = 0x1000;

// Starts from the library's own table and replaces the entries these tests reach. An entry left
// alone still leads into the real library, so fake an engine method here before calling it in a
// test, or the library would be handed kHandle.
EngineEntryPoints fake_entries() {
    EngineEntryPoints e = EngineEntryPoints::library();
    e.contract_version = []() noexcept -> std::uint32_t {
        ++Fake::contract_calls;
        // The version the frame accepts; the tests that need a mismatch answer 29 instead.
        return 30;
    };
    e.constructor_engine_new = [](FfiCallStatus*) noexcept -> std::uint64_t {
        // Sets the count instead of adding to it, so these counts are meaningful for one
        // constructed engine at a time.
        Fake::refs = 1;
        return kHandle;
    };
    e.clone_engine = [](std::uint64_t h, FfiCallStatus*) noexcept {
        ++Fake::refs;
        // The clone has the same handle as the original, so the count is the one trace it leaves.
        return h;
    };
    e.free_engine = [](std::uint64_t, FfiCallStatus*) noexcept {
        --Fake::refs;
        ++Fake::frees;
    };
    // Methods give back the call's reference, as the engine does.
    e.method_engine_set_camera = [](std::uint64_t, FfiBuffer n, FfiCallStatus*) noexcept {
        Fake::take(n);
        --Fake::refs;
    };
    e.method_engine_send_cue = [](std::uint64_t, FfiBuffer p, FfiBuffer c,
                                  FfiCallStatus*) noexcept {
        Fake::take(p);
        Fake::take(c);
        --Fake::refs;
    };
    e.method_engine_set_party_ear = [](std::uint64_t, FfiBuffer p, FfiBuffer ear,
                                       FfiCallStatus*) noexcept {
        Fake::take(p);
        Fake::take(ear);
        --Fake::refs;
    };
    e.method_engine_ping = [](std::uint64_t, FfiBuffer t, FfiCallStatus*) noexcept {
        Fake::take(t);
        --Fake::refs;
    };
    e.method_engine_connect = [](std::uint64_t, FfiBuffer a, FfiBuffer b, FfiBuffer c, FfiBuffer d,
                                 FfiBuffer g, FfiCallStatus*) noexcept {
        // Recorded in parameter order, so one connect adds five entries to args.
        for (FfiBuffer x : {a, b, c, d, g}) Fake::take(x);
        --Fake::refs;
    };
    e.method_engine_set_keys = [](std::uint64_t, FfiBuffer t, FfiBuffer l,
                                  FfiCallStatus*) noexcept {
        Fake::take(t);
        Fake::take(l);
        --Fake::refs;
    };
    e.method_engine_announce = [](std::uint64_t, FfiBuffer t, FfiBuffer s,
                                  FfiCallStatus*) noexcept {
        Fake::take(t);
        Fake::take(s);
        --Fake::refs;
    };
    e.method_engine_set_route = [](std::uint64_t, FfiBuffer r, FfiCallStatus*) noexcept {
        Fake::take(r);
        --Fake::refs;
    };
    e.method_engine_set_latency_test = [](std::uint64_t, std::int8_t on, FfiCallStatus*) noexcept {
        Fake::flags.push_back(on);
        --Fake::refs;
    };
    // Copies the prepared status as it stands, so the caller receives the same message buffer the
    // test holds, not a second one.
    e.method_engine_stop_announcements = [](std::uint64_t, FfiCallStatus* status) noexcept {
        *status = Fake::next_status;
        --Fake::refs;
    };
    return e;
}

// Makes a library-owned buffer like the one a failing call leaves in its status. Whoever ends up
// with it must free it through the library.
FfiBuffer message_buffer(std::string_view text) {
    FfiCallStatus status{};
    return ffi_intercom_engine_buffer_from_bytes(
        FfiBytes{static_cast<std::int32_t>(text.size()),
                 reinterpret_cast<const std::uint8_t*>(text.data())},
        &status);
}

class FrameTest : public ::testing::Test {
  protected:
    void SetUp() override { Fake::reset(); }
};

TEST_F(FrameTest, TheInterfaceCheckRunsOnceAndPasses) {
    BindingFrame frame(fake_entries());
    // Building the frame does not run the check; the first use does. The engine, the camera call
    // and the string below are several uses, yet the count ends at 1.
    EXPECT_EQ(Fake::contract_calls, 0);
    {
        Engine engine(frame);
        engine.setCamera(std::nullopt);
        frame.releaseBuffer(frame.lowerString("x"));
    }
    EXPECT_EQ(frame.interfaceCheck(), InterfaceCheck::passed);
    EXPECT_EQ(Fake::contract_calls, 1);
    // The shared frame is not built from the fakes, so this checks the bindings against the linked
    // library.
    EXPECT_EQ(BindingFrame::shared().interfaceCheck(), InterfaceCheck::passed);
}

TEST_F(FrameTest, TheCheckTellsAWrongVersionFromAWrongChecksum) {
    EngineEntryPoints version = fake_entries();
    version.contract_version = []() noexcept -> std::uint32_t { return 29; };
    EXPECT_EQ(BindingFrame(version).interfaceCheck(), InterfaceCheck::contractVersionWrong);

    // The fake replaces the checksum at index i, which belongs to the signature at the same index
    // in kSignatures. The table is built afresh each round, so a single slot is wrong at a time.
    for (std::size_t i : {std::size_t{0}, std::size_t{38}, std::size_t{50}}) {
        EngineEntryPoints checksum = fake_entries();
        // The slot answers one more than the right value.
        static std::size_t wrong;
        // A lambda turned into a function pointer cannot capture i but can read a static. It reads
        // it when called, so the check has to run within the same round, as it does below.
        wrong = i;
        checksum.checksums[i] = []() noexcept -> std::uint16_t {
            // The cast keeps the sum in 16 bits: a checksum of 65535 would become 0, which still
            // differs from the right one.
            return static_cast<std::uint16_t>(
                engine::ffi::signature_checksum(engine::ffi::kSignatures[wrong]) + 1);
        };
        EXPECT_EQ(BindingFrame(checksum).interfaceCheck(), InterfaceCheck::checksumWrong) << i;
    }
}

TEST_F(FrameTest, AFailedCheckEndsTheProcessBeforeTheEngineIsReached) {
    EngineEntryPoints version = fake_entries();
    version.contract_version = []() noexcept -> std::uint32_t { return 29; };
    // Reaching the constructor would end the child cleanly, failing the death test.
    version.constructor_engine_new = [](FfiCallStatus*) noexcept -> std::uint64_t {
        std::_Exit(0);
    };
    // The wrong table is accepted here without complaint; the process ends when the engine's
    // constructor first uses the frame.
    BindingFrame wrong_version(version);
    EXPECT_DEATH(Engine{wrong_version}, "contract version does not match.*Clean the project");

    EngineEntryPoints checksum = fake_entries();
    checksum.checksums[3] = []() noexcept -> std::uint16_t {
        return static_cast<std::uint16_t>(
            engine::ffi::signature_checksum(engine::ffi::kSignatures[3]) + 1);
    };
    // Serves as a tripwire: if lowerString asked for a buffer before checking the interface, the
    // child would exit with 0 and the death test would fail.
    checksum.buffer_from_bytes = [](FfiBytes, FfiCallStatus*) noexcept -> FfiBuffer {
        std::_Exit(0);
    };
    BindingFrame wrong_checksum(checksum);
    EXPECT_DEATH(wrong_checksum.lowerString("x"),
                 "interface checksum.*does not match.*Clean the project");
}

TEST_F(FrameTest, CallStatusesBecomeTheirErrors) {
    BindingFrame frame(fake_entries());
    struct Case {
        const char* name;
        FfiCallStatus status;
        FfiInternalError::Case error;
        std::string description;
    };
    // Code 1 is an error, 2 a panic whose buffer holds the text, and 4 and -1 lie outside the
    // known codes. The byte 0xFF cannot occur in UTF-8, so it comes back as the replacement
    // character U+FFFD, the bytes EF BF BD. A panic with an empty buffer gets a fixed sentence.
    const std::vector<Case> cases = {
        {"error",
         {1, message_buffer("x")},
         FfiInternalError::Case::unexpectedCallError,
         "CALL_ERROR but no errorClass specified"},
        {"panic with text",
         {2, message_buffer("engine broke")},
         FfiInternalError::Case::enginePanic,
         "engine broke"},
        {"panic with invalid UTF-8",
         {2, message_buffer("bad \xFF byte")},
         FfiInternalError::Case::enginePanic,
         "bad \xEF\xBF\xBD byte"},
        {"panic without text",
         {2, {}},
         FfiInternalError::Case::enginePanic,
         "The engine panicked without a message"},
        {"code 4",
         {4, {}},
         FfiInternalError::Case::unexpectedCallStatusCode,
         "Unexpected call status code; it is none of the known codes"},
        {"code -1",
         {-1, {}},
         FfiInternalError::Case::unexpectedCallStatusCode,
         "Unexpected call status code; it is none of the known codes"},
    };
    // The copy is shallow: its status shares the message buffer with the list entry, so each entry
    // should go through the check once.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        try {
            frame.checkCallStatus(c.status);
            ADD_FAILURE() << "no error raised";
        } catch (const FfiInternalError& e) {
            EXPECT_EQ(e.errorCase(), c.error);
            EXPECT_EQ(e.description(), c.description);
        }
    }
    // A value-initialised status has code 0, which means success.
    FfiCallStatus ok{};
    EXPECT_NO_THROW(frame.checkCallStatus(ok));
}

TEST_F(FrameTest, AFailedCallEndsTheProcessWithItsDiagnostic) {
    BindingFrame frame(fake_entries());
    Engine engine(frame);
    // Only the dying child takes the message over; this process gives it back itself.
    const FfiBuffer message = message_buffer("Failed to convert arg 'enabled': nope");
    Fake::next_status = {2, message};
    EXPECT_DEATH(engine.stopAnnouncements(), "Fatal error: Failed to convert arg 'enabled': nope");
    FfiCallStatus freed{};
    ffi_intercom_engine_buffer_free(message, &freed);
    // Also drops the status that still points at the message just freed. Code 3 reports a
    // cancelled call and needs no message.
    Fake::next_status = {3, {}};
    EXPECT_DEATH(engine.stopAnnouncements(), "Fatal error: Cancellation not supported yet");
    Fake::next_status = {7, {}};
    EXPECT_DEATH(engine.stopAnnouncements(), "Fatal error: Unexpected call status code");
    Fake::next_status = {};
}

TEST_F(FrameTest, EachCallHoldsItsOwnReference) {
    BindingFrame frame(fake_entries());
    {
        Engine engine(frame);
        EXPECT_EQ(Fake::refs, 1);
        engine.setCamera(3);
        engine.stopAnnouncements();
        // Each call clones a reference first and the fake method gives it back, so the count goes
        // from 1 to 2 and back to 1 for both calls above.
        EXPECT_EQ(Fake::refs, 1);
    }
    EXPECT_EQ(Fake::refs, 0);
    // The methods gave back their references themselves, so the wrapper's destructor accounts for
    // the single free.
    EXPECT_EQ(Fake::frees, 1);

    Engine placeholder{Engine::NoHandle{}};
    EXPECT_EQ(placeholder.handle(), 0u);
}

// Signals between the test and a fake method that waits inside the engine.
struct Gate {
    // Guards both flags once the second thread runs; the test resets them before starting it.
    static inline std::mutex mutex;
    static inline std::condition_variable cv;
    static inline bool inside = false;
    static inline bool release = false;
};

TEST_F(FrameTest, ARunningCallOutlivesTheWrapper) {
    Gate::inside = false;
    Gate::release = false;
    EngineEntryPoints entries = fake_entries();
    entries.method_engine_stop_announcements = [](std::uint64_t, FfiCallStatus*) noexcept {
        std::unique_lock lock(Gate::mutex);
        Gate::inside = true;
        Gate::cv.notify_all();
        // The predicate covers spurious wake-ups and a release set before the wait begins. Waiting
        // unlocks the mutex, which lets the test thread see that the call is inside.
        Gate::cv.wait(lock, [] { return Gate::release; });
        // Given back after the wait, so the call's reference counts for as long as the test holds
        // the gate shut.
        --Fake::refs;
    };
    BindingFrame frame(entries);
    auto engine = std::make_unique<Engine>(frame);
    std::thread caller([&engine] { engine->stopAnnouncements(); });
    {
        std::unique_lock lock(Gate::mutex);
        // The wrapper must not be reset before the call has taken its own reference. By now the
        // count is 2: one for the wrapper and one for the call.
        Gate::cv.wait(lock, [] { return Gate::inside; });
    }
    engine.reset();  // the wrapper gives its reference back mid-call
    EXPECT_EQ(Fake::frees, 1);
    EXPECT_EQ(Fake::refs, 1) << "the running call still holds its reference";
    {
        std::lock_guard lock(Gate::mutex);
        Gate::release = true;
    }
    Gate::cv.notify_all();
    // Joining makes sure the fake method has given back its reference before the count is read: 2,
    // then 1 after the reset, then 0.
    caller.join();
    EXPECT_EQ(Fake::refs, 0);
}

// What each argument becomes in the buffers the engine function receives.
TEST_F(FrameTest, ArgumentsTravelInTheBufferFormat) {
    BindingFrame frame(fake_entries());
    Engine engine(frame);
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<Bytes> args;
    };
    // A string passed alone travels as its bare bytes, but one inside a larger value has a
    // four-byte length first. Integers are big-endian, enum cases count from 1 in four bytes, and
    // an optional starts with 0 or 1. Camera 3 is therefore 1 for present, then 0, 3 as a 16-bit
    // number, and 0.5f is 3F 00 00 00.
    const std::vector<Case> cases = {
        {"no camera", [&] { engine.setCamera(std::nullopt); }, {{0}}},
        {"camera 3", [&] { engine.setCamera(3); }, {{1, 0, 3}}},
        {"go cue",
         [&] { engine.sendCue("crew", CueKind::go); },
         {{'c', 'r', 'e', 'w'}, {0, 0, 0, 3}}},
        {"left ear",
         [&] { engine.setPartyEar("crew", Ear::left); },
         {{'c', 'r', 'e', 'w'}, {0, 0, 0, 2}}},
        {"ping a party",
         [&] { engine.ping({SignalTarget::party{"crew"}}); },
         {{0, 0, 0, 2, 0, 0, 0, 4, 'c', 'r', 'e', 'w'}}},
        {"ping a station",
         [&] { engine.ping({SignalTarget::station{5}}); },
         {{0, 0, 0, 1, 0, 0, 0, 5}}},
        {"connect without token or guest id",
         [&] { engine.connect("h", "Ann", "Cam", std::nullopt, std::nullopt); },
         {{'h'}, {'A', 'n', 'n'}, {'C', 'a', 'm'}, {0}, {0}}},
        {"connect with a token",
         [&] { engine.connect("h", "A", "C", "t", std::nullopt); },
         {{'h'}, {'A'}, {'C'}, {1, 0, 0, 0, 1, 't'}, {0}}},
        {"keys",
         [&] {
             // Each list starts with a four-byte count: 2, then length 1 and "a", then length 2
             // and "bc". The empty second list is the count 0 alone.
             engine.setKeys({"a", "bc"}, {});
         },
         {{0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 2, 'b', 'c'}, {0, 0, 0, 0}}},
        {"announce",
         [&] { engine.announce(AnnouncementTone::call, {0.5f}); },
         {{0, 0, 0, 3}, {0, 0, 0, 1, 0x3F, 0, 0, 0}}},
        {"empty route", [&] { engine.setRoute(""); }, {{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake::args.clear();
        c.call();
        // Compares the number and order of the buffers as well as their bytes.
        EXPECT_EQ(Fake::args, c.args);
    }
    engine.setLatencyTest(true);
    engine.setLatencyTest(false);
    // A bool goes as a plain 8-bit number, not in a buffer, so it is recorded in flags.
    EXPECT_EQ(Fake::flags, (std::vector<int>{1, 0}));
    // Back at the wrapper's own reference, so none of the calls above leaked one or gave back too
    // many.
    EXPECT_EQ(Fake::refs, 1);
}

}  // namespace
}  // namespace intercom_engine
