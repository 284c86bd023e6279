// One connection of the network thread: the loop that runs it, and the
// small operations on the signalling side that the loop and its parts share.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "connection.hpp"
#include "engine/audio.hpp"

namespace engine::net {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The loop also caps its wait by the time left until the next ping, so the poll does not sleep
// past it.
constexpr auto kPingInterval = seconds(1);
constexpr auto kReportInterval = seconds(5);
// Counted from the last frame of whatever kind, pongs included, so at one ping a second about four
// go unanswered before signalling counts as lost.
constexpr auto kServerSilence = seconds(4);
constexpr auto kIceDownLimit = seconds(4);
constexpr auto kPathBadLimit = seconds(2);
// Runs from the first loss, not from the latest attempt, and is checked when an attempt fails; one
// that succeeds later than this is still taken.
constexpr auto kRejoinLimit = seconds(12);
// Floor for the poll timeout: a timer already due gives a wait of zero, and without the floor the
// loop could spin.
constexpr auto kShortestWait = microseconds(500);
constexpr auto kIdleWait = milliseconds(50);
constexpr auto kFrameWakeMissed = milliseconds(20);
constexpr std::size_t kDatagramBuffer = 2000;

// The local IP of the signalling connection's socket, when the system gives it.
std::optional<rtc::SocketAddr> local_ip_of(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
    if (addr.ss_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&addr);
        std::array<std::uint8_t, 4> ip{};
        std::memcpy(ip.data(), &sin->sin_addr, 4);
        return rtc::SocketAddr::v4(ip, 0);
    }
    if (addr.ss_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        std::array<std::uint8_t, 16> ip{};
        std::memcpy(ip.data(), &sin6->sin6_addr, 16);
        return rtc::SocketAddr::v6(ip, 0);
    }
    return std::nullopt;
}

// A media time in 48 kHz units from a timestamp on another clock, without overflow.
std::uint64_t to_48k(std::uint64_t timestamp, std::uint32_t clock_rate) {
    // A clock rate of 0 would divide by zero below, so that timestamp passes unchanged.
    if (clock_rate == audio::kRate || clock_rate == 0) return timestamp;
    // Whole periods and remainder apart, so the product never leaves 64 bits.
    const std::uint64_t whole = timestamp / clock_rate;
    // At 8 kHz, timestamp 12345 is 1 whole second and 4345 left over: 48000 + 4345 * 48000 / 8000
    // = 74070.
    const std::uint64_t rest = timestamp % clock_rate;
    return whole * audio::kRate + rest * audio::kRate / clock_rate;
}

}  // namespace

// Turns the connection's settings into those for one attempt to open signalling. The block_direct
// flag is read here, so a rejoin picks up its value of that moment, and a null pointer counts as
// false; token and gate go in as callbacks that ask when they are called.
OpenParams open_params(const ConnectParams& params) {
    OpenParams p;
    p.server = params.server;
    p.relay = params.relay;
    p.block_direct = params.block_direct && params.block_direct->load(std::memory_order_relaxed);
    p.name = params.name;
    p.role = params.role;
    p.guest_id = params.guest_id;
    p.feed = params.feed;
    p.threads = params.threads;
    if (params.token) {
        p.token = [cell = params.token]() { return cell->get(); };
    }
    if (params.gate) {
        p.may_join = [gate = params.gate]() { return gate->may_join(); };
    }
    return p;
}

void clear_roster(shared::Shared& shared) {
    {
        auto roster = shared.roster.lock();
        for (auto& slot : roster->slots) slot.reset();
        roster->stations.clear();
    }
    // Every slot's jitter buffer and decoder start afresh.
    for (auto& generation : shared.slot_generation) {
        generation.fetch_add(1, std::memory_order_relaxed);
    }
}

