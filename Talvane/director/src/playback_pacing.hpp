#pragma once

// Pacing of a playback stream that is written once per microphone cycle rather than when the
// sound server asks. The output then keeps the microphone's pace, so its delay must be held
// steady by hand: enough queued ahead that a cycle coming a little late does not run the
// speaker dry, and never a whole cycle more than that, which would only add delay.

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>

namespace talvane {

struct PlaybackPlan {
    std::uint32_t silenceFrames = 0;  // written first, to lift a queue that ran low
    bool play = true;                 // false: the cycle's output is not played
    bool operator==(const PlaybackPlan&) const = default;
};

class PlaybackPacing {
  public:
    // `marginFrames`: what is still to be heard when the next cycle's output arrives;
    // `cycleFrames`: the output of one cycle.
    PlaybackPacing(std::uint32_t marginFrames, std::uint32_t cycleFrames)
        : margin_(marginFrames), cycle_(cycleFrames) {}

    // What to do with a cycle's output, given what the stream holds (in frames) ahead of the
    // device; nothing while the stream is not playing (it fills to its start first).
    PlaybackPlan plan(std::optional<std::uint64_t> queuedFrames) const {
        if (!queuedFrames) return {};
        if (*queuedFrames > static_cast<std::uint64_t>(margin_) + cycle_) return {0, false};
        if (*queuedFrames < margin_) {
            return {static_cast<std::uint32_t>(margin_ - *queuedFrames), true};
        }
        return {};
    }

    std::uint32_t marginFrames() const { return margin_; }
    std::uint32_t cycleFrames() const { return cycle_; }

  private:
    std::uint32_t margin_;
    std::uint32_t cycle_;
};

// What the stream holds ahead of the device, in frames at `rate`, from its interpolated timing;
// nothing while it is not playing or before the server has reported its timing.
std::optional<std::uint64_t> playbackQueueFrames(pa_stream* stream, std::uint32_t rate);

// The flags a paced playback stream needs for its delay to be known without asking the server.
inline constexpr pa_stream_flags_t pacedPlaybackFlags = static_cast<pa_stream_flags_t>(
    PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);

}  // namespace talvane
