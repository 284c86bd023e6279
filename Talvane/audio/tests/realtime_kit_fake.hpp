#pragma once

// The desktop's real-time service played by the test: a D-Bus daemon of the test's own, and on
// it a stand-in for RealtimeKit that keeps every request it gets.

#include <sys/resource.h>

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talvane::testing {

// A bus daemon with nothing on it, stopped with this object.
class PrivateBus {
  public:
    // Nothing, with `error` set, when the daemon doesn't start.
    static std::unique_ptr<PrivateBus> start(std::string& error);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // A connection of its own to the bus, closed with it.
    QDBusConnection connect();
    const QString& address() const { return address_; }

  private:
    PrivateBus() = default;
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
    QStringList connections_;
};

// Serves the service's name, object and interface on a bus, from a thread of its own: the code
// under test waits for its answers on the test's thread. Like the real service, it grants
// real-time only within its own priority and to a process whose RLIMIT_RTTIME is at most its
// RTTimeUSecMax, and a nice level no lower than its MinNiceLevel.
class FakeRealtimeKit {
  public:
    enum class Reply { asTheServiceDoes, refuse, never };
    struct Settings {
        // The real service's defaults.
        std::int32_t maxRealtimePriority = 20;
        std::int32_t minNiceLevel = -15;
        std::int64_t rttimeUSecMax = 200000;
        Reply properties = Reply::asTheServiceDoes;
        Reply realTime = Reply::asTheServiceDoes;
        Reply highPriority = Reply::asTheServiceDoes;
    };
    struct Request {
        std::string method;
        std::uint64_t thread = 0;
        // The priority or the nice level.
        std::int64_t level = 0;
        // The process's RLIMIT_RTTIME when the request came.
        rlimit rttime{};
        bool granted = false;
    };

    FakeRealtimeKit(QDBusConnection bus, Settings settings);
    ~FakeRealtimeKit();
    FakeRealtimeKit(const FakeRealtimeKit&) = delete;
    FakeRealtimeKit& operator=(const FakeRealtimeKit&) = delete;

    // Whether it holds the service's name and object on the bus.
    bool registered() const { return registered_; }
    std::vector<Request> requests() const;
    int propertyReads() const;

    class Object;

  private:
    struct Record {
        mutable std::mutex lock;
        std::vector<Request> requests;
        int propertyReads = 0;
    };

    QDBusConnection bus_;
    Settings settings_;
    Record record_;
    QThread thread_;
    Object* object_ = nullptr;
    bool registered_ = false;
};

}  // namespace talvane::testing
