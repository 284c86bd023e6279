// Every wrapper method through the real engine library, checked through the
// snapshot where the engine shows its effect.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine_bindings/engine.hpp"
#include "engine_bindings/natural_voice.hpp"

namespace intercom_engine {
namespace {

// Plays the part of the audio thread: pulls the given number of frames with no input and returns
// the largest absolute sample, so 0 means complete silence. Each call moves the engine's audio on,
// so a second call hears what follows, not the same sound again.
float peak_of_output(std::uint64_t audio, std::size_t frames) {
    std::vector<float> out(frames, 0.0f);
    intercom_audio_process(audio, nullptr, out.data(), static_cast<std::uint32_t>(frames));
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    return peak;
}

// A TCP listener that never answers, so a connection attempt stays pending.
class SilentServer {
  public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // Only the loopback address is set. The port stays 0 from the initialiser, which makes the
        // system pick a free one at bind.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // The system completes the handshake for queued connections although nothing here calls
        // accept, so a client connects and then waits for an answer.
        listen(fd_, 4);
        socklen_t len = sizeof addr;
        // Reads back the port the system picked, in network byte order, for the address string
        // below.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        address_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
    ~SilentServer() { close(fd_); }
    // A copy would close the same descriptor a second time.
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    const std::string& address() const { return address_; }

