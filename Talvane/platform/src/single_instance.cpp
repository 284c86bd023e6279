#include "platform/single_instance.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <optional>

#include <unistd.h>

namespace talvane {

namespace {

// The whole exchange: the later launch says "show", the running copy answers "shown" once its
// window is up.
constexpr char kShow[] = "show";
constexpr char kShown[] = "shown";
constexpr qsizetype kLongestLine = 64;
// A client that connects and says nothing is let go after this long.
constexpr int kIdleClientMs = 5000;

int remainingMs(const QDeadlineTimer& until) {
    return static_cast<int>(std::max<qint64>(0, until.remainingTime()));
}

// A folder that this user alone may reach, made when missing. A folder of another user, or one
// given as a relative path (which would put the lock wherever the application was started), is
// never taken.
bool makePrivateFolder(const QString& path) {
    if (path.isEmpty() || QDir::isRelativePath(path) || !QDir().mkpath(path)) return false;
    const QFileInfo info(path);
    if (!info.isDir() || info.ownerId() != ::getuid()) return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace

SingleInstance::SingleInstance(const QString& folder, const QString& name, QObject* parent)
    : SingleInstance(QStringList{folder}, name, parent) {}

SingleInstance::SingleInstance(const QStringList& folders, const QString& name, QObject* parent)
    : QObject(parent), folders_(folders), folder_(folders.value(0)), name_(name) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) answer(socket);
    });
}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock, so no later launch finds the lock free and the socket taken.
    server_.close();
}

std::unique_ptr<SingleInstance> SingleInstance::forCurrentUser() {
    QStringList folders;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) folders << runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty()) folders << cache + QStringLiteral("/talvane");
    return std::make_unique<SingleInstance>(folders, QStringLiteral("talvane"));
}

QString SingleInstance::lockPath() const { return QDir(folder_).filePath(name_ + QStringLiteral(".lock")); }

QString SingleInstance::noLockText() const {
    return QStringLiteral("Talvane can't start: none of these folders can hold the lock that keeps a second copy "
                          "from running: ") +
           folders_.join(QStringLiteral(", ")) + QLatin1Char('.');
}

bool SingleInstance::useFolder(qsizetype index) {
    folder_ = folders_[index];
    lock_ = std::make_unique<QLockFile>(lockPath());
    // A lock is stale only when the copy that wrote it is gone, never because it is old: a show
    // runs for hours.
    lock_->setStaleLockTime(0);
    return lock_->tryLock(0);
}

QString SingleInstance::socketPath() const {
    return QDir(folder_).filePath(name_ + QStringLiteral(".socket"));
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds deadline) {
    const QDeadlineTimer until(deadline);
    // The first folder where the lock can be made, or where another copy holds it. A copy that
    // ran unguarded would stop the other's media server as a stale one, and be stopped in turn.
    bool held = false;
    for (qsizetype i = 0; i < folders_.size() && !held; ++i) {
        if (!makePrivateFolder(folders_[i])) continue;
        if (useFolder(i)) {
            listen();
            return Claim::first;
        }
        held = lock_->error() == QLockFile::LockFailedError;
    }
    if (!held) return Claim::noLock;
    while (true) {
        if (const std::optional<Claim> handed = handOver(until)) return *handed;
        if (until.hasExpired()) return Claim::unanswered;
        // The copy that holds the lock is starting (not listening yet) or ending (about to let go).
        QThread::msleep(50);
        if (lock_->tryLock(0)) {
            listen();
            return Claim::first;
        }
        if (lock_->error() != QLockFile::LockFailedError) return Claim::noLock;
    }
}

bool SingleInstance::listen() {
    // Only the lock's holder gets here, so a socket file left over belongs to a copy that is gone.
    QLocalServer::removeServer(socketPath());
    return server_.listen(socketPath());
}

std::optional<SingleInstance::Claim> SingleInstance::handOver(const QDeadlineTimer& until) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(remainingMs(until))) return std::nullopt;
    socket.write(QByteArray(kShow) + '\n');
    // From here the running copy has heard us; whatever happens next, asking again would only
    // show its window twice.
    if (!socket.waitForBytesWritten(remainingMs(until))) return Claim::unanswered;
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (until.hasExpired() || !socket.waitForReadyRead(remainingMs(until))) return Claim::unanswered;
        reply += socket.readAll();
        if (reply.size() > kLongestLine) return Claim::unanswered;
    }
    return reply.left(reply.indexOf('\n')) == kShown ? Claim::handedOver : Claim::unanswered;
}

void SingleInstance::answer(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kIdleClientMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kLongestLine) socket->abort();
            return;
        }
        const QByteArray line = socket->readLine(kLongestLine + 1).trimmed();
        if (line == kShow) {
            emit showRequested();
            socket->write(QByteArray(kShown) + '\n');
            socket->flush();
        }
        socket->disconnectFromServer();
    });
}

}  // namespace talvane
