/*
 * Blocks the calling thread in epoll until a descriptor is readable, a wake arrives or a timeout
 * passes. Sockets are registered under small keys, and their readiness only ends the wait: neither
 * wait function says which socket is ready, so the caller has to read its sockets itself. Wakes
 * travel through eventfds, whose counters are emptied inside the wait. Epoll is used
 * level-triggered here, so a counter left unread would end every later wait at once.
 */
#include "engine/poller.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/frame_wake.hpp"

namespace engine {

// Gives null when the kernel refuses an eventfd, so the caller must check the pointer.
std::shared_ptr<FrameWake> FrameWake::create() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return nullptr;
    return std::shared_ptr<FrameWake>(new FrameWake(fd));
}

FrameWake::~FrameWake() {
    close(fd_);
}

void FrameWake::notify() {
    // With no listener flagged the notification is dropped, not stored: nothing is written that a
    // later listener could find.
    if (!listening_.load(std::memory_order_seq_cst)) return;
    const std::uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
}

}  // namespace engine

namespace engine::net {

namespace {

// Keys of other wake sources carry their descriptor under this bit; sockets use small keys.
constexpr std::uint64_t wake_source_bit = std::uint64_t{1} << 63;

// The descriptor must be non-blocking. The first read takes the whole count and resets it to zero,
// so three notifications need one read; the next read then fails and ends the loop. A blocking
// descriptor would hang there.
void empty_eventfd(int fd) {
    std::uint64_t count = 0;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

}  // namespace

Result<std::shared_ptr<Poller>> Poller::create() {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) return Result<std::shared_ptr<Poller>>::failure(std::strerror(errno));
    const int ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ev < 0) {
        // The error number is saved first because close may overwrite errno.
        const int err = errno;
        close(ep);
        return Result<std::shared_ptr<Poller>>::failure(std::strerror(err));
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = wake_key;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, ev, &e) != 0) {
        const int err = errno;
        close(ev);
        close(ep);
        return Result<std::shared_ptr<Poller>>::failure(std::strerror(err));
    }
    return std::shared_ptr<Poller>(new Poller(ep, ev));
}

Poller::~Poller() {
    close(event_fd_);
    close(epoll_fd_);
}

Result<bool> Poller::wake() {
    const std::uint64_t one = 1;
    // EAGAIN means the counter is full, so the eventfd is already readable and the wake is as good
    // as delivered.
    if (write(event_fd_, &one, sizeof one) < 0 && errno != EAGAIN) {
        return Result<bool>::failure(std::strerror(errno));
    }
    return true;
}

// A failed wait passes n as -1, which runs the loop zero times and reports no wake.
bool Poller::drain_events(int n, const void* raw) {
    const auto* events = static_cast<const epoll_event*>(raw);
    bool woken = false;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == wake_key) {
            empty_eventfd(event_fd_);
            woken = true;
        } else if ((key & wake_source_bit) != 0) {
            // Clearing the top bit gives back the descriptor: 7 is registered as 2^63 + 7 and
            // comes out as 7.
            empty_eventfd(static_cast<int>(key & ~wake_source_bit));
            woken = true;
        }
    }
    return woken;
}

// True only for a wake; a timeout, an error and a readable socket all give false.
bool Poller::wait(int timeout_ms) {
    epoll_event events[16];
    const int n = epoll_wait(epoll_fd_, events, 16, timeout_ms);
    return drain_events(n, events);
}

std::optional<std::string> Poller::wait_for(std::chrono::microseconds timeout) {
    epoll_event events[64];
    // A deadline already passed becomes a plain poll, since the kernel rejects a negative
    // timespec.
    if (timeout.count() < 0) timeout = std::chrono::microseconds(0);
    const timespec ts{static_cast<time_t>(timeout.count() / 1'000'000),
                      static_cast<long>(timeout.count() % 1'000'000) * 1000};
    int n = epoll_pwait2(epoll_fd_, events, 64, &ts, nullptr);
    if (n < 0 && errno == ENOSYS) {
        // Older kernels: whole milliseconds, rounded up so a short wait is not a busy loop.
        n = epoll_wait(epoll_fd_, events, 64, static_cast<int>((timeout.count() + 999) / 1000));
    }
    if (n < 0) {
        // A signal ends the wait early without an error, so an empty result does not prove that
        // the timeout has passed.
        if (errno == EINTR) return std::nullopt;
        return std::string(std::strerror(errno));
    }
    drain_events(n, events);
    return std::nullopt;
}

std::optional<std::string> Poller::add(int fd, std::uint64_t key) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = key;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &e) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

std::optional<std::string> Poller::add_wake_source(int fd) {
    return add(fd, wake_source_bit | static_cast<std::uint32_t>(fd));
}

// The result is ignored, so a descriptor that is not registered changes nothing.
void Poller::remove(int fd) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

}  // namespace engine::net
