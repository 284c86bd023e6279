#include "platform/socket_tables.hpp"

#include <QList>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace talvane {
namespace {

QString reason(int error) {
    return QString::fromStdString(std::generic_category().message(error));
}

QString tablesUnreadable(int error) {
    return QStringLiteral("the system's socket tables can't be read: ") + reason(error);
}

// ---- /proc/net/tcp and tcp6

// The kernel prints each 32-bit word of an address as a native integer of its network-order
// bytes; copying the integer back gives those bytes on any byte order.
bool addressBytes(QByteArrayView hex, QByteArray& out) {
    if (hex.isEmpty() || hex.size() % 8 != 0 || hex.size() > 32) return false;
    out.resize(hex.size() / 2);
    for (qsizetype word = 0; word * 8 < hex.size(); ++word) {
        bool ok = false;
        const quint32 value = hex.sliced(word * 8, 8).toByteArray().toUInt(&ok, 16);
        if (!ok) return false;
        std::memcpy(out.data() + word * 4, &value, 4);
    }
    return true;
}

// "<address hex>:<port hex>"
bool endpoint(const QByteArray& field, QByteArray& address, quint16& port) {
    const QList<QByteArray> parts = field.split(':');
    if (parts.size() != 2) return false;
    bool ok = false;
    port = parts[1].toUShort(&ok, 16);
    return ok && addressBytes(parts[0], address);
}

// The error that kept the table from being read, 0 when it was.
int readTable(const char* path, std::vector<TcpSocket>& into) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    QByteArray text;
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0) break;
        text.append(chunk, n);
    }
    ::close(fd);
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {  // after the heading
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (fields.size() < 10) continue;
        TcpSocket socket;
        bool ok = false;
        socket.state = fields[3].toInt(&ok, 16);
        if (!ok || !endpoint(fields[1], socket.local, socket.localPort) ||
            !endpoint(fields[2], socket.remote, socket.remotePort))
            continue;
        socket.inode = fields[9];
        into.push_back(std::move(socket));
    }
    return 0;
}

// Both tables; a system without IPv6 has no tcp6.
SocketReading<std::vector<TcpSocket>> procTables() {
    SocketReading<std::vector<TcpSocket>> reading;
    if (const int error = readTable("/proc/net/tcp", reading.value)) {
        reading.value.clear();
        reading.cause = tablesUnreadable(error);
        return reading;
    }
    if (const int error = readTable("/proc/net/tcp6", reading.value); error && error != ENOENT) {
        reading.value.clear();
        reading.cause = tablesUnreadable(error);
    }
    return reading;
}

// ---- the kernel's socket diagnostics (sock_diag over netlink)

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

TcpSocket fromDiag(const inet_diag_msg& message) {
    const int bytes = message.idiag_family == AF_INET6 ? 16 : 4;
    TcpSocket socket;
    socket.local = QByteArray(reinterpret_cast<const char*>(message.id.idiag_src), bytes);
    socket.localPort = ntohs(message.id.idiag_sport);
    socket.remote = QByteArray(reinterpret_cast<const char*>(message.id.idiag_dst), bytes);
    socket.remotePort = ntohs(message.id.idiag_dport);
    socket.state = message.idiag_state;
    socket.inode = QByteArray::number(message.idiag_inode);
    return socket;
}

// Asks for one socket by its addresses and ports (`dump` false) or for every socket that the
// request's family, states and ports select. False when no answer came: no sock_diag here, or
// (for one socket) no such socket and no listener on its port either.
bool askKernel(const inet_diag_req_v2& request, bool dump, std::vector<TcpSocket>& into) {
    const Descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return false;
    // The kernel answers at once; the limit only keeps a broken one from holding the caller.
    const timeval limit{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 diag;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.header.nlmsg_seq = 1;
    message.diag = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message))
        return false;

    alignas(nlmsghdr) char buffer[32 * 1024];
    for (;;) {
        const ssize_t received = ::recv(fd.get(), buffer, sizeof buffer, MSG_TRUNC);
        if (received <= 0 || received > static_cast<ssize_t>(sizeof buffer)) return false;
        int left = static_cast<int>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != message.header.nlmsg_seq) continue;
            if (header->nlmsg_type == NLMSG_DONE) return true;
            if (header->nlmsg_type == NLMSG_ERROR) return false;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            inet_diag_msg diag;
            std::memcpy(&diag, NLMSG_DATA(header), sizeof diag);
            into.push_back(fromDiag(diag));
            if (!dump) return true;
        }
    }
}

