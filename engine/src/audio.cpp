/*
 * Turns incoming voice packets into mixed output and device input into microphone samples, once
 * per audio device call. The call enters through a handle, which finds the core and keeps a second
 * caller out, and then runs in passes: each pass captures input, moves queued packets into the
 * talkers' jitter buffers and mixes 10 ms frames until the output rings hold enough for that pass.
 * The rings let the device ask for a different number of samples than a frame holds. Settings,
 * meters and counters are exchanged with the rest of the engine through relaxed atomics in the
 * shared state, while samples and packets travel through single-producer, single-consumer rings.
 */
#include "engine/audio.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>

namespace engine::audio {

Talker::Talker() {
    int err = OPUS_OK;
    decoder_ = opus_decoder_create(static_cast<opus_int32>(kRate), 1, &err);
    if (err != OPUS_OK || decoder_ == nullptr) {
        throw std::runtime_error(std::string("opus decoder: ") + opus_strerror(err));
    }
}

Talker::~Talker() {
    opus_decoder_destroy(decoder_);
}

// Returns one frame of 480 samples inside decoded_, or null when the jitter buffer has nothing to
// play. The pointer holds only until the next decode overwrites that buffer. A packet longer than
// one frame is decoded once and handed out over several calls: a 20 ms packet gives 960 samples,
// the first 480 now and the other 480 from the branch above the pop on the next call.
const float* Talker::frame() {
    if (remaining_ > 0) {
        --remaining_;
        return decoded_.data() + kFrame * served_++;
    }
    const auto pop = jitter.pop();
    int got = 0;
    switch (pop.kind) {
        case jitter::JitterBuffer::Kind::Nothing:
            return nullptr;
        case jitter::JitterBuffer::Kind::Packet: {
            auto p = pop.packet->payload();
            got = opus_decode_float(decoder_, p.data(), static_cast<opus_int32>(p.size()),
                                    decoded_.data(), static_cast<int>(decoded_.size()), 0);
            break;
        }
        case jitter::JitterBuffer::Kind::Recovery: {
            auto p = pop.packet->payload();
            // The last argument asks Opus for the redundant copy of the audio just before this
            // packet, so the size must be the length of the gap, one frame, and not the room in
            // the buffer.
            got = opus_decode_float(decoder_, p.data(), static_cast<opus_int32>(p.size()),
                                    decoded_.data(), static_cast<int>(kFrame), 1);
            break;
        }
        case jitter::JitterBuffer::Kind::Conceal:
            // Null data makes the decoder extrapolate from its own state, which also keeps that
            // state in step for the next real packet.
            got = opus_decode_float(decoder_, nullptr, 0, decoded_.data(), static_cast<int>(kFrame),
                                    0);
            break;
    }
    // A decoding error is negative and counts as zero samples, so a damaged packet yields one
    // frame of silence instead of old buffer contents.
    const std::size_t valid = got < 0 ? 0 : std::min(static_cast<std::size_t>(got), decoded_.size());
    // Every Opus duration of 10 ms or more is a whole number of frames; a shorter packet
    // fills one frame and the rest stays silent.
    const std::size_t frames = std::max<std::size_t>(1, (valid + kFrame - 1) / kFrame);
    // Clears the tail up to the frame boundary, since decoded_ still holds audio from earlier
    // packets. With 240 samples decoded, frames is 1 and samples 240 to 479 become zero.
    std::fill(decoded_.begin() + static_cast<std::ptrdiff_t>(valid),
              decoded_.begin() + static_cast<std::ptrdiff_t>(frames * kFrame), 0.0f);
    if (frames > 1) {
        // The rest of the packet is audio already received: play it rather than conceal.
        jitter.covered(frames - 1);
        served_ = 1;
        remaining_ = frames - 1;
    }
    return decoded_.data();
}

// Prepares the slot for another stream. The undelivered frames go too, or the end of the previous
// talker's last packet would be heard first, and the decoder forgets its history so that it does
// not shape the new voice.
void Talker::reset() {
    served_ = 0;
    remaining_ = 0;
    jitter.reset();
    opus_decoder_ctl(decoder_, OPUS_RESET_STATE);
}

AudioCore::AudioCore(std::shared_ptr<shared::Shared> shared, RingProducer<float> mic,
                     RingConsumer<jitter::RxPacket> packets, RingConsumer<float> announcements,
                     std::shared_ptr<FrameWake> frames)
    : shared_(std::move(shared)),
      mic_(std::move(mic)),
      frames_(std::move(frames)),
      packets_(std::move(packets)),
      announcements_(std::move(announcements)) {
    // The test tone is 1 kHz at half scale, computed here so that the audio path only has to copy
    // it.
    for (std::size_t c = 0; c < tone_.size(); ++c) {
        tone_[c] = static_cast<float>(
            0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(c) / kRate));
    }
}