  private:
    int fd_ = -1;
    std::string address_;
};

TEST(EngineWrapper, AFreshEngineIsIdleAndEmpty) {
    Engine engine;
    const EngineSnapshot s = engine.snapshot();
    EXPECT_EQ(s.status, ConnectionStatus{ConnectionStatus::idle{}});
    EXPECT_FALSE(s.stationId);
    EXPECT_TRUE(s.parties.empty());
    EXPECT_TRUE(s.messages.empty());
    EXPECT_FALSE(s.outgoing);
    EXPECT_FALSE(s.myCamera);
    // Snapshots compare by value, so two taken with no call between them must be equal.
    EXPECT_EQ(s, engine.snapshot()) << "nothing changed, nothing to tell";
}

TEST(EngineWrapper, CallsMessagesAndCameraShowInTheSnapshot) {
    Engine engine;
    engine.setCamera(4);
    EXPECT_EQ(engine.snapshot().myCamera, std::optional<std::uint16_t>(4));
    engine.setCamera(std::nullopt);
    EXPECT_FALSE(engine.snapshot().myCamera);

    // The engine is not connected, yet the call shows at once in the placing state under the name
    // passed in.
    engine.call({SignalTarget::party{"crew"}}, "Crew");
    auto s = engine.snapshot();
    ASSERT_TRUE(s.outgoing);
    EXPECT_EQ(s.outgoing->toName, "Crew");
    EXPECT_EQ(s.outgoing->state, OutgoingCallState{OutgoingCallState::placing{}});
    engine.cancelCall();
    // A cancelled call stays in the snapshot with its final state; outgoing does not become empty.
    EXPECT_EQ(engine.snapshot().outgoing->state, OutgoingCallState{OutgoingCallState::cancelled{}});

    // The spaces around the text are trimmed while those inside stay. A station target shows up as
    // peer and a party target as party.
    engine.sendText({SignalTarget::station{9}}, "Bo", "  Stand by  ");
    engine.sendText({SignalTarget::party{"crew"}}, "Crew", "Go");
    s = engine.snapshot();
    // Stops the test here on a wrong count, because the lines below index into the list.
    ASSERT_EQ(s.messages.size(), 2u);
    EXPECT_TRUE(s.messages[0].mine);
    EXPECT_EQ(s.messages[0].text, "Stand by");
    EXPECT_EQ(s.messages[0].peer, std::optional<std::uint32_t>(9));
    EXPECT_EQ(s.messages[0].toName, "Bo");
    EXPECT_EQ(s.messages[1].party, std::optional<std::string>("crew"));
    engine.clearMessages();
    EXPECT_TRUE(engine.snapshot().messages.empty());
}

TEST(EngineWrapper, ConnectRunsUntilDisconnect) {
    // Declared before the engine, so it is destroyed after it and keeps listening while the engine
    // shuts down.
    SilentServer server;
    Engine engine;
    engine.setRelay(std::nullopt);
    engine.setToken("join-token");
    engine.connect(server.address(), "Director", "Director", "join-token", "guest-1");
    // The network thread reports its first attempt on its own time.
    const ConnectionStatus idle{ConnectionStatus::idle{}};
    // Keeps the test from hanging if no attempt is ever reported; the check after the loop then
    // fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (engine.snapshot().status == idle && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asks just for a status other than idle, because how far the attempt has come depends on
    // timing.
    EXPECT_NE(engine.snapshot().status, idle);
    engine.networkChanged();
    engine.disconnect();
    // Read without polling: the status must already be idle when disconnect returns.
    EXPECT_EQ(engine.snapshot().status, ConnectionStatus{ConnectionStatus::idle{}});

    // Refused at once: the feed's thread gives up by itself before the disconnect.
    engine.connectFeed("127.0.0.1:1", "Program");
    engine.disconnect();
    EXPECT_EQ(engine.snapshot().status, ConnectionStatus{ConnectionStatus::idle{}});
}

TEST(EngineWrapper, AnAnnouncementIsHeardThroughTheAudioHandle) {
    Engine engine;
    const std::uint64_t audio = engine.audioHandle();
    // Zero would mean no audio handle, and the rest of the test passes it on to the audio
    // function.
    ASSERT_NE(audio, 0u);
    EXPECT_EQ(engine.audioHandle(), audio);
    // Both levels are set to full, so a quiet setting cannot be the reason for silence below.
    engine.setAnnouncementLevel(1.0f);
    engine.setMasterLevel(1.0f);
    engine.announce(AnnouncementTone::call, std::vector<float>(4800, 0.5f));
    EXPECT_GT(peak_of_output(audio, 9600), 0.0f);
    // Long on purpose: at one sample a frame, 48000 samples outlast the 19200 frames of the two
    // reads below, so silence at the end comes from the stop and not from the announcement running
    // out.
    engine.announce(AnnouncementTone::none, std::vector<float>(48000, 0.5f));
    engine.stopAnnouncements();
    peak_of_output(audio, 9600);  // the audio thread drops the queue
    EXPECT_EQ(peak_of_output(audio, 9600), 0.0f);
}

// The methods whose effect the snapshot does not show while disconnected (they
// only send messages or set mix and audio values): each runs through the real
// library and leaves the engine answering.
TEST(EngineWrapper, EveryOtherMethodRunsThroughTheLibrary) {
    Engine engine;
    // The ids here belong to nothing the engine knows. A failed call status ends the process, so
    // getting past each line is itself the check.
    engine.answerCall(1);
    engine.approveRequest(2, "Camera");
    engine.declineCall(3);
    engine.declineRequest(4);
    engine.dismissCue(5);
    engine.dismissPing(6);
    engine.hangUp("pl-1");
    engine.moveStation(7, "Camera");
    engine.ping({SignalTarget::station{8}});
    engine.removeStation(9);
    engine.sendCue("crew", CueKind::standby);
    engine.setDucking(0.5f);
    engine.setKeys({"crew"}, {"crew", "program"});
    engine.setLatencyTest(true);
    engine.setLatencyTest(false);
    engine.setMicGain(1.5f);
    engine.setNoiseCancel(true);
    engine.setPartyEar("crew", Ear::right);
    engine.setPartyLevel("crew", 0.25f);
    engine.setRoute("wired");
    engine.setSidetone(0.5f);
    engine.setStationLevel(9, 0.5f);
    engine.setVoiceActivated(true);
    engine.setVoiceSensitivity(0.7f);
    engine.setToken(std::nullopt);
    engine.setRelay("wss://relay.example/r/1");
    // Setting a token or a relay address must not start a connection by itself.
    EXPECT_EQ(engine.snapshot().status, ConnectionStatus{ConnectionStatus::idle{}});
}

TEST(EngineWrapper, AMalformedArgumentChangesNothing) {
    Engine engine;
    // Gives the refused call a value to leave alone.
    engine.setCamera(3);
    // Straight to the library: a camera buffer with one byte too many.
    const std::vector<std::uint8_t> junk = {1, 0, 5, 0};
    FfiCallStatus status{};
    const FfiBuffer b = ffi_intercom_engine_buffer_from_bytes(
        FfiBytes{static_cast<std::int32_t>(junk.size()), junk.data()}, &status);
    // Skips the wrapper, which would end the process on the failed status. The cloned handle
    // supplies the reference the call uses up, so the engine's own one stays intact.
    intercom_engine_fn_method_engine_set_camera(engine.cloneHandle(), b, &status);
    // The error buffer is read as a panic message below, which holds only for code 2.
    ASSERT_EQ(status.code, 2);
    // Copied by length, since the buffer need not end in a zero byte, and before the buffer is
    // released.
    const std::string message(reinterpret_cast<const char*>(status.errorBuffer.data),
                              status.errorBuffer.len);
    EXPECT_EQ(message,
              "Failed to convert arg 'number': junk data left in buffer after lifting (count: 1)");
    // The message belongs to the caller once the call returns, so it must be given back to the
    // library.
    BindingFrame::shared().releaseBuffer(status.errorBuffer);
    EXPECT_EQ(engine.snapshot().myCamera, std::optional<std::uint16_t>(3));
}

TEST(EngineWrapper, TheEngineLivesUntilItsLastReference) {
    auto engine = std::make_unique<Engine>();
    const std::uint64_t audio = engine->audioHandle();
    // A second wrapper over a cloned reference, as the object converter makes.
    auto second = FfiConverterTypeEngine::lift(FfiConverterTypeEngine::lower(*engine));
    // Removes the first wrapper's reference. The engine has to go on under the one that second
    // holds.
    engine.reset();
    // No spoken samples are passed, so the sound measured next is the ping tone itself.
    second->announce(AnnouncementTone::ping, {});
    EXPECT_GT(peak_of_output(audio, 9600), 0.0f);
    second.reset();
    // With the last reference gone the old audio handle may still be passed in, and the output
    // stays silent.
    EXPECT_EQ(peak_of_output(audio, 9600), 0.0f);
}

TEST(EngineWrapper, ManyThreadsShareOneEngine) {
    auto engine = std::make_shared<Engine>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread copies the shared pointer, so the wrapper lives until the last copy goes, on
        // whichever thread that happens.
        threads.emplace_back([engine, t] {
            for (int i = 0; i < 100; ++i) {
                // Writes and snapshots from four threads overlap, 100 rounds each. Nothing is
                // compared; the test passes when no call fails and all threads finish.
                engine->setPartyLevel("crew", static_cast<float>(t));
                (void)engine->snapshot();
            }
        });
    }
    engine.reset();  // the threads hold the last references
    for (auto& th : threads) th.join();
}

TEST(NaturalVoiceWrapper, AnswersAsTheStandByObject) {
    NaturalVoice voice("/var/empty/natural-voice");
    EXPECT_EQ(voice.status(), NaturalVoiceStatus{NaturalVoiceStatus::unsupported{}});
    EXPECT_EQ(voice.downloadMegabytes(), 99u);
    // Speaking reports false where the voice is unsupported; it does not end the process.
    EXPECT_FALSE(voice.speak("Camera two, stand by", "af_heart"));
    // The voices are listed even though the status is unsupported.
    const auto voices = voice.voices();
    ASSERT_EQ(voices.size(), 6u);
    for (const auto& v : voices) {
        EXPECT_FALSE(v.id.empty());
        EXPECT_TRUE(v.accent == "US" || v.accent == "UK") << v.accent;
    }
    // None of these may fail or move the status, which is compared again after the last one.
    voice.download();
    voice.cancelDownload();
    voice.preload();
    voice.remove();
    voice.unload();
    EXPECT_EQ(voice.status(), NaturalVoiceStatus{NaturalVoiceStatus::unsupported{}});

    // Lowering and lifting gives a second wrapper over the same object, which must answer as the
    // first does.
    auto second = FfiConverterTypeNaturalVoice::lift(FfiConverterTypeNaturalVoice::lower(voice));
    EXPECT_EQ(second->downloadMegabytes(), 99u);
}

}  // namespace
}  // namespace intercom_engine