// Incoming calls and private lines are dropped, but a live outgoing call stays as Unavailable with
// a fresh time, so Calls::prune_outgoing keeps it for a while before removing it. A call that had
// already ended keeps its phase and time.
void clear_calls(shared::Shared& shared, Instant now) {
    auto calls = shared.calls.lock();
    calls->incoming.clear();
    calls->private_lines.clear();
    if (calls->outgoing && calls->outgoing->phase.live()) {
        calls->outgoing->phase = shared::CallPhase{shared::CallPhase::Unavailable{}};
        calls->outgoing->since = now;
    }
}

// Puts the socket under the poller. It must not block, because read_signaling reads until nothing
// is left, and a blocking read there would hold up the audio on the same thread.
StepResult watch_tcp(ws::Client& ws, Poller& poller) {
    if (!ws.set_nonblocking()) return std::string(std::strerror(errno));
    if (auto error = poller.add(ws.fd(), signaling_key)) return "poll tcp: " + *error;
    return std::nullopt;
}

// Works on a copy, so the keys stored in shared stay as they are. A feed sends none, and without
// signalling the call succeeds with nothing sent.
StepResult send_keys(Connection& c, shared::Shared& shared) {
    if (c.feed) return std::nullopt;
    shared::Keys keys = shared.keys.get();
    if (!shared.latency_test.load(std::memory_order_relaxed)) {
        // Order matters: a closed voice gate empties the talk keys before the private lines are
        // added, so a private line keeps talking while the gate is shut. A latency test skips both
        // steps and leaves mic_live alone.
        if (shared.voice_activated.load(std::memory_order_relaxed) && !c.vox_open)
            keys.talk.clear();
        {
            // A station in a private line always talks and listens on it.
            auto calls = shared.calls.lock();
            for (const auto& line : calls->private_lines) {
                keys.talk.push_back(line.party);
                keys.listen.push_back(line.party);
            }
        }
        shared.mic_live.store(!keys.talk.empty(), std::memory_order_relaxed);
    }
    if (!c.ws) return std::nullopt;
    return send_msg(*c.ws, proto::ClientMsg::Keys{std::move(keys.talk), std::move(keys.listen)});
}

// Opens new signalling on another thread so that the loop can keep the audio going meanwhile. The
// thread works on its own copies of the settings and token and answers through the returned
// channel, which take_rejoin polls.
std::shared_ptr<RejoinChannel> spawn_rejoin(const ConnectParams& params, std::string session_token,
                                            Poller& poller) {
    (void)poller.wake();
    auto channel = std::make_shared<RejoinChannel>();
    auto threads = params.threads ? params.threads : std::make_shared<OwnedThreads>();
    threads->spawn([channel, open = open_params(params), token = std::move(session_token)] {
        // Whatever happens in here, the loop must learn that this attempt is over.
        struct Finish {
            RejoinChannel& ch;
            ~Finish() { ch.sender_finished(); }
        } finish{*channel};
        // A short pause before reconnecting, cut short when nobody waits any more.
        const auto until = std::chrono::steady_clock::now() + milliseconds(200);
        while (std::chrono::steady_clock::now() < until && !channel->receiver_is_gone())
            std::this_thread::sleep_for(milliseconds(10));
        // A station that was told to stop reaches out to nobody: whoever holds the server's port
        // by now would get its join and its resume token.
        if (channel->receiver_is_gone()) return;
        channel->send(open_ws(open, token, true, [&] { return channel->receiver_is_gone(); }));
    });
    return channel;
}

// Decides whether a loss of signalling ends the connection. A returned reason ends it; an empty
// result means the audio carries on while a rejoin runs. Carrying on needs a session token to
// resume with and media that is already connected.
StepResult signaling_lost(Connection& c, shared::Shared& shared, Poller& poller,
                          const std::string& reason) {
    if (!c.session_token || !c.media_connected) return reason;
    // Behind a join gate the server may be gone and its port another program's: the audio
    // stops with the signalling, and the next join waits for the gate.
    if (c.params.gate && c.params.gate->gated()) return reason;
    if (c.ws) {
        poller.remove(c.ws->fd());
        c.ws.reset();
    }
    // A further loss during a rejoin starts no second attempt and leaves rejoin_started alone, so
    // the 12 s limit covers the whole outage.
    if (!c.rejoin) {
        shared.log(fmt::format("signaling lost ({}), audio carries on", reason));
        c.rejoin = spawn_rejoin(c.params, *c.session_token, poller);
        c.rejoin_started = shared.now();
    }
    return std::nullopt;
}

