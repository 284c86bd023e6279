// Raising an audio thread through the desktop's real-time service: what is asked for, and the
// exchange with a stand-in service on a private bus.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>

#include "real_time_thread.hpp"
#include "realtime_kit.hpp"
#include "realtime_kit_fake.hpp"

namespace talvane {
namespace {

using testing::FakeRealtimeKit;
using testing::PrivateBus;

// The three numbers are priority ceiling, nice floor and CPU limit on the way in, and priority,
// nice level and CPU limit on the way out. Wanted are 20 and -11, so a ceiling of 99 still gives
// 20 and a ceiling of 10 gives 10. A ceiling or CPU limit of 0 or less turns both real-time
// numbers to 0 but leaves the nice level. That level is the higher of -11 and the floor, cut off
// at 0: a floor of -5 gives -5, a floor of 5 gives 0.
TEST(RealTimeAsk, StaysWithinWhatTheServiceGrants) {
    struct Case {
        const char* name;
        RealTimeServiceLimits limits;
        RealTimeAsk expected;
    };
    const Case cases[] = {
        {"the service's defaults", {20, -15, 200000}, {20, -11, 200000}},
        {"a lower ceiling caps the priority", {10, -15, 200000}, {10, -11, 200000}},
        {"a higher ceiling gives what is wanted", {99, -20, 50000}, {20, -11, 50000}},
        {"no real-time priority at all", {0, -15, 200000}, {0, -11, 0}},
        {"a negative ceiling", {-1, -15, 200000}, {0, -11, 0}},
        {"no real-time CPU allowed", {20, -15, 0}, {0, -11, 0}},
        {"a negative CPU limit", {20, -15, -1}, {0, -11, 0}},
        {"a floor above -11 is the level", {20, -5, 200000}, {20, -5, 200000}},
        {"no raise of the nice level", {20, 0, 200000}, {20, 0, 200000}},
        {"a floor above 0 asks nothing", {0, 5, 200000}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(realTimeAsk(c.limits, audioThreadPriority), c.expected);
    }
}

// Soft and hard limit are capped separately, so 50000 with an unlimited hard limit becomes 50000
// and 200000. A limit already under the cap must not rise, as an unprivileged process may not
// raise its hard limit.
TEST(RttimeWithin, OnlyEverLowers) {
    struct Case {
        const char* name;
        rlimit current;
        rlimit expected;
    };
    constexpr rlim_t most = 200000;
    const Case cases[] = {
        {"unlimited", {RLIM_INFINITY, RLIM_INFINITY}, {most, most}},
        {"a lower soft limit stays", {50000, RLIM_INFINITY}, {50000, most}},
        {"both lower", {50000, 100000}, {50000, 100000}},
        {"exactly the most", {most, most}, {most, most}},
        {"both higher", {most + 1, most + 2}, {most, most}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rlimit lowered = rttimeWithin(c.current, most);
        EXPECT_EQ(lowered.rlim_cur, c.expected.rlim_cur);
        EXPECT_EQ(lowered.rlim_max, c.expected.rlim_max);
    }
}

// RLIMIT_RTTIME counts microseconds of CPU time and belongs to the whole process, so what one test
// lowers stays lowered for the next. If the call fails the zeros remain, and SetUp stops on them.
rlimit processRttime() {
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    return limit;
}

// A thread of this process for the service to raise, idle until the test ends.
class IdleThread {
  public:
    // Returns once the new thread has published its id, so id() can read a plain field without a
    // lock.
    IdleThread() {
        std::future<std::uint64_t> known = started_.get_future();
        thread_ = std::thread([this] {
            started_.set_value(thisThreadId());
            end_.get_future().wait();
        });
        id_ = known.get();
    }
    // The thread waits on this promise, so it has to be fulfilled before the join or the join
    // would not return.
    ~IdleThread() {
        end_.set_value();
        thread_.join();
    }
    std::uint64_t id() const { return id_; }

  private:
    std::promise<std::uint64_t> started_;
    std::promise<void> end_;
    std::thread thread_;
    std::uint64_t id_ = 0;
};

// A test adjusts settings, calls serve() and then asks through client(). The hard limit may not
// come back up after a test, so SetUp measures it afresh: a process that starts unlimited gets a
// service limit of 200000, and the next test after one that lowered it gets 199999.
class RealtimeKitExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        bus = PrivateBus::start(error);
        ASSERT_TRUE(bus) << error;
        before = processRttime();
        // Leaves room for the steps below it: with a hard limit of 3 the service's becomes 2, and
        // half of that is still a soft limit of 1.
        ASSERT_GT(before.rlim_max, 2u);
        // Below what the process allows now, so every request has to bring the limit down.
        settings.rttimeUSecMax = before.rlim_max == RLIM_INFINITY
                                     ? 200000
                                     : static_cast<std::int64_t>(before.rlim_max) - 1;
    }

    // The service takes a copy of the settings, so changes made later don't reach it. A test that
    // serves twice resets the old service first, since the bus name has one owner at a time.
    void serve() {
        service = std::make_unique<FakeRealtimeKit>(bus->connect(), settings);
        ASSERT_TRUE(service->registered());
    }

    // The connection is opened here, once per client, and the lambda hands out that same one
    // whenever it is called.
    std::unique_ptr<RealtimeKit> client(
        std::chrono::milliseconds timeout = RealtimeKit::defaultTimeout) {
        return std::make_unique<RealtimeKit>([connection = bus->connect()] { return connection; },
                                             timeout);
    }

    // Members go in reverse order, so the service gives up its name while the bus daemon still
    // runs.
    std::unique_ptr<PrivateBus> bus;
    FakeRealtimeKit::Settings settings;
    std::unique_ptr<FakeRealtimeKit> service;
    rlimit before{};
    IdleThread thread;
};

// From an unlimited process the numbers are 200000 for the service and 100000 for the soft limit:
// the hard limit has to come down to 200000 while the soft one keeps 100000. The priority asked
// for is 10, the ceiling, not the wanted 20.
TEST_F(RealtimeKitExchange, TheThreadIsMadeRealTimeOnceTheProcessLimitIsWithinTheService) {
    settings.maxRealtimePriority = 10;
    // A soft limit already under the service's stays where it is.
    const rlim_t soft = static_cast<rlim_t>(settings.rttimeUSecMax / 2);
    const rlimit lowerSoft{soft, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_RTTIME, &lowerSoft), 0);
    serve();

