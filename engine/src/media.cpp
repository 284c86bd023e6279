// The station's media: the WebRTC session with its paths and offer, and the
// audio it sends through the voice gate.

#include <fmt/format.h>

#include <cmath>

#include "connection.hpp"
#include "engine/audio.hpp"

namespace engine::net {
namespace {

rtc::SocketAddr to_rtc(const PeerAddress& a) {
    return rtc::SocketAddr::v4(a.ip, a.port);
}

constexpr std::size_t kFrame = audio::kFrame;
constexpr std::size_t kMaxEncoded = 400;
// A frame that waited this long to be sent is left out: the crew would hear it that much late and
// keep the delay. Shorter waits, a busy machine's, are sent as they are.
constexpr auto kStaleFrame = std::chrono::milliseconds(50);

}  // namespace

OrError<Media> setup_media(ws::Client& ws, const PeerAddress& server,
                           std::shared_ptr<std::atomic<bool>> block_direct,
                           std::uint32_t test_paths, Poller& poller, Instant now) {
    rtc::SessionConfig config;  // Opus alone, every packet delivered at once
    config.max_ice_retransmit_interval = std::chrono::milliseconds(1000);
    auto created = rtc::Session::create(config, now);
    if (!created) return created.error().text;
    rtc::Session session = std::move(created).value();

    auto path_set =
        std::make_unique<paths::Paths>(to_rtc(server), test_paths, std::move(block_direct));
    if (auto error = path_set->open(session, poller, now)) {
        path_set->close(poller);
        return *error;
    }
    auto fail = [&](std::string text) -> OrError<Media> {
        path_set->close(poller);
        return text;
    };
    auto send_mid = session.add_send_section("station");
    if (!send_mid) return fail(send_mid.error().text);
    std::vector<rtc::Mid> slot_mids;
    for (std::size_t k = 0; k < kSlots; ++k) {
        auto mid = session.add_recv_section();
        if (!mid) return fail(mid.error().text);
        slot_mids.push_back(std::move(mid).value());
    }
    auto offer = session.create_offer();
    if (!offer) return fail("no SDP changes");
    if (auto error =
            send_msg(ws, proto::ClientMsg::Offer{offer.value().sdp, send_mid.value(), slot_mids})) {
        return fail(*error);
    }
    return Media{std::move(session), std::move(path_set), offer.value().pending,
                 std::move(send_mid).value(), std::move(slot_mids)};
}

namespace {

void send_audio_frame(Connection& c, std::span<const std::uint8_t> packet, std::uint64_t media_time,
                      Instant now) {
    // A section without a writer, or a refused write, drops the frame silently.
    (void)c.rtc.write_audio(c.send_mid, media_time, packet, now);
}

// Encodes one frame and writes it; an error text when the encoder fails.
StepResult encode_and_send(Connection& c, std::span<const float> frame, std::uint64_t media_time,
                           Instant now) {
    std::array<std::uint8_t, kMaxEncoded> packet{};
    const opus_int32 n = opus_encode_float(c.encoder.get(), frame.data(), static_cast<int>(kFrame),
                                           packet.data(), static_cast<opus_int32>(packet.size()));
    if (n < 0) return std::string("opus encode: ") + opus_strerror(n);
    send_audio_frame(c, std::span(packet.data(), static_cast<std::size_t>(n)), media_time, now);
    return std::nullopt;
}

// Leaves out the frames that waited too long in the ring: this thread, or the whole application,
// was held up while they waited. The sample clock moves on over them, as over any gap.
void leave_out_stale(Connection& c, shared::Shared& shared, RingConsumer<float>& mic,
                     Instant now) {
    const std::size_t stale =
        shared.mic_frames.waited(mic.taken(), mic.size() / kFrame, kFrame, now, kStaleFrame);
    if (stale == 0) return;
    mic.skip(stale * kFrame);
    c.sample_clock += stale * kFrame;
    shared.log(fmt::format("left out {} ms of microphone that waited too long to be sent",
                           stale * kFrame * 1000 / audio::kRate));
}

// Undoes what the voice gate released: the keys go out again without talk.
StepResult withdraw_release(Connection& c, shared::Shared& shared) {
    if (!c.vox_open && !c.preroll_wait) return std::nullopt;
    c.vox_open = false;
    c.preroll_wait.reset();
    c.preroll.clear();
    shared.voice_open.store(false, std::memory_order_relaxed);
    return send_keys(c, shared);
}

}  // namespace

StepResult send_audio(Connection& c, shared::Shared& shared, RingConsumer<float>& mic,
                      std::span<float> frame, std::span<float> processed, Instant now) {
    const bool latency_test = shared.latency_test.load(std::memory_order_relaxed);
    const bool talk_keys = !shared.keys.lock()->talk.empty();
    const bool voice_mode = c.media_connected && !latency_test &&
                            shared.voice_activated.load(std::memory_order_relaxed) && !c.feed &&
                            talk_keys;
    bool capturing = voice_mode;
    bool may_send = false;
    if (!voice_mode) {
        if (auto error = withdraw_release(c, shared)) return error;
        c.vox = vox::Vox{};
        c.preroll.clear();
        may_send = c.feed || shared.mic_live.load(std::memory_order_relaxed) || latency_test;
        capturing = c.media_connected && may_send;
    }

    // Samples that reached the ring while nothing was captured are never sent.
    if (!capturing || !c.capturing) {
        const std::size_t whole = mic.size() / kFrame * kFrame;
        mic.skip(whole);
        c.sample_clock += whole;
    }
    c.capturing = capturing;
    if (!capturing) return std::nullopt;
    leave_out_stale(c, shared, mic, now);

    const bool noise_cancel =
        shared.noise_cancel.load(std::memory_order_relaxed) && !c.feed && !latency_test;
    const float sensitivity = shared.voice_sensitivity.load();
    while (mic.size() >= kFrame) {
        mic.pop(frame.first(kFrame));
        std::copy(frame.begin(), frame.begin() + kFrame, processed.begin());
        float probability = 0.0f;
        if (voice_mode || noise_cancel) {
            probability = c.denoiser->process(processed.first(kFrame), true);
        }
        const std::span<const float> to_send = noise_cancel
                                                   ? std::span<const float>(processed.first(kFrame))
                                                   : std::span<const float>(frame.first(kFrame));

        if (!voice_mode) {
            if (may_send) {
                if (auto error = encode_and_send(c, to_send, c.sample_clock, now)) return error;
            }
        } else {
            c.preroll.push(to_send);
            const bool open = c.vox.update(frame.first(kFrame), probability, sensitivity);
            if (open) {
                shared.voice_open.store(true, std::memory_order_relaxed);
                if (!c.vox_open && !c.preroll_wait) {
                    c.vox_open = true;
                    if (auto error = send_keys(c, shared)) return error;
                    c.preroll_wait = 2;
                }
                if (c.preroll_wait) {
                    if (*c.preroll_wait == 0) {
                        // The held frames go out oldest first; the newest is this frame.
                        const std::size_t n = c.preroll.count();
                        for (std::size_t k = 0; k < n; ++k) {
                            const std::uint64_t behind = (n - 1 - k) * kFrame;
                            const std::uint64_t media_time =
                                c.sample_clock >= behind ? c.sample_clock - behind : 0;
                            if (auto error =
                                    encode_and_send(c, c.preroll.held(k), media_time, now)) {
                                return error;
                            }
                        }
                        c.preroll.clear();
                        c.preroll_wait.reset();
                    } else {
                        --*c.preroll_wait;
                    }
                } else if (c.vox_open) {
                    c.preroll.clear();
                    if (auto error = encode_and_send(c, to_send, c.sample_clock, now)) return error;
                }
            } else {
                shared.voice_open.store(false, std::memory_order_relaxed);
                if (auto error = withdraw_release(c, shared)) return error;
            }
        }
        c.sample_clock += kFrame;
    }
    return std::nullopt;
}

}  // namespace engine::net
