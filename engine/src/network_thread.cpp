// The network thread's body: connection attempts, back-off and the final status.

#include <fmt/format.h>

#include <thread>

#include "connection.hpp"
#include "engine/audio.hpp"

namespace engine::net {

namespace {

using std::chrono::milliseconds;

// The Opus encoder of a station: voice at 32 kb/s, or general audio at 64 kb/s
// for a program feed; in-band FEC for 10 % expected loss.
OrError<Encoder> make_encoder(bool feed) {
    int error = OPUS_OK;
    Encoder encoder(opus_encoder_create(static_cast<opus_int32>(audio::kRate), 1,
                                        feed ? OPUS_APPLICATION_AUDIO : OPUS_APPLICATION_VOIP,
                                        &error));
    if (error != OPUS_OK || !encoder) return std::string(opus_strerror(error));
    opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(feed ? 64000 : 32000));
    opus_encoder_ctl(encoder.get(), OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder.get(), OPUS_SET_PACKET_LOSS_PERC(10));
    opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(7));
    return encoder;
}

// One attempt: open, join, set up media and run the connection. Nothing when the join gate
// closed before the join went out: that was no attempt.
std::optional<SessionEnd> attempt(const ConnectParams& params, shared::Shared& shared, NetIo& io,
                                  CommandReceiver& commands, Poller& poller, bool& ever_connected,
                                  std::optional<std::string>& resume) {
    auto lost = [](std::string reason) { return SessionEnd{SessionEnd::Lost{std::move(reason)}}; };
    auto opened = open_ws(open_params(params), resume, false,
                          [&commands] { return commands.stop_pending(); });
    if (auto* error = std::get_if<std::string>(&opened)) {
        if (*error == cancelled_text && commands.stop_pending()) {
            return SessionEnd{SessionEnd::Stopped{}};
        }
        if (params.gate && !params.gate->may_join()) return std::nullopt;
        return lost(*error);
    }
    Signaling signaling = std::get<Signaling>(std::move(opened));
    shared.log(fmt::format("connected to {}{}", signaling.peer.to_string(),
                           signaling.through_relay ? " through the relay" : ""));
    shared.remote.store(signaling.through_relay, std::memory_order_relaxed);
    if (auto error = watch_tcp(signaling.ws, poller)) return lost(*error);

    const Instant start = shared.now();
    auto media = setup_media(signaling.ws, signaling.peer, params.block_direct, params.test_paths,
                             poller, start);
    if (auto* error = std::get_if<std::string>(&media)) {
        poller.remove(signaling.ws.fd());
        return lost(*error);
    }
    Media& m = std::get<Media>(media);
    auto encoder = make_encoder(params.feed);
    if (auto* error = std::get_if<std::string>(&encoder)) {
        m.paths->close(poller);
        poller.remove(signaling.ws.fd());
        return lost(*error);
    }

    Connection c(signaling.peer, std::move(m), std::move(signaling.ws), params,
                 std::get<Encoder>(std::move(encoder)), noise::make_speex(), resume, start);
    SessionEnd end = run_session(c, shared, io, commands, poller, ever_connected);
    if (io.frames) io.frames->listen(false);

    c.paths->close(poller);
    // A rejoin still under way is not waited for; it drops what it opens.
    if (c.rejoin) c.rejoin->receiver_finished();
    if (c.ws) {
        poller.remove(c.ws->fd());
        if (std::holds_alternative<SessionEnd::Stopped>(end.value)) c.ws->close();
    }
    resume = c.session_token;
    return end;
}

// Waits while the join gate holds the station's joins; false when told to stop meanwhile. Other
// commands find no connection: a message is dropped, as during the back-off.
bool wait_for_leave(JoinGate& gate, shared::Shared& shared, CommandReceiver& commands,
                    Poller& poller) {
    bool logged = false;
    while (!gate.may_join()) {
        if (!logged) {
            shared.log("join held until the server is confirmed");
            logged = true;
        }
        while (auto command = commands.try_recv()) {
            if (std::holds_alternative<Command::Stop>(command->value)) return false;
        }
        // The engine wakes the poller when the gate opens; the bound only covers a lost wake-up.
        if (poller.wait_for(std::chrono::seconds(1))) {
            std::this_thread::sleep_for(milliseconds(50));  // a failing poller must not spin
        }
    }
    return true;
}

std::optional<DenyKind> deny_kind(std::optional<proto::DenyReason> reason) {
    if (!reason) return std::nullopt;
    return static_cast<DenyKind>(static_cast<std::uint8_t>(*reason));
}

}  // namespace