namespace {

// Reads every frame that has arrived. A loss of signalling is handled inside;
// the result ends the connection.
struct ReadOutcome {
    StepResult end;
    // Set as soon as signalling was lost, even if end is empty because the audio carries on.
    bool lost = false;
};

// Drains the socket until it has nothing more, then flushes pending output. Messages go to
// handle_server_msg, whose result can end the connection; one that cannot be parsed is logged and
// skipped.
ReadOutcome read_signaling(Connection& c, shared::Shared& shared, Poller& poller) {
    while (c.ws) {
        auto r = c.ws->read();
        // Comparing the counter before looking at the event lets a frame that yields no message
        // still count as a sign of life.
        if (c.ws->frames_received() != c.frames_heard) {
            c.frames_heard = c.ws->frames_received();
            c.last_heard = shared.now();
        }
        if (std::holds_alternative<ws::Client::NothingYet>(r)) break;
        auto& event = std::get<ws::Event>(r);
        if (auto* text = std::get_if<ws::Text>(&event)) {
            auto msg = proto::ServerMsg::from_json(text->data);
            if (!msg) {
                shared.log("bad server message: " + msg.error().what());
                continue;
            }
            if (auto end = handle_server_msg(c, std::move(msg).value(), shared))
                return ReadOutcome{std::move(end), false};
            continue;
        }
        if (std::holds_alternative<ws::Closed>(event)) {
            return ReadOutcome{signaling_lost(c, shared, poller, "server closed the connection"),
                               true};
        }
        if (auto* failure = std::get_if<ws::Failure>(&event)) {
            return ReadOutcome{signaling_lost(c, shared, poller, "signaling: " + failure->text),
                               true};
        }
        // Binary frames and pongs only show that the server is there.
    }
    if (c.ws) {
        if (auto error = c.ws->flush()) {
            return ReadOutcome{signaling_lost(c, shared, poller, "signaling: " + *error), true};
        }
    }
    return {};
}

// Polls the running attempt without blocking. Success swaps in the new socket and leaves the media
// untouched; a failed or dead attempt is followed by another until the limit has passed, and then
// its error ends the connection.
StepResult take_rejoin(Connection& c, shared::Shared& shared, Poller& poller) {
    auto got = c.rejoin->try_recv();
    if (std::holds_alternative<RejoinChannel::Empty>(got)) return std::nullopt;
    std::string error;
    if (std::holds_alternative<RejoinChannel::SenderGone>(got)) {
        error = "rejoin thread died";
    } else {
        auto& outcome = std::get<OrError<Signaling>>(got);
        if (auto* signaling = std::get_if<Signaling>(&outcome)) {
            // Comes before the connection is changed, so a socket that cannot be watched is not
            // taken over.
            if (auto end = watch_tcp(signaling->ws, poller)) return end;
            if (c.ws) poller.remove(c.ws->fd());
            c.ws.emplace(std::move(signaling->ws));
            // The new client has its own frame counter, so the old count would say nothing about
            // it.
            c.frames_heard = c.ws->frames_received();
            c.rejoin.reset();
            c.media_fresh = false;
            // Without this reset, a 6 s outage would count as silence on the new socket, pass the
            // 4 s limit and drop it at once.
            c.last_heard = shared.now();
            c.server_addr = signaling->peer;
            shared.remote.store(signaling->through_relay, std::memory_order_relaxed);
            shared.log(signaling->through_relay ? "signaling back, through the relay"
                                                : "signaling back");
            return std::nullopt;
        }
        error = std::get<std::string>(outcome);
    }
    // Exactly 12 s after the loss still retries.
    if (shared.now() - c.rejoin_started > kRejoinLimit) return error;
    c.rejoin = spawn_rejoin(c.params, c.session_token.value_or(""), poller);
    return std::nullopt;
}

// Replaces the WebRTC session and its paths over the existing signalling, so c.ws must be set. The
// old media is closed first; if the setup then fails there is nothing to fall back on, and the
// error ends the connection.
StepResult rebuild_media(Connection& c, shared::Shared& shared, Poller& poller) {
    c.paths->close(poller);
    c.rtc.close();
    auto media = setup_media(*c.ws, c.server_addr, c.params.block_direct, c.params.test_paths,
                             poller, shared.now());
    if (auto* error = std::get_if<std::string>(&media)) return *error;
    auto& m = std::get<Media>(media);
    c.rtc = std::move(m.rtc);
    c.paths = std::move(m.paths);
    c.pending_offer = m.pending_offer;
    c.send_mid = std::move(m.send_mid);
    c.slot_mids = std::move(m.slot_mids);
    // Together with the new media_started, this puts the setup limit in media_setup_overdue back
    // in force.
    c.media_connected = false;
    c.media_started = shared.now();
    c.media_fresh = true;
    c.restart_media = false;
    // A time left from the old session would count against the new one and could end it after 4 s.
    c.ice_down_since.reset();
    clear_roster(shared);
    shared.log("starting audio again");
    return std::nullopt;
}

}  // namespace

