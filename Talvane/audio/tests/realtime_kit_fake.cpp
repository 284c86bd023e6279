/*
 * Starts a dbus-daemon in a temporary folder and answers on it in place of RealtimeKit. The daemon
 * prints its address, which connect() then uses for the service and its clients alike. Calls
 * arrive as raw messages at a virtual object living on a second thread, which weighs them against
 * the settings and the process's own limit, records them and then replies, refuses or keeps
 * silent. The record is shared with the test's thread, so both sides take its mutex.
 */
#include "realtime_kit_fake.hpp"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>

#include <atomic>

namespace talvane::testing {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString objectPath = QStringLiteral("/org/freedesktop/RealtimeKit1");

// Only what the test puts on it: no service is started on demand.
constexpr char busConfiguration[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

// On failure the half-built bus is destroyed on return, and the destructor copes with a daemon
// that never ran. The constructor is private, which rules out make_unique.
std::unique_ptr<PrivateBus> PrivateBus::start(std::string& error) {
    std::unique_ptr<PrivateBus> bus(new PrivateBus);
    if (!bus->folder_.isValid()) {
        error = "no folder for the bus";
        return nullptr;
    }
    const QString configuration = bus->folder_.filePath("bus.conf");
    QFile file(configuration);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QString(busConfiguration).arg(bus->folder_.path()).toUtf8()) < 0) {
        error = "the bus's configuration could not be written";
        return nullptr;
    }
    // Closing flushes the text to disk before the daemon reads it.
    file.close();
    // Without forking the daemon stays a direct child, so the destructor can stop it. The
    // configuration names just a folder for the socket, so the full address is known from the
    // printed line alone.
    bus->daemon_.start("dbus-daemon",
                       {"--config-file=" + configuration, "--nofork", "--print-address"});
    // A loaded machine may take its time.
    QDeadlineTimer deadline(std::chrono::seconds(30));
    QByteArray printed;
    // The line may come in pieces, so reading goes on until its newline. The deadline spans the
    // whole loop, and a daemon that exits early ends the wait at once.
    while (!printed.contains('\n') && !deadline.hasExpired()) {
        if (!bus->daemon_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
        printed += bus->daemon_.readAllStandardOutput();
    }
    if (!printed.contains('\n')) {
        error = "dbus-daemon did not start: " + bus->daemon_.readAllStandardError().toStdString() +
                bus->daemon_.errorString().toStdString();
        return nullptr;
    }
    bus->address_ = QString::fromUtf8(printed.left(printed.indexOf('\n'))).trimmed();
    return bus;
}

// A daemon that ignores the polite request for 10 s is killed, and the last wait collects it
// before the QProcess goes.
PrivateBus::~PrivateBus() {
    for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(10000)) daemon_.kill();
        daemon_.waitForFinished(10000);
    }
}

// Connection names are shared by the whole process, and asking for a name in use returns the
// existing connection, perhaps to another bus. The counter therefore runs on across buses: if the
// first used 1 and 2, the next starts at 3.
QDBusConnection PrivateBus::connect() {
    static std::atomic<int> count{0};
    const QString name = QStringLiteral("private-bus-%1").arg(++count);
    connections_ << name;
    return QDBusConnection::connectToBus(address_, name);
}

// Works on its own copy of the settings, which needs no lock, but on a reference to the owner's
// record, so the owner must outlive it.
class FakeRealtimeKit::Object final : public QDBusVirtualObject {
  public:
    Object(const Settings& settings, Record& record) : settings_(settings), record_(record) {}

    QString introspect(const QString&) const override { return {}; }

