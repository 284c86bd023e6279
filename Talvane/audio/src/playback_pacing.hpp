#pragma once

// A playback stream written once per microphone cycle rather than when the sound server asks.
// The output then keeps the microphone's pace, and what the stream holds is set by how the two
// started and by the unevenness of both, not by the server. PlaybackLevelKeeper bounds it: it
// looks at the lowest the stream held over a second's cycles (what stays queued whatever the
// unevenness) and brings that to the level the stream was made for. It trims what a slow start
// left queued and follows an output clock that runs slower or faster than the microphone's, one
// frame at a time; a block goes unplayed only for an excess of a whole block, or for a pile-up
// after the machine held everything up.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace talvane {

// How a paced stream connects: its delay is known at any moment from the server's timing,
// interpolated between the server's reports.
inline constexpr pa_stream_flags_t pacedPlaybackFlags = static_cast<pa_stream_flags_t>(
    PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);

// Frames the stream holds beyond what the device itself holds (that share is the server's to
// choose). Nothing until the server reports its timing, and while the stream is not playing:
// filling up again after running dry, its delay stands still.
inline std::optional<std::uint32_t> pacedPlaybackQueued(pa_stream* stream) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    const pa_sample_spec* format = pa_stream_get_sample_spec(stream);
    pa_usec_t delay = 0;
    int negative = 0;
    if (timing == nullptr || format == nullptr || timing->playing == 0 ||
        pa_stream_get_latency(stream, &delay, &negative) < 0) {
        return std::nullopt;
    }
    if (negative != 0 || delay <= timing->sink_usec) return 0;
    return static_cast<std::uint32_t>((delay - timing->sink_usec) * format->rate / 1'000'000);
}

class PlaybackLevelKeeper {
  public:
    // Sizes in frames: `block` is one cycle's output; `level` what the stream should hold, at its
    // lowest, when a cycle's block is written. Judged over `window` cycles.
    PlaybackLevelKeeper(std::uint32_t block, std::uint32_t level, std::uint32_t window)
        : block_(block), least_(level), level_(level), window_(window) {}

    // The level now: raised a step each time the stream ran dry, up to two blocks above the
    // chosen one, and lowered a step after every thirty windows in which it did not. A machine
    // that holds things up every few seconds so keeps the level that rides it out.
    static constexpr std::uint32_t calmWindows = 30;
    std::uint32_t level() const { return level_; }

    // What the stream holds beyond this, when a block comes, can only be a pile-up (the machine
    // held the device up while cycles went on); that block is not played.
    std::uint32_t pileUp() const { return level_ + 3 * block_; }

    // The stream ran dry: the machine holds things up for longer than the level covers.
    void ranDry() {
        level_ = std::min(level_ + step(), least_ + 2 * block_);
        dry_ = true;
        calm_ = 0;
    }

    // How many frames of this cycle's block to write, given what the stream held before it
    // (nothing: not known). `block` plays the block; one less leaves out its last frame, one more
    // plays its last frame twice; 0 plays none of it.
    std::uint32_t framesToWrite(std::optional<std::uint32_t> queued) {
        if (!queued) return block_;
        if (*queued > pileUp()) {
            startWindow();
            excess_ = 0;
            return 0;
        }
        lowest_ = std::min(lowest_, *queued);
        if (++seen_ == window_) endWindow();
        if (excess_ >= block_) {
            excess_ -= block_;
            return 0;
        }
        if (excess_ > 0) {
            --excess_;
            return block_ - 1;
        }
        if (shortfall_ > 0) {
            --shortfall_;
            return block_ + 1;
        }
        return block_;
    }

  private:
    std::uint32_t step() const { return std::max<std::uint32_t>(block_ / 4, 1); }

    void endWindow() {
        if (!dry_ && ++calm_ == calmWindows) {
            level_ = std::max(level_ > step() ? level_ - step() : 0, least_);
            calm_ = 0;
        }
        // A fresh judgement replaces what is left of the last one: it saw the trimming so far.
        // Within a step below the level nothing is done.
        const std::uint32_t floor = level_ > step() ? level_ - step() : 0;
        excess_ = lowest_ > level_ ? lowest_ - level_ : 0;
        shortfall_ = lowest_ < floor ? floor - lowest_ : 0;
        dry_ = false;
        startWindow();
    }

    void startWindow() {
        lowest_ = UINT32_MAX;
        seen_ = 0;
    }

    std::uint32_t block_;
    std::uint32_t least_;
    std::uint32_t level_;
    std::uint32_t window_;
    std::uint32_t lowest_ = UINT32_MAX;
    std::uint32_t seen_ = 0;
    std::uint32_t calm_ = 0;
    bool dry_ = false;
    std::uint32_t excess_ = 0;
    std::uint32_t shortfall_ = 0;
};

}  // namespace talvane