namespace {

Instant after_samples(Instant t, std::size_t samples) {
    return t + std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double>(static_cast<double>(samples) / kRate));
}

}  // namespace

// Sends n samples to the microphone ring in blocks of at most the size of capture_, taken from the
// input or, during a latency test, from a tone burst that restarts every kRate samples. Input
// shorter than n is filled up with silence, so the ring advances with the device even when no
// input arrives.
void AudioCore::capture(std::span<const float> input, std::size_t n, Instant now, bool test) {
    auto& sh = *shared_;
    const float gain = sh.mic_gain.load();
    float peak = 0.0f;
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        float s = 0.0f;
        if (test) {
            const std::uint64_t c = tone_counter_ % kRate;
            if (c == 0) tone_start_ = after_samples(now, n - i);
            ++tone_counter_;
            s = c < tone_.size() ? tone_[c] : 0.0f;
        } else {
            // Clamping follows the gain, so boosted speech is limited to full scale and a NaN from
            // the device becomes silence.
            s = clamp_sample((i < input.size() ? input[i] : 0.0f) * gain);
        }
        peak = std::max(peak, std::fabs(s));
        capture_[k++] = s;
        if (k == capture_.size()) {
            push_mic(k, now);
            k = 0;
        }
    }
    if (k > 0) push_mic(k, now);
    // The wake-up waits until every block is pushed, so one call notifies at most once however
    // many frames it completed.
    if (frame_done_) {
        frame_done_ = false;
        if (frames_) frames_->notify();
    }
    sh.mic_peak.raise_to(peak);
    // Outside a test the counter stays at zero, so the next test begins with a fresh burst and not
    // in the middle of a cycle.
    if (!test) {
        tone_counter_ = 0;
        tone_start_.reset();
    }
}

void AudioCore::push_mic(std::size_t k, Instant now) {
    // The network thread takes whole frames counted from the ring's first sample, so a frame is
    // complete when the samples pushed so far reach a multiple of 480. Its stamp goes first, so
    // the network thread never sees the frame without it.
    shared_->mic_frames.stamp(mic_.written(), k, kFrame, now);
    // Only samples the ring accepted are counted, which keeps frame_fill_ aligned with the ring's
    // own positions when it is full. For example, 400 held plus 128 accepted is 528: one frame is
    // complete and 48 samples count towards the next.
    frame_fill_ += mic_.push(std::span<const float>(capture_.data(), k));
    if (frame_fill_ >= kFrame) {
        frame_fill_ %= kFrame;
        frame_done_ = true;
    }
}

