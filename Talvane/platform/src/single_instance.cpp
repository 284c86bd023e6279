#include "platform/single_instance.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <optional>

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

}  // namespace

SingleInstance::SingleInstance(const QString& folder, const QString& name, QObject* parent)
    : QObject(parent),
      folder_(folder),
      name_(name),
      lock_(QDir(folder).filePath(name + QStringLiteral(".lock"))) {
    // A lock is stale only when the copy that wrote it is gone, never because it is old: a show
    // runs for hours.
    lock_.setStaleLockTime(0);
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
    return std::make_unique<SingleInstance>(
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), QStringLiteral("talvane"));
}

QString SingleInstance::lockPath() const { return lock_.fileName(); }

QString SingleInstance::socketPath() const {
    return QDir(folder_).filePath(name_ + QStringLiteral(".socket"));
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds deadline) {
    const QDeadlineTimer until(deadline);
    QDir().mkpath(folder_);
    while (true) {
        if (lock_.tryLock(0)) {
            listen();
            return Claim::first;
        }
        // No lock can be made here at all (a folder that cannot be written): better one copy run
        // unguarded than none.
        if (lock_.error() != QLockFile::LockFailedError) return Claim::first;
        if (const std::optional<Claim> handed = handOver(until)) return *handed;
        if (until.hasExpired()) return Claim::unanswered;
        // The copy that holds the lock is starting (not listening yet) or ending (about to let go).
        QThread::msleep(50);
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
