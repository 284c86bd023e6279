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