// Does one pass: capture, then packets, then slot changes, then mixing. The mixing comes last so
// that its frames already use everything that arrived before this pass.
void AudioCore::render(std::span<const float> input, std::size_t n, Instant now) {
    auto& sh = *shared_;
    const bool test = sh.latency_test.load(std::memory_order_relaxed);
    capture(input, n, now, test);

    for (;;) {
        const std::size_t got = packets_.pop(std::span(drained_));
        for (std::size_t i = 0; i < got; ++i) {
            // The slot number indexes talkers_, so a packet with one out of range is dropped.
            if (drained_[i].slot < kSlots) talkers_[drained_[i].slot].jitter.push(drained_[i]);
        }
        // A batch that is not full means the ring was empty at that moment; a full one may have
        // left more behind.
        if (got < drained_.size()) break;
    }

    for (std::size_t j = 0; j < kSlots; ++j) {
        const std::uint32_t gen = sh.slot_generation[j].load(std::memory_order_relaxed);
        // A changed generation means the slot has been given to another stream. Since this follows
        // the drain, packets just moved into the slot are covered by the reset as well.
        if (gen != talkers_[j].generation) {
            talkers_[j].generation = gen;
            talkers_[j].reset();
        }
    }

    // The exchange takes the request and clears it in one step, so each request is acted on once
    // and one made meanwhile is kept for the next pass.
    if (sh.flush_announcements.exchange(false, std::memory_order_relaxed)) {
        announcements_.skip(announcements_.size());
    }

    const float master = sh.master_level.load();
    const float announcement = sh.announcement_level.load();
    const float ducking = sh.ducking.load();
    // The rings never hold more than kOutRing samples; asking for more must not spin.
    const std::size_t want = std::min(n, kOutRing);
    while (fill_ < want) render_frame(now, master, announcement, ducking, test);
}

