// The computer as a station of the stand-in media server, on a private sound server: a tone
// spoken into the director's microphone goes through the duplex audio and its echo canceller to
// another station, and that station's tone comes out of the director's output.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "audio/headless_station.hpp"
#include "audio/pulse_daemon.hpp"
#include "audio/pulse_duplex_backend.hpp"
#include "audio/pulse_echo_cancelling_duplex.hpp"
#include "engine_bindings/engine.hpp"
#include "intercom_engine/intercom_engine.h"
#include "stand_in/server_process.hpp"

namespace talvane {
namespace {

using intercom_engine::ConnectionStatus;
using testing::HeadlessStation;
using testing::PulseDaemon;

template <class Condition>
bool eventually(Condition condition, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool isConnected(intercom_engine::Engine& engine) {
    return std::holds_alternative<ConnectionStatus::connected>(engine.snapshot().status.value);
}

using StationsOnPulse = testing::OnPrivateSoundServer;

TEST_F(StationsOnPulse, DirectorTalksAndListensThroughTheComputersAudio) {
    const auto microphone = daemon_->speakIntoMicrophone(660);
    ASSERT_TRUE(microphone);
    intercom_engine::Engine director;
    director.setRoute("Mac");
    director.connect(server_.address(), "Director", "Director", std::nullopt, std::nullopt);
    PulseEchoCancellingDuplex audio(makePulseDuplexBackend(daemon_->server()));
    ASSERT_FALSE(audio.start(director.audioHandle()));
    HeadlessStation ben(server_.address(), "Ben", 880);
    ASSERT_TRUE(eventually([&] { return isConnected(director) && isConnected(ben.engine()); }));
    director.setKeys({"stage"}, {"stage"});
    ben.engine().setKeys({}, {"stage"});

    double frequency = 0;
    ASSERT_TRUE(eventually([&] {
        auto heard = ben.heard();
        if (heard.size() < 24000) return false;
        frequency = testing::dominantFrequency(heard, 48000);
        return std::abs(frequency - 660) < 10;
    })) << "Ben last heard "
        << frequency << " Hz";

    // Ben talks back: his tone comes out of the director's output.
    ben.engine().setKeys({"stage"}, {"stage"});
    ASSERT_TRUE(eventually([&] {
        frequency = testing::dominantFrequency(daemon_->recordSinkMonitor(0.3), 48000);
        return std::abs(frequency - 880) < 10;
    })) << "the director's output last carried "
        << frequency << " Hz";
    audio.stop();
    director.disconnect();
}

}  // namespace
}  // namespace talvane
