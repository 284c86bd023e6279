#pragma once

// Raising an audio thread to real-time. A thread first asks the kernel itself; an ordinary user
// on a desktop is refused that, and the desktop's real-time service (RealtimeKit, on the system
// bus) grants it instead, within limits of its own. The service is asked from another thread:
// the audio thread never waits on the bus.

#include <sys/resource.h>

#include <cstdint>
#include <optional>

namespace talvane {

// Above every ordinary thread, below the sound servers' own (which ask for 80 and more).
inline constexpr std::uint32_t audioThreadPriority = 20;

// What the real-time service grants, as it reports it.
struct RealTimeServiceLimits {
    std::int32_t maxRealtimePriority = 0;
    std::int32_t minNiceLevel = 0;
    // The most real-time CPU time, in microseconds, that a process it serves may allow its
    // threads without blocking.
    std::int64_t rttimeUSecMax = 0;
};

// What to ask the service for: a real-time priority (0: none), else a nice level (0: none).
struct RealTimeAsk {
    std::uint32_t priority = 0;
    std::int32_t niceLevel = 0;
    // The process's RLIMIT_RTTIME must be at most this for the service to grant real-time.
    rlim_t rttimeLimit = 0;
    bool operator==(const RealTimeAsk&) const = default;
};

RealTimeAsk realTimeAsk(const RealTimeServiceLimits& limits, std::uint32_t wanted);

// `current` with both limits brought down to at most `most`; a limit already below stays.
rlimit rttimeWithin(const rlimit& current, rlim_t most);

// The desktop's real-time service, reached over the bus. Every call waits a short while at most.
class RealTimeService {
  public:
    enum class Answer {
        granted,
        refused,
        // No bus, no service, or no answer in time: asking again would only wait again.
        unreachable,
    };

    virtual ~RealTimeService() = default;
    // Nothing when the service can't be reached or doesn't say.
    virtual std::optional<RealTimeServiceLimits> limits() = 0;
    virtual Answer makeThreadRealtime(std::uint64_t thread, std::uint32_t priority) = 0;
    virtual Answer makeThreadHighPriority(std::uint64_t thread, std::int32_t niceLevel) = 0;
};

enum class RealTimeGrant { none, realTime, highPriority };

// Asks the service to raise `thread` (a kernel thread id of this process) to `wanted` or as near
// as it allows, lowering the process's RLIMIT_RTTIME to what the service demands first; where it
// refuses real-time, asks for a high priority instead. A service that can't be reached leaves
// everything as it was. Never call it on an audio thread.
RealTimeGrant askForRealTime(std::uint64_t thread, std::uint32_t wanted, RealTimeService& service);

// The calling thread's own request to the kernel: 0 when granted, else the refusal's errno.
// Threads it starts don't inherit the scheduling.
int scheduleThisThreadInRealTime(std::uint32_t priority);

// The calling thread's kernel id, the one the service asks for.
std::uint64_t thisThreadId();

}  // namespace talvane
