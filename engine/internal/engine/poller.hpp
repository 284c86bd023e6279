#pragma once

// The network thread's readiness poller (epoll), with an eventfd through which
// other threads wake it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/result.hpp"

namespace engine::net {

class Poller {
  public:
    // The key wait() reports for a wake-up; sockets use other keys.
    static constexpr std::uint64_t wake_key = 0;

    static Result<std::shared_ptr<Poller>> create();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    int fd() const { return epoll_fd_; }
    // Wakes a thread blocked in wait(); safe from any thread.
    Result<bool> wake();
    // Waits up to timeout_ms for readiness or a wake-up; returns whether it was woken.
    bool wait(int timeout_ms);
    // Waits up to `timeout` (sub-millisecond where the system allows); an
    // error text when the wait itself failed.
    std::optional<std::string> wait_for(std::chrono::microseconds timeout);

    // Registers a socket for readable events, level-triggered; an error text on failure.
    std::optional<std::string> add(int fd, std::uint64_t key);
    // Registers another eventfd that wakes wait() as wake() does; the poller empties it.
    std::optional<std::string> add_wake_source(int fd);
    // Takes a socket off the poller; errors are ignored.
    void remove(int fd);

  private:
    Poller(int epoll_fd, int event_fd) : epoll_fd_(epoll_fd), event_fd_(event_fd) {}
    bool drain_events(int n, const void* events);
    int epoll_fd_;
    int event_fd_;
};

}  // namespace engine::net