// Mixes one frame from all slots and appends it to the output rings. The intercom_ and program_
// buses hold every talker of their kind, while the left and right buses hold second copies of
// those meant for one ear, which are later subtracted from the other ear.
void AudioCore::render_frame(Instant now, float master, float announcement, float ducking,
                             bool test) {
    auto& sh = *shared_;
    // This is the program gain to reach while someone talks: ducking 0.7 gives 0.3, and a NaN
    // setting counts as 0 and gives 1, no ducking.
    float target = 1.0f - clamp_or_low(ducking, 0.0f, 1.0f);
    for (Bus* b : {&intercom_, &intercom_left_, &intercom_right_, &program_, &program_left_,
                   &program_right_}) {
        b->fill(0.0f);
    }

    bool talking = false;
    std::uint64_t jitter_max = 0;
    for (std::size_t j = 0; j < kSlots; ++j) {
        const float* f = talkers_[j].frame();
        if (f == nullptr) continue;
        const float g = sh.slot_gain[j].load() * master;
        const bool program = sh.slot_program[j].load(std::memory_order_relaxed);
        const auto ear = static_cast<Ear>(sh.slot_ear[j].load(std::memory_order_relaxed));
        Bus& main = program ? program_ : intercom_;
        Bus* side = nullptr;
        if (ear == Ear::Left) side = program ? &program_left_ : &intercom_left_;
        if (ear == Ear::Right) side = program ? &program_right_ : &intercom_right_;
        float p = 0.0f;
        for (std::size_t s = 0; s < kFrame; ++s) {
            const float v = f[s] * g;
            main[s] += v;
            if (side) (*side)[s] += v;
            // The slot meter takes the level before gain, so it still shows a talker who is turned
            // down to zero.
            p = std::max(p, std::fabs(f[s]));
        }
        sh.slot_peak[j].raise_to(p);
        // Program sound neither ducks itself nor counts in the reported jitter depth. Speech ducks
        // it only if audible after gain: a peak of 0.5 at gain 0.01 gives 0.005 and is ignored.
        if (!program) {
            if (g * p > 0.01f) talking = true;
            jitter_max = std::max(jitter_max, talkers_[j].jitter.target_depth());
        }
    }
    sh.jitter_frames.store(static_cast<std::uint32_t>(jitter_max), std::memory_order_relaxed);

    const std::size_t k = announcements_.pop(std::span(announcement_));
    // An announcement ducks the program as speech does; with neither, the gain heads back to 1.
    if (k == 0 && !talking) target = 1.0f;
    // Moves part of the way each frame, quickly down and slowly up, to avoid jumps in level. From
    // 1.0 towards 0.3 the first step gives 0.755; from 0.3 back towards 1.0 it gives 0.3175.
    duck_ += (target - duck_) * (duck_ > target ? 0.35f : 0.025f);

    // Listens for the test tone coming back on the intercom bus. Each burst is measured once, at
    // its first sample above 0.08, after which the detector stays disarmed until more than 4800
    // quiet samples in a row. The sine's own zero crossings are far shorter than that and cannot
    // arm it again. The bus is read after slot and master gain, so a tone turned down below the
    // threshold is not detected.
    if (test) {
        for (std::size_t s = 0; s < kFrame; ++s) {
            if (std::fabs(intercom_[s]) > 0.08f) {
                quiet_run_ = 0;
                if (armed_) {
                    armed_ = false;
                    if (tone_start_) {
                        // The sample will play only after the fill_ samples already waiting in the
                        // rings, so those count as part of the delay.
                        const Instant heard = after_samples(now, fill_ + s);
                        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                            heard - *tone_start_)
                                            .count();
                        sh.loopback_us.store(us > 0 ? static_cast<std::uint64_t>(us) : 0,
                                             std::memory_order_relaxed);
                        sh.loopback_count.fetch_add(1, std::memory_order_relaxed);
                    }
                }
            } else {
                if (quiet_run_ < UINT32_MAX) ++quiet_run_;
                if (quiet_run_ > 4800) armed_ = true;
            }
        }
    }

    const float g = duck_;
    for (std::size_t s = 0; s < kFrame; ++s) {
        // Mono carries everything. Each ear is mono without the talkers meant only for the other
        // ear, so a talker for both ears needs no extra bus. Program parts are subtracted with the
        // same gain g they were added with, or a remainder would leak into the wrong ear.
        float d = program_[s] * g + intercom_[s];
        float l = d - intercom_right_[s] - program_right_[s] * g;
        float r = d - intercom_left_[s] - program_left_[s] * g;
        // While announcement samples last, the whole mix drops to 0.3 beneath them and they go to
        // both ears. This multiplies with the ducking: program at gain 0.3 ends up at 0.09.
        if (s < k) {
            const float a = announcement_[s] * announcement;
            d = 0.3f * d + a;
            l = 0.3f * l + a;
            r = 0.3f * r + a;
        }
        left_[s] = clamp_sample(l);
        right_[s] = clamp_sample(r);
        mono_[s] = clamp_sample(d);
    }

    // The three rings share read_ and fill_, so they are written together at the same position.
    // Samples that find no room are dropped, never written over unread ones.
    for (std::size_t s = 0; s < kFrame && fill_ < kOutRing; ++s) {
        const std::size_t at = (read_ + fill_) % kOutRing;
        out_left_[at] = left_[s];
        out_right_[at] = right_[s];
        out_mono_[at] = mono_[s];
        ++fill_;
    }
}

// A call that comes later than the audio asked for before ran out means the loop was held up (or
// its device stopped) and played nothing meanwhile: the talkers' packets went on coming and pile
// up by that much. A first call follows a time when nothing played at all.
void AudioCore::note_missed_frames(Instant now, std::size_t n) {
    // Lateness a device's uneven calls make is no hold-up.
    constexpr auto kTolerance = std::chrono::milliseconds(20);
    constexpr auto kFrameTime = std::chrono::milliseconds(10);
    std::uint64_t missed = 0;
    if (!served_until_) {
        // With no earlier call to measure from, the full capacity of the jitter buffer is reported
        // as missed.
        missed = jitter::JitterBuffer::kEntries;
    } else if (now > *served_until_ + kTolerance) {
        // Rounds the whole lateness up to frames, tolerance included: 35 ms late gives 4 frames,
        // 30 ms gives 3, and exactly 20 ms never gets here.
        missed = static_cast<std::uint64_t>((now - *served_until_ + kFrameTime - Clock::duration(1)) /
                                            kFrameTime);
    }
    // Counting from the later of the two times lets early calls add up: two calls for 480 samples
    // at the same instant cover 20 ms, so the pause that follows is not taken for a hold-up.
    served_until_ = after_samples(std::max(served_until_.value_or(now), now), n);
    if (missed == 0) return;
    for (auto& talker : talkers_) talker.jitter.missed(missed);
}