NetIo run(ConnectParams params, std::shared_ptr<shared::Shared> shared, NetIo io,
          CommandReceiver commands, std::shared_ptr<Poller> poller) {
    // Every attempt and rejoin this thread starts ends before it does: the engine joins
    // this thread before it goes, so none of them outlives the engine or its library.
    if (!params.threads) params.threads = std::make_shared<OwnedThreads>();
    struct JoinOnExit {
        std::shared_ptr<OwnedThreads> threads;
        ~JoinOnExit() { threads->join_all(); }
    } join_on_exit{params.threads};
    // The audio core rings this eventfd when a frame of microphone is complete; without it the
    // thread falls back to timing the frames itself.
    struct WatchFrames {
        std::shared_ptr<FrameWake> frames;
        Poller& poller;
        ~WatchFrames() {
            if (!frames) return;
            frames->listen(false);
            poller.remove(frames->fd());
        }
    } watch_frames{io.frames, *poller};
    if (io.frames) {
        if (auto error = poller->add_wake_source(io.frames->fd())) {
            // This engine keeps timing its frames itself from now on.
            shared->log("frame wake: " + *error);
            io.frames.reset();
            watch_frames.frames.reset();
        }
    }
    shared->set_status(ConnectionStatus::Connecting{});
    std::uint32_t attempts = 0;
    bool ever_connected = false;
    std::optional<std::string> resume;
    auto stop_idle = [&] {
        clear_calls(*shared, shared->now());
        shared->set_status(ConnectionStatus::Idle{});
    };
    for (;;) {
        if (params.gate && !wait_for_leave(*params.gate, *shared, commands, *poller)) {
            stop_idle();
            return io;
        }
        std::optional<SessionEnd> outcome =
            attempt(params, *shared, io, commands, *poller, ever_connected, resume);
        if (!outcome) continue;
        SessionEnd end = std::move(*outcome);
        // Whatever ended this connection, the server may be gone: a gated station joins again
        // only on a new word.
        if (params.gate) params.gate->renew();
        clear_roster(*shared);
        shared->network.set(std::string());
        shared->remote.store(false, std::memory_order_relaxed);

        if (std::holds_alternative<SessionEnd::Stopped>(end.value)) {
            stop_idle();
            return io;
        }
        if (std::holds_alternative<SessionEnd::NetworkChanged>(end.value)) {
            shared->log("network changed, reconnecting");
            attempts = 0;
            shared->set_status(ConnectionStatus::Reconnecting{1, "network changed"});
            continue;
        }
        const std::string& reason = std::get<SessionEnd::Lost>(end.value).reason;
        if (reason.size() >= denied_prefix.size() && reason.starts_with(denied_prefix)) {
            const std::string message = reason.substr(denied_prefix.size());
            shared->log("refused: " + message);
            clear_calls(*shared, shared->now());
            std::optional<proto::DenyReason> taken;
            std::swap(taken, shared->admission.lock()->deny_reason);
            shared->set_status(ConnectionStatus::Failed{message, deny_kind(taken)});
            return io;
        }
        if (!ever_connected) {
            shared->log("connect failed: " + reason);
            clear_calls(*shared, shared->now());
            shared->set_status(ConnectionStatus::Failed{reason, std::nullopt});
            return io;
        }
        attempts += 1;
        shared->log(fmt::format("connection lost ({}), retry {}", reason, attempts));
        shared->set_status(ConnectionStatus::Reconnecting{attempts, reason});

        // Back-off: 0.5 s, 1 s, then 2 s; any command but Stop cuts it short.
        const auto delay = std::min(
            milliseconds(250) * (1u << std::min<std::uint32_t>(attempts, 5)), milliseconds(2000));
        const Instant until = shared->now() + delay;
        bool next = false;
        while (!next) {
            while (auto command = commands.try_recv()) {
                if (std::holds_alternative<Command::Stop>(command->value)) {
                    stop_idle();
                    return io;
                }
                next = true;  // a message carried by Send is dropped, not kept
            }
            const Instant now = shared->now();
            if (next || now >= until) break;
            if (poller->wait_for(
                    std::chrono::duration_cast<std::chrono::microseconds>(until - now))) {
                break;
            }
        }
        // The word the application gave during the back-off checked the port up to two seconds
        // before the join that would follow it; a gated station waits for one given from now on.
        if (params.gate) params.gate->renew();
    }
}

}  // namespace engine::net
