#pragma once

// The real intercom-server binary as a child process, and a blocking signalling
// client for it, over loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "proto/proto.hpp"
#include "stand_in/server_process.hpp"
#include "ws/codec.hpp"
#include "ws/handshake.hpp"

namespace stand_in::test {

using namespace std::chrono_literals;

// A blocking signalling client over the codec.
class Client {
  public:
    explicit Client(std::uint16_t port) : Client(port, "127.0.0.1") {}
    // To `host` (an IPv4 address), from `source` when given; the upgrade is given up after
    // `handshake`. A `receive_buffer` in bytes holds the system to that little for what the
    // server sends, as a phone on a slow network would take.
    Client(std::uint16_t port, const char* host, const char* source = nullptr,
           std::chrono::milliseconds handshake = 20s, int receive_buffer = 0)
        : codec_(ws::Role::Client) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, host, &addr.sin_addr);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        const auto url = std::get<ws::Url>(
            ws::Url::parse("ws://" + std::string(host) + ":" + std::to_string(port) + "/ws"));
        ws::ClientHandshake hs(url, {}, std::array<std::uint8_t, 16>{1, 2, 3});
        send_all(hs.request());
        char buf[4096];
        while (hs.state() == ws::ClientHandshake::State::Pending) {
            if (!readable(handshake)) return;
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return;
            hs.receive(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        open_ = hs.state() == ws::ClientHandshake::State::Open;
        codec_.receive(hs.take_leftover());
    }
    ~Client() { close(fd_); }
    bool open() const { return open_; }

    void send(const proto::ClientMsg& msg) {
        codec_.send_text(msg.to_json());
        auto out = codec_.pending_output();
        send_all(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
        codec_.consume_output(out.size());
    }

    // The next server message of that kind within the time limit, skipping others. The
    // default limit is far beyond a healthy reply; a test looking for absence passes its own.
    template <class M>
    std::optional<M> expect(std::chrono::milliseconds limit = 20000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (auto event = codec_.poll_event()) {
                if (auto* text = std::get_if<ws::Text>(&*event)) {
                    auto msg = proto::ServerMsg::from_json(text->data);
                    if (msg && msg->get_if<M>()) return *msg->get_if<M>();
                } else {
                    closed_ = true;
                    return std::nullopt;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || !readable(left)) return std::nullopt;
            char buf[8192];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            codec_.receive(std::string_view(buf, static_cast<std::size_t>(n)));
        }
    }
    bool closed() const { return closed_; }

  private:
    bool readable(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(limit.count())) > 0;
    }
    void send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    int fd_ = -1;
    bool open_ = false;
    bool closed_ = false;
    ws::Codec codec_;
};

inline proto::ClientMsg join(std::string name, std::string role) {
    proto::ClientMsg::Join j;
    j.version = 2;
    j.name = std::move(name);
    j.role = std::move(role);
    return j;
}

}  // namespace stand_in::test