// Applies until the media first connects. A waiting station is exempt, and a setup that has taken
// exactly the limit is not yet overdue.
StepResult media_setup_overdue(const Connection& c, Instant now) {
    if (c.media_connected || c.waiting || now - c.media_started <= media_setup_limit)
        return std::nullopt;
    return std::string(media_setup_timeout_text);
}

// Tells the WebRTC session the time, then drains its output: datagrams go to the paths, events
// change the connection's state, and received audio goes into the packet ring. The drain ends at a
// Timeout, whose time is handed back in rtc_wake to bound the next wait.
StepResult drive_rtc(Connection& c, shared::Shared& shared, NetIo& io, bool& ever_connected,
                     std::optional<Instant>& rtc_wake) {
    const Instant now = shared.now();
    if (auto status = c.rtc.handle_timeout(now); !status) {
        return "rtc timeout: " + status.error().text;
    }
    for (;;) {
        auto out = c.rtc.poll_output();
        if (!out) {
            // An error while the session is still alive just ends this drain; a session that is no
            // longer alive ends the connection.
            if (!c.rtc.is_alive()) return std::string("media connection closed");
            break;
        }
        if (auto* timeout = std::get_if<rtc::Timeout>(&*out)) {
            rtc_wake = timeout->at;
            break;
        }
        if (auto* transmit = std::get_if<rtc::Transmit>(&*out)) {
            c.paths->send(transmit->source, transmit->destination, transmit->bytes);
            continue;
        }
        auto& event = std::get<rtc::Event>(*out);
        if (auto* failed = std::get_if<rtc::event::Failed>(&event)) {
            // "peer certificate does not match the fingerprint" says more than "closed".
            return failed->reason;
        }
        if (std::holds_alternative<rtc::event::Connected>(event)) {
            c.media_connected = true;
            ever_connected = true;
            shared.set_status(ConnectionStatus::Connected{});
            shared.network.set(c.paths->active_network());
            shared.log("audio connected");
        } else if (auto* ice = std::get_if<rtc::event::IceState>(&event)) {
            if (ice->state == rtc::IceConnectionState::Connected) {
                c.ice_down_since.reset();
            } else if (ice->state == rtc::IceConnectionState::Disconnected && !c.ice_down_since) {
                // Repeated Disconnected events keep the first time, otherwise they would keep
                // pushing the 4 s limit back.
                c.ice_down_since = now;
            }
        } else if (auto* media = std::get_if<rtc::event::MediaData>(&event)) {
            // The slot is the position of the packet's mid in slot_mids; media with an unknown mid
            // is dropped.
            std::size_t slot = 0;
            while (slot < c.slot_mids.size() && c.slot_mids[slot] != media->mid) ++slot;
            if (slot == c.slot_mids.size()) continue;
            auto& joiner = c.joiners[slot];
            // One joiner per slot, made on first use, so that short packets of different talkers
            // are not joined together.
            if (!joiner) joiner = std::make_unique<ShortPacketJoiner>();
            for (const auto& joined :
                 joiner->push(media->payload, to_48k(media->timestamp, media->clock_rate))) {
                jitter::RxPacket packet;
                if (!jitter::RxPacket::fill(packet, joined.bytes, joined.timestamp,
                                            static_cast<std::uint8_t>(slot))) {
                    continue;  // longer than a packet may be
                }
                (void)io.packets.try_push(packet);  // a full ring drops the newest packet
            }
        }
    }
    return std::nullopt;
}