inet_diag_req_v2 tcpRequest(quint8 family) {
    inet_diag_req_v2 request{};
    request.sdiag_family = family;
    request.sdiag_protocol = IPPROTO_TCP;
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

SocketReading<std::set<QByteArray>> openSocketsOf(qint64 pid) {
    SocketReading<std::set<QByteArray>> reading;
    if (pid <= 0) return reading;
    // Each open socket of the process shows as a link "socket:[<inode>]".
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) {
        // A process that the system keeps from being looked into (one that runs with a file
        // capability or as another user, or a /proc that shows only one's own processes).
        reading.cause = QStringLiteral("its open files can't be read: ") + reason(errno);
        return reading;
    }
    while (const dirent* entry = ::readdir(dir)) {
        char target[64];
        const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) continue;
        const QByteArray link(target, n);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            reading.value.insert(link.mid(8, link.size() - 9));
    }
    ::closedir(dir);
    return reading;
}

class ProcSocketTables final : public SocketTables {
  public:
    SocketReading<std::vector<TcpSocket>> listeningOn(quint16 port) const override {
        SocketReading<std::vector<TcpSocket>> reading = procTables();
        std::erase_if(reading.value, [port](const TcpSocket& socket) {
            return socket.state != socket_tables::kListening || socket.localPort != port;
        });
        return reading;
    }
    SocketReading<std::vector<TcpSocket>> loopbackConnection(quint16 localPort,
                                                             quint16 remotePort) const override {
        SocketReading<std::vector<TcpSocket>> reading = procTables();
        std::erase_if(reading.value, [&](const TcpSocket& socket) {
            return socket.localPort != localPort || socket.remotePort != remotePort;
        });
        return reading;
    }
    SocketReading<std::set<QByteArray>> socketsOf(qint64 pid) const override {
        return openSocketsOf(pid);
    }
};

class KernelSocketTables final : public SocketTables {
  public:
    SocketReading<std::vector<TcpSocket>> listeningOn(quint16 port) const override {
        SocketReading<std::vector<TcpSocket>> reading;
        for (const quint8 family : {quint8{AF_INET}, quint8{AF_INET6}}) {
            inet_diag_req_v2 request = tcpRequest(family);
            request.idiag_states = 1u << socket_tables::kListening;
            request.id.idiag_sport = htons(port);
            if (!askKernel(request, true, reading.value)) return proc_.listeningOn(port);
        }
        return reading;
    }
    SocketReading<std::vector<TcpSocket>> loopbackConnection(quint16 localPort,
                                                             quint16 remotePort) const override {
        // Looked up by its addresses and ports, the one connection is found without going
        // through the others, whichever family its sockets have: a connection to 127.0.0.1 on
        // an IPv6 socket is found under its IPv4 addresses. When the kernel finds no such
        // connection (it answers with the port's listener then, or with nothing), the tables
        // settle it, as they would for a socket tied to one network device, which a lookup
        // without a device misses; that happens once a request, when it is refused.
        inet_diag_req_v2 request = tcpRequest(AF_INET);
        request.idiag_states = ~0u;
        request.id.idiag_sport = htons(localPort);
        request.id.idiag_dport = htons(remotePort);
        request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
        request.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
        SocketReading<std::vector<TcpSocket>> reading;
        if (askKernel(request, false, reading.value) && reading.value.size() == 1 &&
            reading.value.front().localPort == localPort &&
            reading.value.front().remotePort == remotePort)
            return reading;
        return proc_.loopbackConnection(localPort, remotePort);
    }
    SocketReading<std::set<QByteArray>> socketsOf(qint64 pid) const override {
        return openSocketsOf(pid);
    }

  private:
    ProcSocketTables proc_;
};

const QByteArray kLoopback("\x7f\x00\x00\x01", 4);
const QByteArray kAny(4, '\0');
const QByteArray kAny6(16, '\0');
const QByteArray kMappedLoopback("\0\0\0\0\0\0\0\0\0\0\xff\xff\x7f\x00\x00\x01", 16);

}  // namespace

const SocketTables& systemSocketTables() {
    static const KernelSocketTables tables;
    return tables;
}

const SocketTables& procSocketTables() {
    static const ProcSocketTables tables;
    return tables;
}

namespace socket_tables {

bool takesLoopbackV4(const QByteArray& address) {
    return address == kLoopback || address == kAny || address == kAny6 ||
           address == kMappedLoopback;
}

bool isLoopbackV4(const QByteArray& address) {
    return address == kLoopback || address == kMappedLoopback;
}

}  // namespace socket_tables
}  // namespace talvane
