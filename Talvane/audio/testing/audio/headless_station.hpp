#pragma once

// What the real-audio tests share: a private sound server with the stand-in media server, and a
// station without a sound card whose thread plays the part of its audio device.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_daemon.hpp"
#include "engine_bindings/engine.hpp"
#include "intercom_engine/intercom_engine.h"
#include "stand_in/server_process.hpp"

namespace talvane::testing {

// Every 10 ms hands the engine 10 ms of a tone (or no microphone at all) and takes 10 ms of its
// mix, keeping the last `keptSeconds` it heard.
class HeadlessStation {
  public:
    HeadlessStation(const std::string& server, const std::string& name,
                    std::optional<double> toneHz, double keptSeconds = 1)
        : toneHz_(toneHz.value_or(0)), kept_(static_cast<std::size_t>(keptSeconds * 48000)) {
        engine_.connect(server, name, "Crew", std::nullopt, std::nullopt);
        thread_ = std::thread([this, handle = engine_.audioHandle()] {
            scheduleAsAudioDevice();
            std::vector<float> block(480);
            std::vector<float> tone(480);
            double phase = 0;
            auto next = std::chrono::steady_clock::now();
            while (running_.load()) {
                const double hz = toneHz_.load();
                if (hz > 0) {
                    for (float& sample : tone) {
                        phase += 2 * M_PI * hz / 48000;
                        sample = static_cast<float>(0.3 * std::sin(phase));
                    }
                }
                intercom_audio_process(handle, hz > 0 ? tone.data() : nullptr, block.data(), 480);
                {
                    std::lock_guard guard(lock_);
                    heard_.insert(heard_.end(), block.begin(), block.end());
                    if (heard_.size() > kept_)
                        heard_.erase(heard_.begin(), heard_.end() - static_cast<long>(kept_));
                    heardInAll_ += block.size();
                }
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);  // the device's clock, not a test wait
            }
        });
    }
    ~HeadlessStation() {
        running_ = false;
        thread_.join();
        engine_.disconnect();
    }
    intercom_engine::Engine& engine() { return engine_; }
    // The tone goes on from the next block at another pitch, without a break: a change the
    // listeners' delay can be timed by.
    void changeTone(double hz) { toneHz_ = hz; }
    std::vector<float> heard() {
        std::lock_guard guard(lock_);
        return heard_;
    }
    // Samples heard since the station started, kept or not.
    std::uint64_t heardInAll() {
        std::lock_guard guard(lock_);
        return heardInAll_;
    }

  private:
    intercom_engine::Engine engine_;
    std::atomic<double> toneHz_;  // 0: no microphone
    std::atomic<bool> running_{true};
    std::size_t kept_;
    std::mutex lock_;
    std::vector<float> heard_;
    std::uint64_t heardInAll_ = 0;
    std::thread thread_;
};

// A private sound server and a stand-in media server for each test. Without a sound server the
// test is skipped, and fails under CI.
class OnPrivateSoundServer : public ::testing::Test {
  protected:
    // Which sound server the test runs on.
    virtual PulseDaemon::Kind soundServerKind() const { return PulseDaemon::Kind::bare; }

    void SetUp() override {
        std::string error;
        daemon_ = PulseDaemon::start(error, soundServerKind());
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

}  // namespace talvane::testing
