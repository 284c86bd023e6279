#pragma once

// The real-time half of one engine. The application's audio thread calls it
// once per device callback: it captures the microphone into the mic ring,
// decodes and mixes the eight talker slots with announcements, ducking and
// sidetone, and runs the loop-back latency measurement. Nothing here locks,
// allocates or calls the system once the core is built, but for one write to
// the frame wake when a frame of microphone is complete and the network thread
// listens for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/frame_wake.hpp"
#include "engine/jitter.hpp"
#include "engine/shared.hpp"
#include "engine/spsc_ring.hpp"

struct OpusDecoder;

namespace engine::audio {

inline constexpr std::size_t kFrame = 480;
inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::size_t kMicRing = 24000;            // 0.5 s
inline constexpr std::size_t kPacketRing = 512;           // packets
inline constexpr std::size_t kAnnouncementRing = 720000;  // 15 s
inline constexpr std::size_t kOutRing = 9600;             // 200 ms
// Longest stretch rendered in one pass. A call asking for more is served in
// several passes, since the output rings can never hold more than 9600 samples.
inline constexpr std::size_t kMaxPass = 4800;

// One talker slot: jitter buffer, Opus decoder and decode buffer.
class Talker {
  public:
    Talker();
    ~Talker();
    Talker(const Talker&) = delete;
    Talker& operator=(const Talker&) = delete;

    // 480 samples, or null when the slot is silent. A packet longer than 10 ms is decoded
    // whole and served over as many calls as it lasts.
    const float* frame();
    // Empties the jitter buffer and resets the decoder state.
    void reset();

    jitter::JitterBuffer jitter;
    std::uint32_t generation = 0;

  private:
    OpusDecoder* decoder_ = nullptr;
    std::array<float, 5760> decoded_{};  // 120 ms, the longest Opus packet
    std::size_t served_ = 0;     // frames of decoded_ already handed out
    std::size_t remaining_ = 0;  // frames of decoded_ still to hand out
};

class AudioCore {
  public:
    // `frames`, when given, is rung each time the mic ring receives the last sample of a frame.
    AudioCore(std::shared_ptr<shared::Shared> shared, RingProducer<float> mic,
              RingConsumer<jitter::RxPacket> packets, RingConsumer<float> announcements,
              std::shared_ptr<FrameWake> frames = nullptr);
    AudioCore(const AudioCore&) = delete;
    AudioCore& operator=(const AudioCore&) = delete;

    // Mono: output.size() is the call's frame count; every output sample is written.
    void process(std::span<const float> input, std::span<float> output);
    // Stereo: the frame count is the shorter of the two outputs.
    void process_stereo(std::span<const float> input, std::span<float> left,
                        std::span<float> right);

    // Capture, drain, reset, flush and mix until at least n samples wait in the
    // output rings; beyond 9600 the rings are simply filled.
    void render(std::span<const float> input, std::size_t n, Instant now);

    std::size_t buffered() const { return fill_; }
    float duck_gain() const { return duck_; }
    const Talker& talker(std::size_t slot) const { return talkers_[slot]; }

  private:
    void capture(std::span<const float> input, std::size_t n, Instant now, bool test);
    void push_mic(std::size_t k, Instant now);
    void render_frame(Instant now, float master, float announcement, float ducking, bool test);
    template <class Emit>
    void serve(std::span<const float> input, std::size_t n, Emit emit);
    void finish_call();
    void note_missed_frames(Instant now, std::size_t n);

    std::shared_ptr<shared::Shared> shared_;
    std::array<Talker, kSlots> talkers_;
    std::optional<Instant> tone_start_;
    std::uint64_t tone_counter_ = 0;
    std::uint32_t quiet_run_ = 0;
    // When what the calls so far asked for runs out, had it played as it was asked for. None
    // before the first call.
    std::optional<Instant> served_until_;
    bool armed_ = true;
    RingProducer<float> mic_;
    std::shared_ptr<FrameWake> frames_;
    std::size_t frame_fill_ = 0;  // samples of the frame the mic ring is filling
    bool frame_done_ = false;     // a frame was completed during this call
    RingConsumer<jitter::RxPacket> packets_;
    RingConsumer<float> announcements_;

    std::array<float, kOutRing> out_left_{};
    std::array<float, kOutRing> out_right_{};
    std::array<float, kOutRing> out_mono_{};
    std::size_t read_ = 0;
    std::size_t fill_ = 0;

    using Bus = std::array<float, kFrame>;
    Bus announcement_{};
    Bus intercom_{}, intercom_left_{}, intercom_right_{};
    Bus program_{}, program_left_{}, program_right_{};
    Bus left_{}, right_{}, mono_{};
    float duck_ = 1.0f;

    Bus capture_{};
    std::array<float, 240> tone_{};
    std::array<jitter::RxPacket, 8> drained_{};
};

// The audio handle: a number that reaches one engine's audio core from the
// audio entry points. Unlike a bare address it cannot dangle: once the engine
// withdraws it, a call with the old handle renders silence, and the withdrawal
// waits for a call already inside the core to leave it.
std::uint64_t register_core(AudioCore* core);
void withdraw_core(std::uint64_t handle);
// Both return false, with silent output, when the handle is unknown or withdrawn,
// or when another audio call is inside the same core at that moment.
bool process_handle(std::uint64_t handle, std::span<const float> input, std::span<float> output);
bool process_stereo_handle(std::uint64_t handle, std::span<const float> input,
                           std::span<float> left, std::span<float> right);

}  // namespace engine::audio