// Drives a device call for mono and stereo alike. For each output sample, emit receives its index,
// its position in the output rings and the sidetone to add; the position kOutRing means that
// nothing was ready and the caller must use silence.
template <class Emit>
void AudioCore::serve(std::span<const float> input, std::size_t n, Emit emit) {
    auto& sh = *shared_;
    const Instant now = sh.now();
    note_missed_frames(now, n);
    // Sidetone is heard only while the microphone is live, and is off during a latency test, when
    // the tone replaces the input.
    const bool live = sh.mic_live.load(std::memory_order_relaxed) &&
                      !sh.latency_test.load(std::memory_order_relaxed);
    const float a = live ? sh.sidetone.load() * sh.mic_gain.load() : 0.0f;
    // A call for no samples still drains the packets and follows slot changes.
    if (n == 0) render(input, 0, now);
    for (std::size_t done = 0; done < n;) {
        const std::size_t m = std::min(kMaxPass, n - done);
        const auto in = done < input.size() ? input.subspan(done, std::min(m, input.size() - done))
                                            : std::span<const float>();
        render(in, m, now);
        for (std::size_t i = 0; i < m; ++i) {
            std::size_t at = kOutRing;
            if (fill_ > 0) {
                at = read_;
                read_ = (read_ + 1) % kOutRing;
                --fill_;
            }
            emit(done + i, at, (i < in.size() ? in[i] : 0.0f) * a);
        }
        done += m;
    }
    finish_call();
}

// The talkers' counts are summed afresh and stored, not added, so calling this repeatedly does not
// count a packet twice.
void AudioCore::finish_call() {
    std::uint64_t late = 0, concealed = 0;
    for (const auto& t : talkers_) {
        late += t.jitter.late_count();
        concealed += t.jitter.concealed_count();
    }
    shared_->late_packets.store(late, std::memory_order_relaxed);
    shared_->concealed_frames.store(concealed, std::memory_order_relaxed);
}

void AudioCore::process(std::span<const float> input, std::span<float> output) {
    float peak = 0.0f;
    serve(input, output.size(), [&](std::size_t i, std::size_t at, float side) {
        const float s = at < kOutRing ? out_mono_[at] : 0.0f;
        // Sidetone is added after the mix was limited, so the sum needs its own clamp; the output
        // meter reads the result.
        output[i] = clamp_sample(s + side);
        peak = std::max(peak, std::fabs(output[i]));
    });
    shared_->out_peak.raise_to(peak);
}

void AudioCore::process_stereo(std::span<const float> input, std::span<float> left,
                               std::span<float> right) {
    float peak = 0.0f;
    serve(input, std::min(left.size(), right.size()),
          [&](std::size_t i, std::size_t at, float side) {
              const float l = at < kOutRing ? out_left_[at] : 0.0f;
              const float r = at < kOutRing ? out_right_[at] : 0.0f;
              left[i] = clamp_sample(l + side);
              right[i] = clamp_sample(r + side);
              peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
          });
    shared_->out_peak.raise_to(peak);
}

