/*
 * Passes commands between threads through a locked queue, first in, first out, that both ends of a
 * channel share. Receiving never waits.
 */
#include "engine/net.hpp"

#include "engine/audio.hpp"

namespace engine::net {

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

// Only looks: the Stop stays queued, so a later receive still returns it.
bool CommandQueue::stop_pending() {
    std::lock_guard lock(mutex_);
    for (const auto& command : queue_) {
        if (std::holds_alternative<Command::Stop>(command.value)) return true;
    }
    return false;
}

// Commands not yet received are discarded, and later sends return false.
void CommandQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
}

std::pair<CommandSender, CommandReceiver> make_channel() {
    auto q = std::make_shared<CommandQueue>();
    return {CommandSender(q), CommandReceiver(q)};
}

}  // namespace engine::net
