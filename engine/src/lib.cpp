/*
 * Runs one station: it starts and stops the network thread, turns user actions into shared state
 * and protocol messages, and passes audio blocks to the audio core. Rings made in the constructor
 * join the audio core to the network side, whose ends exist once: start moves them into the thread
 * and disconnect takes them back. Settings go into shared_, and what the server must hear is
 * queued as a command, after which the poller is woken. Where locks nest, shared_->calls and keys_
 * are taken before net_.
 */
#include "engine/engine.hpp"

#include <pthread.h>

#include <algorithm>

#include "engine/tones.hpp"
#include "rtc/session.hpp"

namespace engine {
namespace {

bool is_blank(std::string_view s) {
    // An empty view counts as blank, because all_of holds for an empty range.
    return std::all_of(s.begin(), s.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

// Decodes the scalar value starting at s[i]; returns its byte length (1 on bad bytes).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 0x6, so 2 bytes. Continuation
    // bytes and other values that cannot lead count as one byte.
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 1;
    // A sequence cut off by the end of the text counts as a single byte, which keeps the loops
    // below inside the view.
    if (i + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k) {
        // Setting len to 1 also ends the loop, since k is then no longer below it.
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) len = 1;
    }
    // The mask keeps the value bits of the lead byte. For C3 A9 it is 0x1F, leaving 3, and the
    // loop makes (3 << 6) | 0x29 = 0xE9.
    cp = len == 1 ? b : (b & (0x7F >> len));
    for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    return len;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

proto::Target to_proto(const SignalTarget& t) {
    if (const auto* s = std::get_if<SignalTarget::Station>(&t.value)) {
        return proto::Target::station(s->id);
    }
    return proto::Target::party(std::get<SignalTarget::Party>(t.value).id);
}

}  // namespace

// Counts scalar values rather than bytes, so the cut does not fall inside a well-formed character.
std::string trim_and_cut(std::string_view text, std::size_t max_chars) {
    // Split into scalar values once; trim the white ones at the ends.
    std::vector<std::pair<std::size_t, std::size_t>> chars;  // offset, length
    std::vector<bool> white;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decode_at(text, i, cp);
        chars.emplace_back(i, len);
        white.push_back(is_white_space(cp));
        i += len;
    }
    std::size_t first = 0, last = chars.size();
    while (first < last && white[first]) ++first;
    while (last > first && white[last - 1]) --last;
    // The limit applies after the leading white is gone, so two spaces and "héllo" with a limit of
    // 3 give "hél", which is 4 bytes.
    last = std::min(last, first + max_chars);
    // Without this, chars[last - 1] would be out of range for empty or all-white text.
    if (first == last) return {};
    const std::size_t begin = chars[first].first;
    const std::size_t end = chars[last - 1].first + chars[last - 1].second;
    return std::string(text.substr(begin, end - begin));
}

std::shared_ptr<Engine> Engine::create(EngineOptions options) {
    return std::make_shared<Engine>(std::move(options));
}

// shared_ is built from options_.clock, since the parameter has been moved from by then. options_
// therefore has to be declared before shared_ in the class.
Engine::Engine(EngineOptions options)
    : options_(std::move(options)), shared_(std::make_shared<shared::Shared>(options_.clock)) {
    // Microphone samples flow from the audio core to the network, packets flow the other way, and
    // announcements go from this class to the audio core.
    auto [mic_tx, mic_rx] = make_ring<float>(audio::kMicRing);
    auto [packet_tx, packet_rx] = make_ring<jitter::RxPacket>(audio::kPacketRing);
    auto [ann_tx, ann_rx] = make_ring<float>(audio::kAnnouncementRing);
    auto frames = FrameWake::create();
    audio_ = std::make_unique<audio::AudioCore>(shared_, std::move(mic_tx), std::move(packet_rx),
                                                std::move(ann_rx), frames);
    // While net_io_ holds a value, no network thread has the ring ends.
    net_io_.set(net::NetIo{std::move(mic_rx), std::move(packet_tx), std::move(frames)});
    announcements_.set(std::move(ann_tx));
    handle_ = audio::register_core(audio_.get());
    // Here rather than at the first handshake, where loading the SRTP library's crypto
    // provider would hold up the network thread while the peer waits for our last flight.
    if (auto ready = rtc::initialize(); !ready) shared_->log(ready.error().text);
}

Engine::~Engine() {
    // The network thread is joined first, and the core is withdrawn before audio_ is destroyed
    // with the other members.
    disconnect();
    audio::withdraw_core(handle_);
}

void Engine::connect(std::string server, std::string name, std::string role,
                     std::optional<std::string> token, std::optional<std::string> guest_id) {
    shared_->token->set(std::move(token));
    net::ConnectParams p;
    p.server = std::move(server);
    p.name = std::move(name);
    p.role = std::move(role);
    p.guest_id = std::move(guest_id);
    // The cell is shared rather than copied, so a later set_token reaches the parameters of a
    // running connection.
    p.token = shared_->token;
    p.feed = false;
    start(std::move(p));
}

void Engine::connect_feed(std::string server, std::string name) {
    net::ConnectParams p;
    p.server = std::move(server);
    p.name = std::move(name);
    p.role = "feed";
    // A feed gets a cell of its own, so the station's token is not passed on and set_token does
    // not touch it.
    p.token = std::make_shared<shared::TokenCell>();
    p.feed = true;
    start(std::move(p));
}

void Engine::start(net::ConnectParams params) {
    // Has to come first: it joins the old thread and puts the ring ends back into net_io_, which
    // are taken out again below.
    disconnect();
    // A gated station's new start waits for a word given after it.
    gate_->renew();
    params.gate = gate_;
    params.test_paths = shared_->test_paths.load(std::memory_order_relaxed);
    if (!params.feed) {
        auto relay = shared_->relay.get();
        // A blank relay address counts as none.
        params.relay = relay && !is_blank(*relay) ? relay : std::nullopt;
    } else {
        params.relay.reset();
    }
    params.block_direct = shared_->block_direct;
    // A feed sends from the start, while a station's microphone stays off until its keys or modes
    // turn it on.
    shared_->mic_live.store(params.feed, std::memory_order_relaxed);
    shared_->role.set(params.role);
    shared_->admission.set(shared::Admission{});

    std::optional<net::NetIo> io;
    // The swap leaves net_io_ empty, so a second start cannot get the same ends. The lock is
    // released at the end of the statement.
    io.swap(*net_io_.lock());
    // Empty when the last thread ended without handing the ends back, as after an exception. No
    // thread is started then.
    if (!io) return;

    auto poller = options_.make_poller();
    if (!poller) {
        // Put back so that a later connect can try again.
        net_io_.set(std::move(io));
        shared_->set_status(
            ConnectionStatus::Failed{"can't start networking: " + poller.error(), std::nullopt});
        return;
    }
    auto [tx, rx] = net::make_channel();
    // Shared by the thread and its handle. The thread writes it before it ends and disconnect
    // reads it after the join, so it needs no lock.
    auto result = std::make_shared<std::optional<net::NetIo>>();
    std::shared_ptr<net::Poller> p = std::move(poller).value();
    std::thread thread;
    try {
        // The lambda is mutable because it moves its captures on into the body. It holds shared_
        // by shared pointer, not through this.
        thread = std::thread([body = options_.net_body, params = std::move(params),
                              shared = shared_, io = std::move(*io), rx = std::move(rx), p,
                              result]() mutable {
            pthread_setname_np(pthread_self(), "intercom-net");
            // An exception leaving the thread's function would end the whole process.
            try {
                *result = body(std::move(params), shared, std::move(io), std::move(rx), p);
            } catch (const std::exception& e) {
                // The station must not look idle while nothing will ever connect it again.
                shared::report_fault(std::string("network thread ended by a fault: ") + e.what());
                shared->set_status(ConnectionStatus::Failed{
                    std::string("network thread stopped: ") + e.what(), std::nullopt});
            } catch (...) {
                shared::report_fault("network thread ended by a fault");
                shared->set_status(
                    ConnectionStatus::Failed{"network thread stopped", std::nullopt});
            }
        });
    } catch (const std::system_error&) {
        throw std::runtime_error("spawn network thread");
    }
    // From here on commands reach the thread; before this, send_command finds no handle and drops
    // them.
    net_.set(NetHandle{std::move(tx), std::move(thread), std::move(result), std::move(p)});
}

void Engine::disconnect() {
    std::optional<NetHandle> handle;
    // Takes the handle out under the lock and joins without it. Other calls find net_ empty
    // meanwhile and return, and a second disconnect has nothing to do.
    handle.swap(*net_.lock());
    if (!handle) return;
    // Queued before the wake, so the thread finds the command when it looks.
    handle->commands.send(net::Command{net::Command::Stop{}});
    (void)handle->poller->wake();
    handle->thread.join();
    // After a fault the result is empty, and net_io_ stays empty too.
    if (*handle->result) net_io_.set(std::move(*handle->result));
    // The lock taken in the condition is released before set_status runs.
    if (!shared_->status.lock()->is<ConnectionStatus::Idle>()) {
        shared_->set_status(ConnectionStatus::Idle{});
    }
}

void Engine::hold_joins() {
    gate_->hold();
}

std::uint64_t Engine::joins_held() const {
    return gate_->held();
}

void Engine::allow_joins(std::uint64_t hold) {
    // If the gate does not accept this hold number, there is nothing to wake the thread for.
    if (!gate_->allow(hold)) return;
    auto net = net_.lock();
    // The network thread may be waiting in its poller, so it is woken to look at the gate again.
    if (*net) (void)(*net)->poller->wake();
}

// Without a connection the command is dropped silently. The lock is held over both the send and
// the wake, so disconnect cannot take the handle away between them.
void Engine::send_command(net::Command command) {
    auto net = net_.lock();
    if (!*net) return;
    (*net)->commands.send(std::move(command));
    (void)(*net)->poller->wake();
}

void Engine::send(proto::ClientMsg msg) {
    send_command(net::Command{net::Command::Send{std::move(msg)}});
}

void Engine::publish_keys(const shared::Keys& keys) {
    // SendKeys carries no keys itself, so they have to be stored before it is queued.
    shared_->keys.set(keys);
    send_command(net::Command{net::Command::SendKeys{}});
}

void Engine::remove_incoming(std::uint64_t id) {
    shared_->calls.lock()->remove_incoming(id);
    // Asks for announcements as a whole to be flushed, not just those for this id.
    shared_->flush_announcements.store(true, std::memory_order_relaxed);
}

void Engine::remove_request(std::uint64_t id) {
    shared_->admission.lock()->remove_request(id);
}

void Engine::announce(AnnouncementTone tone, std::vector<float> speech) {
    // The fade is applied before the tone is put in front, so the tone is left as it is. Empty
    // speech gives the tone alone, and other tone values give speech alone.
    tones::fade(speech);
    std::vector<float> samples;
    if (tone == AnnouncementTone::Ping) samples = tones::ping_tone();
    if (tone == AnnouncementTone::Call) samples = tones::call_tone();
    samples.insert(samples.end(), speech.begin(), speech.end());
    // What does not fit into the ring is dropped.
    announcements_.lock()->push(samples);
}

void Engine::answer_call(std::uint64_t id) {
    // The entry goes before the server answers, and also when there is no connection to send on.
    remove_incoming(id);
    send(proto::ClientMsg::AnswerCall{id});
}

void Engine::decline_call(std::uint64_t id) {
    remove_incoming(id);
    send(proto::ClientMsg::DeclineCall{id});
}

// Settled locally: nothing is sent to the server.
void Engine::dismiss_ping(std::uint64_t id) {
    remove_incoming(id);
}

void Engine::approve_request(std::uint64_t id, std::string role) {
    remove_request(id);
    send(proto::ClientMsg::Approve{id, std::move(role)});
}

void Engine::decline_request(std::uint64_t id) {
    remove_request(id);
    send(proto::ClientMsg::DeclineRequest{id});
}

void Engine::call(SignalTarget target, std::string to_name) {
    // There is one outgoing entry, so a call still live is cancelled before the new one replaces
    // it.
    cancel_call();
    {
        auto calls = shared_->calls.lock();
        calls->outgoing =
            shared::OutgoingEntry{std::move(to_name), {shared::CallPhase::Placing{}}, Instant{}};
    }
    send(proto::ClientMsg::Signal{proto::SignalKind::Call, to_proto(target)});
}

void Engine::cancel_call() {
    auto calls = shared_->calls.lock();
    // A call that has already ended keeps its phase and its time.
    if (!calls->outgoing || !calls->outgoing->phase.live()) return;
    // A ringing call has an id to cancel by. One still being placed has none yet, so it is just
    // marked as cancelled here.
    if (const auto* r = std::get_if<shared::CallPhase::Ringing>(&calls->outgoing->phase.value)) {
        send(proto::ClientMsg::CancelCall{r->call});  // the calls area is taken before net
    }
    calls->outgoing->phase.value = shared::CallPhase::Cancelled{};
    calls->outgoing->since = shared_->now();
}

void Engine::clear_messages() {
    shared_->calls.lock()->messages.clear();
}

void Engine::dismiss_cue(std::uint64_t id) {
    shared_->calls.lock()->remove_cue(id);
}

// Sends the request and leaves the local state as it is.
void Engine::hang_up(std::string party) {
    send(proto::ClientMsg::HangUp{std::move(party)});
}

void Engine::move_station(std::uint32_t id, std::string role) {
    send(proto::ClientMsg::Move{id, std::move(role)});
}

void Engine::network_changed() {
    send_command(net::Command{net::Command::NetworkChanged{}});
}

void Engine::ping(SignalTarget target) {
    send(proto::ClientMsg::Signal{proto::SignalKind::Ping, to_proto(target)});
}

void Engine::remove_station(std::uint32_t id) {
    send(proto::ClientMsg::Remove{id});
}

void Engine::send_cue(std::string party, CueKind cue) {
    // The cast goes by number, so CueKind and proto::Cue have to keep the same values in the same
    // order.
    send(proto::ClientMsg::Cue{std::move(party), static_cast<proto::Cue>(cue)});
}

void Engine::send_text(SignalTarget target, std::string to_name, std::string text) {
    std::string cut = trim_and_cut(text, 500);
    // Text of nothing but white space is neither listed nor sent.
    if (cut.empty()) return;
    shared::TextEvent event;
    {
        auto roster = shared_->roster.lock();
        // The sender's details come from our own roster entry. Before a station id is known, or if
        // it is not in the list, they keep their defaults.
        if (roster->station_id) {
            for (const auto& s : roster->stations) {
                if (s.id == *roster->station_id) {
                    event.from = s.id;
                    event.from_name = s.name;
                    event.from_role = s.role;
                    break;
                }
            }
        }
    }
    event.mine = true;
    // A target is a party or a station, so one of party and peer is set and the other stays empty.
    if (const auto* p = std::get_if<SignalTarget::Party>(&target.value)) event.party = p->id;
    if (const auto* s = std::get_if<SignalTarget::Station>(&target.value)) event.peer = s->id;
    event.to_name = std::move(to_name);
    // Copied, because the same text is moved into the protocol message below.
    event.text = cut;
    event.undelivered = false;
    event.at = shared_->now();
    // Listed before it is sent, so the message shows even with no connection. The lock ends with
    // this statement, before net_ is taken.
    shared_->calls.lock()->push_message(std::move(event));
    send(proto::ClientMsg::Text{to_proto(target), std::move(cut)});
}

void Engine::set_announcement_level(float level) {
    shared_->announcement_level.store(non_negative(level));
}

void Engine::set_camera(std::optional<std::uint16_t> number) {
    // Stored as well as sent: without a connection the message is dropped, but the number stays in
    // shared_.
    shared_->camera.set(number);
    send(proto::ClientMsg::Camera{number});
}

void Engine::set_ducking(float amount) {
    shared_->ducking.store(clamp_or_low(amount, 0.0f, 1.0f));
}

void Engine::set_keys(std::vector<std::string> talk, std::vector<std::string> listen) {
    // Held until the keys are published, so two callers cannot store in one order and publish in
    // the other.
    auto keys = keys_.lock();
    keys->talk = std::move(talk);
    keys->listen = std::move(listen);
    // During the test the new keys are remembered but not published; set_latency_test publishes
    // them when it ends.
    if (shared_->latency_test.load(std::memory_order_relaxed)) return;
    // Under voice activation the talk keys do not decide mic_live, so it is left alone.
    if (!shared_->voice_activated.load(std::memory_order_relaxed)) {
        shared_->mic_live.store(!keys->talk.empty(), std::memory_order_relaxed);
    }
    publish_keys(*keys);
}

void Engine::set_voice_activated(bool enabled) {
    shared_->voice_activated.store(enabled, std::memory_order_relaxed);
    if (!enabled) shared_->voice_open.store(false, std::memory_order_relaxed);
    auto keys = keys_.lock();
    if (shared_->latency_test.load(std::memory_order_relaxed)) return;
    // Turning voice activation on clears mic_live whatever the keys are; turning it off goes back
    // to whether a talk key is held.
    shared_->mic_live.store(!enabled && !keys->talk.empty(), std::memory_order_relaxed);
    publish_keys(*keys);
}

void Engine::set_latency_test(bool enabled) {
    // Stored before keys_ is locked. A set_keys already inside the lock may still publish, but the
    // echo keys then follow it; one that locks later sees the flag and stays quiet.
    shared_->latency_test.store(enabled, std::memory_order_relaxed);
    auto keys = keys_.lock();
    if (enabled) {
        shared_->mic_live.store(false, std::memory_order_relaxed);
        // These replace the published keys but not keys_, so the user's own are there to return
        // to.
        publish_keys(shared::Keys{{"echo"}, {"echo"}});
    } else {
        shared_->mic_live.store(
            !shared_->voice_activated.load(std::memory_order_relaxed) && !keys->talk.empty(),
            std::memory_order_relaxed);
        publish_keys(*keys);
    }
}

void Engine::set_master_level(float level) {
    shared_->master_level.store(non_negative(level));
}

void Engine::set_mic_gain(float gain) {
    shared_->mic_gain.store(non_negative(gain));
}

void Engine::set_noise_cancel(bool enabled) {
    shared_->noise_cancel.store(enabled, std::memory_order_relaxed);
}

void Engine::set_party_ear(std::string party, Ear ear) {
    // The lock on mix ends with this statement, before update_mix runs.
    shared_->mix.lock()->party_ears[std::move(party)] = ear;
    shared_->update_mix();
}

void Engine::set_party_level(std::string party, float level) {
    shared_->mix.lock()->party_levels[std::move(party)] = non_negative(level);
    shared_->update_mix();
}

void Engine::set_relay(std::optional<std::string> url) {
    // start copies the relay into the connection parameters, so a change gets into them at the
    // next connect.
    shared_->relay.set(std::move(url));
}

void Engine::set_route(std::string route) {
    shared_->route.set(std::move(route));
}

void Engine::set_sidetone(float level) {
    shared_->sidetone.store(clamp_or_low(level, 0.0f, 2.0f));
}

void Engine::set_station_level(std::uint32_t station, float level) {
    shared_->mix.lock()->station_levels[station] = non_negative(level);
    shared_->update_mix();
}

void Engine::set_token(std::optional<std::string> token) {
    shared_->token->set(std::move(token));
}

void Engine::set_voice_sensitivity(float sensitivity) {
    shared_->voice_sensitivity.store(clamp_or_low(sensitivity, 0.0f, 1.0f));
}

void Engine::stop_announcements() {
    shared_->flush_announcements.store(true, std::memory_order_relaxed);
}

void Engine::block_direct(bool on) {
    // The parameters hold this same flag by pointer, so a running connection shares the change.
    shared_->block_direct->store(on);
}

void Engine::set_test_paths(std::uint32_t count) {
    // Unlike block_direct, the count is copied by start, so the parameters get it at the next
    // connect.
    shared_->test_paths.store(count, std::memory_order_relaxed);
}

void Engine::drop_signaling() {
    send_command(net::Command{net::Command::DropSignaling{}});
}

void Engine::break_audio_path() {
    send_command(net::Command{net::Command::BreakAudioPath{}});
}

// Takes none of this class's locks, so the audio caller is not held up here by a connect or a
// disconnect. The core lives as long as the engine, whether or not there is a connection.
void Engine::process_audio(std::span<const float> input, std::span<float> output) {
    audio_->process(input, output);
}

void Engine::process_audio_stereo(std::span<const float> input, std::span<float> left,
                                  std::span<float> right) {
    audio_->process_stereo(input, left, right);
}

}  // namespace engine
