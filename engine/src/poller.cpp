#include "engine/poller.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace engine::net {

Result<std::shared_ptr<Poller>> Poller::create() {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) return Result<std::shared_ptr<Poller>>::failure(std::strerror(errno));
    const int ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ev < 0) {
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
    if (write(event_fd_, &one, sizeof one) < 0 && errno != EAGAIN) {
        return Result<bool>::failure(std::strerror(errno));
    }
    return true;
}

bool Poller::drain_events(int n, const void* raw) {
    const auto* events = static_cast<const epoll_event*>(raw);
    bool woken = false;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == wake_key) {
            std::uint64_t count = 0;
            while (read(event_fd_, &count, sizeof count) > 0) {
            }
            woken = true;
        }
    }
    return woken;
}

bool Poller::wait(int timeout_ms) {
    epoll_event events[16];
    const int n = epoll_wait(epoll_fd_, events, 16, timeout_ms);
    return drain_events(n, events);
}

std::optional<std::string> Poller::wait_for(std::chrono::microseconds timeout) {
    epoll_event events[64];
    if (timeout.count() < 0) timeout = std::chrono::microseconds(0);
    const timespec ts{static_cast<time_t>(timeout.count() / 1'000'000),
                      static_cast<long>(timeout.count() % 1'000'000) * 1000};
    int n = epoll_pwait2(epoll_fd_, events, 64, &ts, nullptr);
    if (n < 0 && errno == ENOSYS) {
        // Older kernels: whole milliseconds, rounded up so a short wait is not a busy loop.
        n = epoll_wait(epoll_fd_, events, 64, static_cast<int>((timeout.count() + 999) / 1000));
    }
    if (n < 0) {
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

void Poller::remove(int fd) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

}  // namespace engine::net