    EXPECT_EQ(askForRealTime(thread.id(), audioThreadPriority, *client()), RealTimeGrant::realTime);

    EXPECT_EQ(service->propertyReads(), 3);
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "MakeThreadRealtime");
    EXPECT_EQ(requests[0].thread, thread.id());
    EXPECT_EQ(requests[0].level, 10);
    EXPECT_TRUE(requests[0].granted);
    // This is the limit as the service saw it when the request came, which proves that it was
    // lowered before asking and not after.
    EXPECT_EQ(requests[0].rttime.rlim_max, static_cast<rlim_t>(settings.rttimeUSecMax));
    EXPECT_EQ(requests[0].rttime.rlim_cur, soft);
    EXPECT_EQ(processRttime().rlim_max, static_cast<rlim_t>(settings.rttimeUSecMax));
}

// A refusal is an answer, so the fallback follows it: first priority 20, then nice level -11,
// which the floor of -15 allows.
TEST_F(RealtimeKitExchange, WhereRealTimeIsRefusedAHighPriorityIsAskedFor) {
    settings.realTime = FakeRealtimeKit::Reply::refuse;
    settings.minNiceLevel = -15;
    serve();
    EXPECT_EQ(askForRealTime(thread.id(), audioThreadPriority, *client()),
              RealTimeGrant::highPriority);
    auto requests = service->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "MakeThreadRealtime");
    EXPECT_EQ(requests[0].level, 20);
    EXPECT_FALSE(requests[0].granted);
    EXPECT_EQ(requests[1].method, "MakeThreadHighPriority");
    EXPECT_EQ(requests[1].thread, thread.id());
    EXPECT_EQ(requests[1].level, -11);
    EXPECT_TRUE(requests[1].granted);

    // Refused that too, the thread stays as it is.
    service.reset();
    settings.highPriority = FakeRealtimeKit::Reply::refuse;
    serve();
    EXPECT_EQ(askForRealTime(thread.id(), audioThreadPriority, *client()), RealTimeGrant::none);
    requests = service->requests();
    // The new service starts with an empty record, so these two requests belong to the second
    // attempt alone.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "MakeThreadHighPriority");
}

// Nothing was served here, so the name has no owner on the bus. The second half uses a connection
// that never opened.
TEST_F(RealtimeKitExchange, WithoutTheServiceOrABusNothingChanges) {
    EXPECT_EQ(askForRealTime(thread.id(), audioThreadPriority, *client()), RealTimeGrant::none);

    const QString nowhere =
        "unix:path=" + QString::fromStdString(::testing::TempDir()) + "/no-bus-here";
    RealtimeKit unconnected(
        [nowhere] { return QDBusConnection::connectToBus(nowhere, "realtime-kit-nowhere"); });
    EXPECT_EQ(askForRealTime(thread.id(), audioThreadPriority, unconnected), RealTimeGrant::none);
    // Qt keeps a named connection in a process-wide table until it is dropped by name.
    QDBusConnection::disconnectFromBus("realtime-kit-nowhere");

    const rlimit after = processRttime();
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
}

TEST_F(RealtimeKitExchange, AServiceThatDoesNotAnswerIsWaitedForOnceAndBriefly) {
    // Far below the bus's own default timeout of 25 s, far above any stall of a busy machine.
    constexpr auto brief = std::chrono::seconds(10);
    settings.properties = FakeRealtimeKit::Reply::never;
    serve();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(
        askForRealTime(thread.id(), audioThreadPriority, *client(std::chrono::milliseconds(200))),
        RealTimeGrant::none);
    EXPECT_LT(std::chrono::steady_clock::now() - started, brief);
    // Property reads are counted apart from requests, so an empty list means that no raise was
    // asked for once the limits stayed unanswered.
    EXPECT_TRUE(service->requests().empty());
    const rlimit after = processRttime();
    EXPECT_EQ(after.rlim_max, before.rlim_max) << "the limit goes down only for a service there";

    // Hung on the request itself, it isn't asked for anything else.
    service.reset();
    settings.properties = FakeRealtimeKit::Reply::asTheServiceDoes;
    settings.realTime = FakeRealtimeKit::Reply::never;
    serve();
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(
        askForRealTime(thread.id(), audioThreadPriority, *client(std::chrono::milliseconds(200))),
        RealTimeGrant::none);
    EXPECT_LT(std::chrono::steady_clock::now() - started, brief);
    const auto requests = service->requests();
    // A timeout differs from a refusal: there the high-priority request follows and two are
    // recorded, here the first is the last.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "MakeThreadRealtime");
}

}  // namespace
}  // namespace talvane
