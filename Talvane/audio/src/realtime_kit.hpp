#pragma once

// The desktop's real-time service, RealtimeKit, over D-Bus.

#include <QDBusConnection>

#include <chrono>
#include <functional>
#include <optional>

#include "real_time_thread.hpp"

namespace talvane {

class RealtimeKit final : public RealTimeService {
  public:
    // The service answers in a millisecond once it runs; a bus or service that is hung must hold
    // the caller (the main thread, opening the audio) no longer than this per request.
    static constexpr std::chrono::milliseconds defaultTimeout{500};

    // `bus` gives the connection the service sits on, the system bus on a desktop; it is asked
    // for only once the service is needed.
    explicit RealtimeKit(std::function<QDBusConnection()> bus,
                         std::chrono::milliseconds timeout = defaultTimeout);

    std::optional<RealTimeServiceLimits> limits() override;
    Answer makeThreadRealtime(std::uint64_t thread, std::uint32_t priority) override;
    Answer makeThreadHighPriority(std::uint64_t thread, std::int32_t niceLevel) override;

  private:
    QDBusConnection& connection();

    std::function<QDBusConnection()> bus_;
    std::optional<QDBusConnection> connection_;
    int timeout_;
};

}  // namespace talvane