// The handle table. A handle is (sequence << 10 | index); the sequence makes a
// withdrawn handle differ from any later one that reuses its entry.
namespace {

// Must stay two to the power of kIndexBits, because the index is taken from a handle with the mask
// kHandles - 1. Sequence 3 at index 5 gives 3077, and 3077 & 1023 is 5 again.
constexpr std::size_t kHandles = 1024;
constexpr unsigned kIndexBits = 10;

struct HandleEntry {
    std::atomic<std::uint64_t> handle{0};
    std::atomic<AudioCore*> core{nullptr};
    std::atomic<std::uint32_t> users{0};
    std::atomic<bool> taken{false};
};

HandleEntry g_handles[kHandles];
std::atomic<std::uint64_t> g_sequence{0};

// Enters the core behind a handle; null when it is gone or already in use.
// Paired with the seq_cst store in withdraw_core: either the withdrawal sees
// this call's user count, or this call sees the withdrawn handle.
AudioCore* enter(std::uint64_t handle, HandleEntry*& entry) {
    if (handle == 0) return nullptr;
    entry = &g_handles[handle & (kHandles - 1)];
    // Only the caller that raises the count from zero may go in, so two device threads never run
    // one core together. The count rises before the handle is checked, and a refused caller takes
    // its own increment back.
    if (entry->users.fetch_add(1, std::memory_order_seq_cst) != 0 ||
        entry->handle.load(std::memory_order_seq_cst) != handle) {
        entry->users.fetch_sub(1, std::memory_order_seq_cst);
        return nullptr;
    }
    return entry->core.load(std::memory_order_acquire);
}

void leave(HandleEntry* entry) {
    entry->users.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace

// Claims a free entry and returns its handle, which is never 0 because sequences start at 1. The
// core is stored before the handle, so a caller that sees the handle also finds the core. Throws
// when all 1024 entries are taken.
std::uint64_t register_core(AudioCore* core) {
    for (std::size_t i = 0; i < kHandles; ++i) {
        bool expected = false;
        if (g_handles[i].taken.compare_exchange_strong(expected, true)) {
            const std::uint64_t seq = g_sequence.fetch_add(1) + 1;
            const std::uint64_t handle = (seq << kIndexBits) | i;
            g_handles[i].core.store(core, std::memory_order_release);
            g_handles[i].handle.store(handle, std::memory_order_seq_cst);
            return handle;
        }
    }
    throw std::runtime_error("audio handle table full");
}

// Once this returns, no call is inside the core through this handle and none can enter, so its
// owner may destroy it. It must not run from within a process call on the same handle, since it
// would wait for itself. An unknown or already withdrawn handle is ignored.
void withdraw_core(std::uint64_t handle) {
    if (handle == 0) return;
    auto& entry = g_handles[handle & (kHandles - 1)];
    if (entry.handle.load() != handle) return;
    entry.handle.store(0, std::memory_order_seq_cst);
    // Only a call already inside the core is waited for, and only on this side.
    while (entry.users.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    entry.core.store(nullptr, std::memory_order_release);
    // Released last, so the entry cannot be claimed again while its old core is still being
    // cleared.
    entry.taken.store(false);
}

// Plays silence and returns false when the handle is withdrawn or another call is inside, so the
// device never gets leftover buffer contents. The entry is left only after a successful enter,
// which has already undone its count when it fails.
bool process_handle(std::uint64_t handle, std::span<const float> input, std::span<float> output) {
    HandleEntry* entry = nullptr;
    AudioCore* core = enter(handle, entry);
    if (core == nullptr) {
        std::fill(output.begin(), output.end(), 0.0f);
        return false;
    }
    core->process(input, output);
    leave(entry);
    return true;
}

bool process_stereo_handle(std::uint64_t handle, std::span<const float> input,
                           std::span<float> left, std::span<float> right) {
    HandleEntry* entry = nullptr;
    AudioCore* core = enter(handle, entry);
    if (core == nullptr) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        return false;
    }
    core->process_stereo(input, left, right);
    leave(entry);
    return true;
}

}  // namespace engine::audio
