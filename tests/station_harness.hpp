#pragma once

// Stations for tests and benchmarks across modules: an engine with an audio
// thread that runs every 10 ms like a sound card would.

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"

namespace station_test {

using namespace std::chrono_literals;

// One station: an engine with an audio thread that runs every 10 ms like a
// sound card would, feeding a tone or silence and keeping what it hears.
class Station {
  public:
    Station() : engine_(engine::Engine::create()) {
        audio_ = std::thread([this] { run_audio(); });
    }
    ~Station() {
        running_ = false;
        audio_.join();
        engine_->disconnect();
    }
    engine::Engine& engine() { return *engine_; }
    engine::EngineSnapshot snapshot() { return engine_->snapshot(); }
    void play_tone(float hz) { tone_hz_ = hz; }

    // The strength of a frequency in the last `window` of output, against all of it (0..1).
    double heard(float hz, std::chrono::milliseconds window = 500ms) {
        std::lock_guard lock(mutex_);
        const std::size_t n =
            std::min(heard_.size(), static_cast<std::size_t>(window.count() * 48));
        if (n == 0) return 0.0;
        const float* x = heard_.data() + heard_.size() - n;
        // Goertzel against the total energy.
        const double w = 2.0 * std::numbers::pi * hz / 48000.0;
        double s1 = 0, s2 = 0, total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double s0 = x[i] + 2.0 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s0;
            total += static_cast<double>(x[i]) * x[i];
        }
        const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
        return total > 1e-9 ? power / (total * static_cast<double>(n) / 2.0) : 0.0;
    }
    // How many samples the station has played so far.
    std::size_t mark() {
        std::lock_guard lock(mutex_);
        return played_;
    }
    // The longest run of silence played since a mark, in milliseconds.
    double longest_silence_since(std::size_t mark) {
        std::lock_guard lock(mutex_);
        const std::size_t kept_from = played_ - heard_.size();
        std::size_t run = 0, longest = 0;
        for (std::size_t i = std::max(mark, kept_from) - kept_from; i < heard_.size(); ++i) {
            run = std::abs(heard_[i]) < 1e-4f ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return static_cast<double>(longest) / 48.0;
    }

  private:
    void run_audio() {
        std::array<float, 480> in{};
        std::array<float, 480> out{};
        double phase = 0;
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            const float hz = tone_hz_;
            for (auto& v : in) {
                v = hz > 0 ? 0.3f * static_cast<float>(std::sin(phase)) : 0.0f;
                phase += 2.0 * std::numbers::pi * hz / 48000.0;
            }
            engine_->process_audio(in, out);
            {
                std::lock_guard lock(mutex_);
                heard_.insert(heard_.end(), out.begin(), out.end());
                played_ += out.size();
                if (heard_.size() > 48000 * 10)
                    heard_.erase(heard_.begin(), heard_.begin() + 48000);
            }
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }

    std::shared_ptr<engine::Engine> engine_;
    std::thread audio_;
    std::atomic<bool> running_{true};
    std::atomic<float> tone_hz_{0};
    std::mutex mutex_;
    std::vector<float> heard_;
    std::size_t played_ = 0;
};

// Polls a condition until it holds or the time is up. The default limit is far beyond a
// healthy run, so a loaded machine only makes the wait longer.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = 30000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}
inline bool connected(Station& s) {
    return s.snapshot().status.is<engine::ConnectionStatus::Connected>();
}

inline bool logged(Station& s, const std::string& part) {
    for (const auto& line : s.snapshot().log) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

inline std::size_t times_logged(Station& s, const std::string& part) {
    std::size_t times = 0;
    for (const auto& line : s.snapshot().log) times += line.find(part) != std::string::npos;
    return times;
}

inline std::string log_of(Station& s) {
    std::string out;
    for (const auto& line : s.snapshot().log) out += line + "\n";
    return out;
}

}  // namespace station_test
