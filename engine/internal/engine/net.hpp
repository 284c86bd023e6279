#pragma once

// What the engine object and its network thread share: the commands, the
// connection parameters, the thread's half of the audio rings, the readiness
// poller that wakes the thread, and the thread body.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "engine/frame_wake.hpp"
#include "engine/jitter.hpp"
#include "engine/join_gate.hpp"
#include "engine/owned_threads.hpp"
#include "engine/poller.hpp"
#include "engine/result.hpp"
#include "engine/shared.hpp"
#include "engine/spsc_ring.hpp"
#include "proto/client_msg.hpp"

namespace engine::net {

struct Command {
    struct SendKeys {};
    struct Send {
        proto::ClientMsg msg;
    };
    struct NetworkChanged {};
    struct BreakAudioPath {};
    struct DropSignaling {};
    struct Stop {};
    std::variant<SendKeys, Send, NetworkChanged, BreakAudioPath, DropSignaling, Stop> value;
};

struct ConnectParams {
    std::string server;
    std::string name;
    std::string role;
    std::optional<std::string> guest_id;
    std::optional<std::string> relay;
    std::shared_ptr<shared::TokenCell> token;
    std::shared_ptr<std::atomic<bool>> block_direct;
    std::uint32_t test_paths = 0;
    bool feed = false;
    // The connection attempts and rejoins of this network thread; joined before it ends.
    std::shared_ptr<OwnedThreads> threads;
    // The engine's join gate; an attempt waits while it holds the station's joins.
    std::shared_ptr<JoinGate> gate;
};

// The network thread's ends of the audio rings. Each end has one owner: the
// engine keeps this while no network thread runs and hands the same one to
// every new thread.
struct NetIo {
    RingConsumer<float> mic;
    RingProducer<jitter::RxPacket> packets;
    // Rung by the audio core when a whole frame of microphone waits; null without an eventfd.
    std::shared_ptr<FrameWake> frames;
};

// Unbounded channel: many senders, one receiver.
class CommandQueue {
  public:
    bool send(Command command);
    std::optional<Command> try_recv();
    // Whether a Stop waits in the queue, without taking anything out.
    bool stop_pending();
    void close();

  private:
    std::mutex mutex_;
    std::deque<Command> queue_;
    bool closed_ = false;
};

class CommandSender {
  public:
    explicit CommandSender(std::shared_ptr<CommandQueue> q) : q_(std::move(q)) {}
    bool send(Command command) const { return q_->send(std::move(command)); }

  private:
    std::shared_ptr<CommandQueue> q_;
};

class CommandReceiver {
  public:
    explicit CommandReceiver(std::shared_ptr<CommandQueue> q) : q_(std::move(q)) {}
    CommandReceiver(CommandReceiver&&) noexcept = default;
    CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
    CommandReceiver(const CommandReceiver&) = delete;
    CommandReceiver& operator=(const CommandReceiver&) = delete;
    ~CommandReceiver() {
        if (q_) q_->close();
    }
    std::optional<Command> try_recv() { return q_->try_recv(); }
    bool stop_pending() { return q_->stop_pending(); }

  private:
    std::shared_ptr<CommandQueue> q_;
};

std::pair<CommandSender, CommandReceiver> make_channel();

// The body of the network thread "intercom-net". It returns the NetIo when it
// ends, on Stop or when it gives up by itself.
using Body = std::function<NetIo(ConnectParams, std::shared_ptr<shared::Shared>, NetIo,
                                 CommandReceiver, std::shared_ptr<Poller>)>;

// The network loop. Until signalling and media land it only keeps the status
// at Connecting, answers the commands and keeps the mic ring from filling up.
NetIo run(ConnectParams params, std::shared_ptr<shared::Shared> shared, NetIo io,
          CommandReceiver commands, std::shared_ptr<Poller> poller);

}  // namespace engine::net
