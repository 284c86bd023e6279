// The computer as a station of the stand-in media server, on a private sound server: a tone
// spoken into the director's microphone goes through the duplex audio and its echo canceller to
// another station, and that station's tone comes out of the director's output.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "director/mac_audio_io.hpp"
#include "intercom_engine/intercom_engine.h"
#include "intercom_engine/engine.hpp"
#include "pulse_daemon.hpp"
#include "pulse_duplex_backend.hpp"
#include "server_process.hpp"

namespace talvane {
namespace {

using intercom_engine::ConnectionStatus;
using testing::PulseDaemon;

template <class Condition>
bool eventually(Condition condition, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

bool isConnected(intercom_engine::Engine& engine) {
    return std::holds_alternative<ConnectionStatus::connected>(engine.snapshot().status.value);
}

// A station without a sound card: a thread plays the part of its audio device, handing the
// engine 10 ms of a tone and taking 10 ms of output every 10 ms, and keeps the last second it
// heard.
class HeadlessStation {
  public:
    HeadlessStation(const std::string& server, const std::string& name, double toneHz) {
        engine_.connect(server, name, "Crew", std::nullopt, std::nullopt);
        thread_ = std::thread([this, toneHz, handle = engine_.audioHandle()] {
            std::vector<float> block(480);
            std::vector<float> tone(480);
            double phase = 0;
            auto next = std::chrono::steady_clock::now();
            while (running_.load()) {
                for (float& sample : tone) {
                    phase += 2 * M_PI * toneHz / 48000;
                    sample = static_cast<float>(0.3 * std::sin(phase));
                }
                intercom_audio_process(handle, tone.data(), block.data(), 480);
                {
                    std::lock_guard guard(lock_);
                    heard_.insert(heard_.end(), block.begin(), block.end());
                    if (heard_.size() > 48000) heard_.erase(heard_.begin(), heard_.end() - 48000);
                }
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);  // the device's clock, not a test wait
            }
        });
    }
    ~HeadlessStation() {
        running_ = false;
        thread_.join();
    }
    intercom_engine::Engine& engine() { return engine_; }
    std::vector<float> heard() {
        std::lock_guard guard(lock_);
        return heard_;
    }

  private:
    intercom_engine::Engine engine_;
    std::atomic<bool> running_{true};
    std::mutex lock_;
    std::vector<float> heard_;
    std::thread thread_;
};

class StationsOnPulse : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        daemon_ = PulseDaemon::start(error);
        if (!daemon_) {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true") {
                FAIL() << "no sound server for the real-audio tests: " << error;
            }
            GTEST_SKIP() << "no sound server for the real-audio tests: " << error;
        }
        ASSERT_NE(server_.port(), 0);
    }

    std::unique_ptr<PulseDaemon> daemon_;
    stand_in::test::ServerProcess server_;
};

TEST_F(StationsOnPulse, DirectorTalksAndListensThroughTheComputersAudio) {
    const auto microphone = daemon_->speakIntoMicrophone(660);
    ASSERT_TRUE(microphone);
    intercom_engine::Engine director;
    director.setRoute("Mac");
    director.connect(server_.address(), "Director", "Director", std::nullopt, std::nullopt);
    MacAudioIO audio(makePulseDuplexBackend(daemon_->server()));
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