// Runs the connection until it is stopped, lost or overtaken by a network change. Each pass
// handles commands, signalling, timers, audio, paths and WebRTC in turn, then sleeps until the
// nearest deadline or a wake-up. All steps share this thread, so a step that blocks delays the
// audio.
SessionEnd run_session(Connection& c, shared::Shared& shared, NetIo& io, CommandReceiver& commands,
                       Poller& poller, bool& ever_connected) {
    std::vector<std::uint8_t> datagram(kDatagramBuffer, 0);
    std::vector<float> frame(audio::kFrame);
    std::vector<float> processed(audio::kFrame);
    auto lost = [](std::string reason) { return SessionEnd{SessionEnd::Lost{std::move(reason)}}; };
    if (c.ws) c.frames_heard = c.ws->frames_received();

    for (;;) {
        // 1. Commands.
        while (auto command = commands.try_recv()) {
            // A return inside the visitor leaves just the lambda, so its results are carried out
            // in these variables and acted on after the visit.
            StepResult end;
            bool stop = false;
            bool network_changed_early = false;
            std::visit(overloaded{
                           [&](Command::SendKeys&) { end = send_keys(c, shared); },
                           [&](Command::Send& send) {
                               // While signalling is down the message is dropped, not queued.
                               if (c.ws) end = send_msg(*c.ws, send.msg);
                           },
                           [&](Command::NetworkChanged&) {
                               // Before the media is up there is no working path to move, so the
                               // session ends with its own result, NetworkChanged, instead of
                               // Lost.
                               if (!c.media_connected) {
                                   network_changed_early = true;
                                   return;
                               }
                               const auto ip = c.ws ? local_ip_of(c.ws->fd()) : std::nullopt;
                               auto still = c.paths->refresh(poller, c.rtc, ip, shared.now());
                               if (auto* error = std::get_if<std::string>(&still)) {
                                   end = *error;
                               } else if (!std::get<bool>(still)) {
                                   // False from refresh counts as a loss of signalling, which may
                                   // start a rejoin and leave the audio running.
                                   end = signaling_lost(c, shared, poller, "network changed");
                               }
                           },
                           [&](Command::BreakAudioPath&) {
                               shared.log("testing: breaking the audio path");
                               c.paths->break_active();
                           },
                           [&](Command::DropSignaling&) {
                               end =
                                   signaling_lost(c, shared, poller, "testing: dropped signaling");
                           },
                           [&](Command::Stop&) { stop = true; },
                       },
                       command->value);
            if (stop) return SessionEnd{SessionEnd::Stopped{}};
            if (network_changed_early) return SessionEnd{SessionEnd::NetworkChanged{}};
            if (end) return lost(*end);
        }

        // 2. Rejoin.
        if (c.rejoin) {
            // Runs before the signalling step, so a socket taken over here is read in the same
            // pass.
            if (auto end = take_rejoin(c, shared, poller)) return lost(*end);
        }

        // 3. Signalling.
        if (c.ws) {
            ReadOutcome read = read_signaling(c, shared, poller);
            if (read.end) return lost(*read.end);
            if (!read.lost && c.ws && shared.now() - c.last_heard > kServerSilence) {
                if (auto end = signaling_lost(c, shared, poller, "server stopped responding")) {
                    return lost(*end);
                }
            }
        }

        // 4. Media rebuild.
        if (c.restart_media && c.ws) {
            if (auto end = rebuild_media(c, shared, poller)) return lost(*end);
        }

        // 5. Timers.
        Instant now = shared.now();
        // A waiting station is not held to the limits on lost or quiet audio.
        if (!c.waiting) {
            if (c.ice_down_since && now - *c.ice_down_since > kIceDownLimit) {
                return lost("audio connection lost");
            }
            if (auto bad = c.paths->bad_for(now); bad && *bad > kPathBadLimit) {
                return lost("audio path went quiet");
            }
        }
        if (auto end = media_setup_overdue(c, now)) return lost(*end);
        if (c.ws && now - c.last_ping >= kPingInterval) {
            c.last_ping = now;
            const auto t = duration_cast<microseconds>(now - c.clock_origin).count();
            if (auto end = send_msg(*c.ws, proto::ClientMsg::Ping{static_cast<std::uint64_t>(t)})) {
                return lost(*end);
            }
        }
        if (!c.waiting && now - c.last_report >= kReportInterval) {
            // Moves on even without signalling, so reports missed during an outage are skipped and
            // do not pile up.
            c.last_report = now;
            proto::ClientMsg::Report report;
            report.rtt_ms = shared.rtt_ms.load();
            // Frames of 10 ms each: 3 frames are reported as 30 ms.
            report.jitter_ms =
                static_cast<float>(shared.jitter_frames.load(std::memory_order_relaxed)) * 10.0f;
            report.route = shared.route.get();
            if (c.ws) {
                if (auto end = send_msg(*c.ws, report)) return lost(*end);
            }
        }

        // 6. The station's own audio.
        if (auto end = send_audio(c, shared, io.mic, frame, processed, now)) return lost(*end);
        if (io.frames) io.frames->listen(c.capturing);

        // 7. and 8. The paths.
        if (auto end = c.paths->input(datagram, c.rtc, shared.now())) return lost(*end);
        auto tick = c.paths->tick(c.rtc, poller, c.media_connected, shared.now());
        if (auto* error = std::get_if<std::string>(&tick)) return lost(*error);
        if (auto* moved = std::get_if<paths::Paths::Moved>(&tick)) {
            shared.log(moved->log_line);
            shared.network.set(c.paths->active_network());
        }

        // 9. The WebRTC session.
        std::optional<Instant> rtc_wake;
        if (auto end = drive_rtc(c, shared, io, ever_connected, rtc_wake)) return lost(*end);

        // 10. Wait until the next thing is due.
        now = shared.now();
        // Upper limit of the sleep. A rejoin's result is fetched by polling its channel, hence the
        // shorter 50 ms while one is running.
        nanoseconds wait = c.rejoin ? nanoseconds(kIdleWait) : nanoseconds(seconds(1));
        // Can only shorten the wait; a deadline already past counts as zero.
        auto bound = [&](nanoseconds d) { wait = std::min(wait, std::max(d, nanoseconds(0))); };
        if (rtc_wake) bound(*rtc_wake - now);
        if (c.capturing) {
            const std::size_t waiting = io.mic.size();
            if (waiting >= audio::kFrame) {
                bound(nanoseconds(0));
            } else if (io.frames) {
                // The audio core wakes the thread when the frame is complete; this only bounds
                // the wait should a wake-up be missed.
                bound(kFrameWakeMissed);
            } else {
                // The time the missing samples take to arrive: 240 at 48 kHz are 5 ms.
                bound(nanoseconds((audio::kFrame - waiting) * 1'000'000'000ull / audio::kRate));
            }
        } else {
            bound(kIdleWait);
        }
        if (c.ws) bound(kPingInterval - (now - c.last_ping));
        if (auto due = c.paths->next_probe_due()) {
            bound(*due - now);
        } else {
            bound(kIdleWait);
        }
        // The cast cuts off fractions of a microsecond, and the floor turns a zero wait into 500
        // microseconds.
        const auto wait_us = std::max(duration_cast<microseconds>(wait), kShortestWait);
        if (auto error = poller.wait_for(wait_us)) return lost("poll: " + *error);
    }
}

}  // namespace engine::net