    // True tells Qt that the message is dealt with, even when no reply was sent, which is how a
    // silent service is played. False leaves it to Qt to answer with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
        if (message.interface() == "org.freedesktop.DBus.Properties" && message.member() == "Get") {
            return property(message, bus);
        }
        if (message.interface() != serviceName) return false;
        if (message.member() == "MakeThreadRealtime") {
            // The signature stands for an unsigned 64-bit thread id and an unsigned 32-bit
            // priority; the nice level below is signed, hence its "ti". Checking it first makes
            // reading both arguments by index valid.
            if (message.signature() != "tu") return invalid(message, bus);
            const auto priority = message.arguments().at(1).toUInt();
            return request(message, bus, settings_.realTime,
                           priority <= static_cast<std::uint32_t>(settings_.maxRealtimePriority) &&
                               rttimeWithinLimit());
        }
        if (message.member() == "MakeThreadHighPriority") {
            if (message.signature() != "ti") return invalid(message, bus);
            const auto nice = message.arguments().at(1).toInt();
            return request(message, bus, settings_.highPriority, nice >= settings_.minNiceLevel);
        }
        return false;
    }

  private:
    // The read is counted before the reply is chosen, so unanswered and invalid ones count too.
    bool property(const QDBusMessage& message, const QDBusConnection& bus) {
        {
            std::lock_guard guard(record_.lock);
            ++record_.propertyReads;
        }
        if (settings_.properties == Reply::never) return true;
        if (message.signature() != "ss" || message.arguments().at(0).toString() != serviceName) {
            return invalid(message, bus);
        }
        const QString name = message.arguments().at(1).toString();
        QVariant value;
        if (name == "MaxRealtimePriority") value = settings_.maxRealtimePriority;
        if (name == "MinNiceLevel") value = settings_.minNiceLevel;
        // Qt sends qlonglong as a 64-bit D-Bus integer, while std::int64_t may be plain long,
        // another type to QVariant.
        if (name == "RTTimeUSecMax") value = qlonglong{settings_.rttimeUSecMax};
        if (!value.isValid()) {
            bus.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownProperty", name));
            return true;
        }
        // Get answers with a variant, so the value is wrapped; bare, it would go out under its own
        // type.
        bus.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        return true;
    }

    // Service and client share one process here, so this reads the very limit the client lowered.
    // Only the hard limit counts: with a maximum of 200000, 200000 passes and 200001 does not.
    bool rttimeWithinLimit() const {
        rlimit limit{};
        getrlimit(RLIMIT_RTTIME, &limit);
        return limit.rlim_max != RLIM_INFINITY &&
               limit.rlim_max <= static_cast<rlim_t>(settings_.rttimeUSecMax);
    }

    // Recorded before the reply goes out, so a client that has its answer finds the request in
    // requests(). Silence and refusal both leave granted false, whatever was allowed.
    bool request(const QDBusMessage& message, const QDBusConnection& bus, Reply reply,
                 bool allowed) {
        Request kept;
        kept.method = message.member().toStdString();
        kept.thread = message.arguments().at(0).toULongLong();
        kept.level = message.arguments().at(1).toLongLong();
        getrlimit(RLIMIT_RTTIME, &kept.rttime);
        kept.granted = reply == Reply::asTheServiceDoes && allowed;
        {
            std::lock_guard guard(record_.lock);
            record_.requests.push_back(kept);
        }
        if (reply == Reply::never) return true;
        bus.send(kept.granted ? message.createReply()
                              : message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied",
                                                         "Operation not permitted"));
        return true;
    }

    bool invalid(const QDBusMessage& message, const QDBusConnection& bus) {
        bus.send(message.createErrorReply("org.freedesktop.DBus.Error.InvalidArgs",
                                          "Invalid arguments"));
        return true;
    }

    const Settings settings_;
    Record& record_;
};

// The object moves to its thread before it is registered, so no call is handled on the test's
// thread, which is blocked waiting for the answer. The name comes last: whoever sees it finds the
// object in place.
FakeRealtimeKit::FakeRealtimeKit(QDBusConnection bus, Settings settings)
    : bus_(std::move(bus)), settings_(settings) {
    object_ = new Object(settings_, record_);
    thread_.start();
    object_->moveToThread(&thread_);
    registered_ =
        bus_.registerVirtualObject(objectPath, object_) && bus_.registerService(serviceName);
}

FakeRealtimeKit::~FakeRealtimeKit() {
    bus_.unregisterService(serviceName);
    bus_.unregisterObject(objectPath);
    // Deleted on its own thread as the thread ends.
    object_->deleteLater();
    thread_.quit();
    // The object refers to record_, so its thread has to end before the members are destroyed.
    thread_.wait();
}

// Hands out a copy made under the lock, which later requests don't change.
std::vector<FakeRealtimeKit::Request> FakeRealtimeKit::requests() const {
    std::lock_guard guard(record_.lock);
    return record_.requests;
}

int FakeRealtimeKit::propertyReads() const {
    std::lock_guard guard(record_.lock);
    return record_.propertyReads;
}

}  // namespace talvane::testing
