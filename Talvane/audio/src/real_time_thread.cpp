#include "real_time_thread.hpp"

#include <errno.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace talvane {

namespace {

// Without real-time, the nice level sound servers take for their own threads: the audio thread
// runs ahead of ordinary and interactive work, level with the server it feeds and not above it.
constexpr std::int32_t highPriorityNiceLevel = -11;

// Lowers the process's RLIMIT_RTTIME to `most` where it is above. False when that failed: the
// service would refuse real-time anyway.
bool bringRttimeWithin(rlim_t most) {
    rlimit current{};
    if (getrlimit(RLIMIT_RTTIME, &current) != 0) return false;
    const rlimit lowered = rttimeWithin(current, most);
    if (lowered.rlim_cur == current.rlim_cur && lowered.rlim_max == current.rlim_max) return true;
    return setrlimit(RLIMIT_RTTIME, &lowered) == 0;
}

}  // namespace

RealTimeAsk realTimeAsk(const RealTimeServiceLimits& limits, std::uint32_t wanted) {
    RealTimeAsk ask;
    // A limit of no real-time CPU at all can't be met: the kernel would kill the thread at once.
    if (limits.maxRealtimePriority > 0 && limits.rttimeUSecMax > 0) {
        ask.priority = std::min(wanted, static_cast<std::uint32_t>(limits.maxRealtimePriority));
        ask.rttimeLimit = static_cast<rlim_t>(limits.rttimeUSecMax);
    }
    // A level of 0 or above is what the thread has already.
    ask.niceLevel = std::min(0, std::max(limits.minNiceLevel, highPriorityNiceLevel));
    return ask;
}

rlimit rttimeWithin(const rlimit& current, rlim_t most) {
    // RLIM_INFINITY is the largest value, so an unlimited one comes down too.
    return rlimit{std::min(current.rlim_cur, most), std::min(current.rlim_max, most)};
}

RealTimeGrant askForRealTime(std::uint64_t thread, std::uint32_t wanted, RealTimeService& service) {
    const std::optional<RealTimeServiceLimits> limits = service.limits();
    if (!limits) return RealTimeGrant::none;
    const RealTimeAsk ask = realTimeAsk(*limits, wanted);
    // The service refuses a process whose real-time threads could run unchecked for longer than
    // it allows; the limit goes down only once the service is there to ask.
    if (ask.priority > 0 && bringRttimeWithin(ask.rttimeLimit)) {
        switch (service.makeThreadRealtime(thread, ask.priority)) {
            case RealTimeService::Answer::granted:
                return RealTimeGrant::realTime;
            case RealTimeService::Answer::unreachable:
                return RealTimeGrant::none;
            case RealTimeService::Answer::refused:
                break;
        }
    }
    if (ask.niceLevel < 0 &&
        service.makeThreadHighPriority(thread, ask.niceLevel) == RealTimeService::Answer::granted) {
        return RealTimeGrant::highPriority;
    }
    return RealTimeGrant::none;
}

int scheduleThisThreadInRealTime(std::uint32_t priority) {
    sched_param parameters{};
    parameters.sched_priority = static_cast<int>(priority);
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) == 0) return 0;
    return errno;
}

std::uint64_t thisThreadId() {
    return static_cast<std::uint64_t>(gettid());
}

}  // namespace talvane
