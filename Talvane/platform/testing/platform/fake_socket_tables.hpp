#pragma once

// Socket tables set by the test: the sockets there are, the sockets each process holds, and what
// the system won't let be read.

#include <map>

#include "platform/socket_tables.hpp"

namespace talvane::testing {

class FakeSocketTables final : public SocketTables {
  public:
    static QByteArray loopback() { return QByteArray("\x7f\x00\x00\x01", 4); }

    static TcpSocket listener(quint16 port, QByteArray inode) {
        return {loopback(),      port, QByteArray(4, '\0'), 0, socket_tables::kListening,
                std::move(inode)};
    }
    static TcpSocket connection(quint16 serverPort, quint16 clientPort, QByteArray inode,
                                int state = socket_tables::kEstablished) {
        return {loopback(), serverPort, loopback(), clientPort, state, std::move(inode)};
    }

    SocketReading<std::vector<TcpSocket>> listeningOn(quint16) const override {
        ++tablesRead;
        return {tablesCause.isEmpty() ? sockets : std::vector<TcpSocket>{}, tablesCause};
    }
    SocketReading<std::vector<TcpSocket>> loopbackConnection(quint16, quint16) const override {
        ++tablesRead;
        return {tablesCause.isEmpty() ? sockets : std::vector<TcpSocket>{}, tablesCause};
    }
    SocketReading<std::set<QByteArray>> socketsOf(qint64 pid) const override {
        ++openFilesRead;
        if (!openFilesCause.isEmpty()) return {{}, openFilesCause};
        const auto held = holders.find(pid);
        return {held == holders.end() ? std::set<QByteArray>{} : held->second, {}};
    }

    std::vector<TcpSocket> sockets;
    std::map<qint64, std::set<QByteArray>> holders;
    // When set, the tables, or every process's open files, can't be read for this reason.
    QString tablesCause;
    QString openFilesCause;
    mutable int tablesRead = 0;
    mutable int openFilesRead = 0;
};

}  // namespace talvane::testing
