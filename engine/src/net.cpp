#include "engine/net.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/audio.hpp"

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
    e.data.u64 = 0;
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

bool Poller::wait(int timeout_ms) {
    epoll_event events[16];
    const int n = epoll_wait(epoll_fd_, events, 16, timeout_ms);
    bool woken = false;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == 0) {
            std::uint64_t count = 0;
            while (read(event_fd_, &count, sizeof count) > 0) {
            }
            woken = true;
        }
    }
    return woken;
}

bool CommandQueue::send(Command command) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(command));
    return true;
}

std::optional<Command> CommandQueue::try_recv() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    Command c = std::move(queue_.front());
    queue_.pop_front();
    return c;
}

void CommandQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
}

std::pair<CommandSender, CommandReceiver> make_channel() {
    auto q = std::make_shared<CommandQueue>();
    return {CommandSender(q), CommandReceiver(q)};
}

NetIo run(ConnectParams, std::shared_ptr<shared::Shared> shared, NetIo io, CommandReceiver commands,
          std::shared_ptr<Poller> poller) {
    shared->set_status(ConnectionStatus::Connecting{});
    for (;;) {
        poller->wait(static_cast<int>(audio::kFrame * 1000 / audio::kRate));
        while (auto command = commands.try_recv()) {
            if (std::holds_alternative<Command::Stop>(command->value)) return io;
        }
        // Not sending: every complete frame is dropped at once so the ring never stays full.
        const std::size_t waiting = io.mic.size();
        io.mic.skip(waiting - waiting % audio::kFrame);
    }
}

}  // namespace engine::net
