// The sound server's loop thread raised to real-time, on a private daemon, with the desktop's
// real-time service played by a stand-in on a private bus. The loop's own request to the kernel
// is played too: the tests run with a permission an ordinary desktop user doesn't have.

#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/pulse_daemon.hpp"
#include "audio/sound_server_suite.hpp"
#include "pulse_loop.hpp"
#include "real_time_thread.hpp"
#include "realtime_kit.hpp"
#include "realtime_kit_fake.hpp"

namespace talvane {
namespace {

using testing::FakeRealtimeKit;
using testing::PrivateBus;
using testing::PulseDaemon;

int refusedAsForADesktopUser(std::uint32_t) {
    return EPERM;
}
int grantedAsForRoot(std::uint32_t) {
    return 0;
}

template <class Condition>
bool holdsWithin(Condition condition, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class LoopInRealTime : public testing::SoundServerPerSuite<LoopInRealTime> {
  protected:
    void SetUp() override {
        SoundServerPerSuite::SetUp();
        if (daemon == nullptr) return;
        std::string error;
        bus = PrivateBus::start(error);
        ASSERT_TRUE(bus) << error;
        // A connection may outlast its one-second deadline on a busy machine.
        ASSERT_TRUE(holdsWithin([&] {
            loop = std::make_unique<PulseLoop>();
            return loop->connect(daemon->server(), "real-time test") == 0;
        }));
        // Other tests of this process run the director's loop in real time: the service's limit
        // on real-time CPU is one no loop that blocks between cycles comes near.
        rlimit limit{};
        getrlimit(RLIMIT_RTTIME, &limit);
        settings.rttimeUSecMax = limit.rlim_max == RLIM_INFINITY
                                     ? 10'000'000
                                     : static_cast<std::int64_t>(limit.rlim_max);
    }

    // The loop thread's kernel id, as that thread knows it.
    std::uint64_t loopThread() {
        std::atomic<std::uint64_t> id{0};
        {
            PulseLoop::Lock lock(*loop);
            pa_mainloop_api_once(
                pa_threaded_mainloop_get_api(loop->mainloop()),
                [](pa_mainloop_api*, void* found) {
                    static_cast<std::atomic<std::uint64_t>*>(found)->store(thisThreadId());
                },
                &id);
        }
        EXPECT_TRUE(holdsWithin([&] { return id.load() != 0; }));
        return id.load();
    }

    RealtimeKit client() {
        return RealtimeKit([connection = bus->connect()] { return connection; });
    }

    std::unique_ptr<PrivateBus> bus;
    FakeRealtimeKit::Settings settings;
    std::unique_ptr<PulseLoop> loop;
};

TEST_F(LoopInRealTime, ARefusedLoopThreadIsRaisedByTheService) {
    FakeRealtimeKit service(bus->connect(), settings);
    ASSERT_TRUE(service.registered());
    RealtimeKit kit = client();
    loop->runInRealTime(kit, &refusedAsForADesktopUser);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "MakeThreadRealtime");
    EXPECT_EQ(requests[0].thread, loopThread());
    EXPECT_EQ(requests[0].level, 20);
    EXPECT_TRUE(requests[0].granted);
}

TEST_F(LoopInRealTime, AGrantedLoopThreadAsksNothingOfTheService) {
    FakeRealtimeKit service(bus->connect(), settings);
    ASSERT_TRUE(service.registered());
    RealtimeKit kit = client();
    loop->runInRealTime(kit, &grantedAsForRoot);
    EXPECT_EQ(service.propertyReads(), 0);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(LoopInRealTime, WithoutTheServiceTheLoopRunsAsBefore) {
    RealtimeKit kit = client();
    loop->runInRealTime(kit, &refusedAsForADesktopUser);

    EXPECT_EQ(sched_getscheduler(static_cast<pid_t>(loopThread())), SCHED_OTHER);
    PulseLoop::Lock lock(*loop);
    EXPECT_EQ(loop->waitForAnswer(pa_context_get_server_info(
                  loop->context(), [](pa_context*, const pa_server_info*, void*) {}, nullptr)),
              0);
}

}  // namespace
}  // namespace talvane
