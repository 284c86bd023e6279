/*
 * Opens a loopback UDP socket, sends datagrams from it and collects what came in, each with its
 * sender's address. The constructor binds first and then records the port, so local() can be
 * handed to the other side as a destination. Reading never waits: receive() takes one queued
 * datagram, and drain() repeats it until nothing is left.
 */
#pragma once

// A UDP socket on 127.0.0.1 for tests that play a peer of the media path.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "rtc/address.hpp"

namespace test_net {

using rtc::SocketAddr;

// A non-blocking UDP socket on 127.0.0.1 with a port chosen by the system.
class UdpSocket {
  public:
    UdpSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("bind");
        // The bind left the port at 0, which asks the system for a free one; only getsockname
        // tells which it picked.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        local_ = SocketAddr::v4({127, 0, 0, 1}, ntohs(a.sin_port));
    }
    ~UdpSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would hold the same descriptor, and both destructors would close it.
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int fd() const { return fd_; }
    const SocketAddr& local() const { return local_; }

    void send_to(const SocketAddr& to, std::span<const std::uint8_t> bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The address bytes are already in network order and are copied as they are; only the port
        // needs converting.
        std::memcpy(&a.sin_addr, to.ip_bytes(), 4);
        a.sin_port = htons(to.port());
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    struct Datagram {
        SocketAddr source;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<Datagram> receive() const {
        // A datagram longer than 2000 bytes is cut to that length.
        std::vector<std::uint8_t> buf(2000);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        auto n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        // An empty queue ends here at once, as does an error. An empty datagram gives 0 and is
        // returned with no bytes.
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        std::array<std::uint8_t, 4> ip{};
        std::memcpy(ip.data(), &a.sin_addr, 4);
        return Datagram{SocketAddr::v4(ip, ntohs(a.sin_port)), std::move(buf)};
    }

    // Everything that has arrived; loopback delivers during the sender's call.
    std::vector<Datagram> drain() const {
        std::vector<Datagram> out;
        while (auto d = receive()) out.push_back(std::move(*d));
        return out;
    }

  private:
    int fd_ = -1;
    SocketAddr local_;
};

}  // namespace test_net
