// Holding one thread of the process, as the benchmarks hold the director's audio loop: the thread
// stands still for the while, whether it takes signals or blocks them all (as the sound server's
// client library does in its loop's thread), and goes on afterwards.

#include "audio/thread_hold.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace talvane {
namespace {

using HoldClock = std::chrono::steady_clock;

std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               HoldClock::now().time_since_epoch())
        .count();
}

// A thread of its own name that notes the time of each of its turns, a millisecond apart.
class Ticker {
  public:
    static constexpr const char* name = "talvane-ticker";

    explicit Ticker(bool blocksSignals)
        : thread_([this, blocksSignals] {
              pthread_setname_np(pthread_self(), name);
              if (blocksSignals) {
                  sigset_t all;
                  sigfillset(&all);
                  pthread_sigmask(SIG_BLOCK, &all, nullptr);
              }
              named_ = true;
              while (running_) {
                  const std::size_t turn = turns_.load();
                  times_[turn % times_.size()] = nowUs();
                  turns_ = turn + 1;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~Ticker() {
        running_ = false;
        thread_.join();
    }

    bool named() const { return named_; }
    // Whether it took a turn within (`from`, `to`) microseconds.
    bool turnedWithin(std::int64_t from, std::int64_t to) const {
        const std::size_t turns = turns_.load();
        const std::size_t kept = std::min(turns, times_.size());
        for (std::size_t i = turns - kept; i < turns; ++i) {
            const std::int64_t at = times_[i % times_.size()];
            if (at > from && at < to) return true;
        }
        return false;
    }
    bool turnedAfter(std::int64_t at) const {
        return turnedWithin(at, std::numeric_limits<std::int64_t>::max());
    }

  private:
    std::array<std::atomic<std::int64_t>, 1 << 16> times_{};
    std::atomic<std::size_t> turns_{0};
    std::atomic<bool> named_{false};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

template <class Condition>
bool within30s(Condition condition) {
    const auto end = HoldClock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (HoldClock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class HoldingAThread : public ::testing::TestWithParam<bool> {};

TEST_P(HoldingAThread, StandsStillForTheWhileAndGoesOnAfter) {
    const auto ticker = std::make_unique<Ticker>(GetParam());
    ASSERT_TRUE(within30s([&] { return ticker->named() && ticker->turnedAfter(0); }));
    constexpr std::int64_t whileUs = 200'000;
    const std::int64_t asked = nowUs();
    ASSERT_TRUE(testing::ThreadHold::hold(Ticker::name, std::chrono::milliseconds(whileUs / 1000)));
    const std::int64_t held = nowUs();
    // It goes on: a turn after the while (however late a busy machine lets it come).
    ASSERT_TRUE(within30s([&] { return ticker->turnedAfter(asked + whileUs); }));
    // No turn between the hold taking effect and the end of the while.
    EXPECT_FALSE(ticker->turnedWithin(held, asked + whileUs));
}

std::string signalsName(const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "BlockingEverySignal" : "TakingSignals";
}

INSTANTIATE_TEST_SUITE_P(Signals, HoldingAThread, ::testing::Values(false, true), signalsName);

TEST(ThreadHold, FindsNoThreadOfAnUnknownName) {
    EXPECT_FALSE(testing::ThreadHold::hold("talvane-nobody", std::chrono::milliseconds(10)));
}

}  // namespace
}  // namespace talvane
