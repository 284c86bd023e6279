#pragma once

// A playback stream written once per microphone cycle rather than when the sound server asks.
// The output then keeps the microphone's pace, and what the stream holds is set by how the two
// started and by the unevenness of both, not by the server. PlaybackDriftFollower bounds it: it
// looks at the lowest the stream held over a second's cycles (what stays queued whatever the
// unevenness) and brings that to the level the stream was made for, trimming what a slow start
// left queued and following an output clock that runs slower or faster than the microphone's;
// a block goes unplayed only for a pile-up after the machine held everything up.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "drift_resampler.hpp"

namespace talvane {

// How a paced stream connects: the server reports its timing by itself, and what the stream holds
// is read from the latest report (see queuedByReport).
inline constexpr pa_stream_flags_t pacedPlaybackFlags =
    static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);

// Frames a playback stream holds beyond what the device itself holds (that share is the server's
// to choose), `age` after the server's latest report: what was written, less what the server had
// taken by the report and has taken since at the stream's rate. The client library's own
// interpolation fits a slope through the reports instead; a server that takes the stream in large
// pieces at uneven times (PipeWire's pulse server, two of its cycles at a time) bends that slope
// by a tenth and more, and the reading drifts by hundreds of milliseconds until the next report:
// read low, the stream was filled without bound; read high, blocks went unplayed and it ran dry.
// Read from the report, it is off by at most a piece the server takes, and never drifts.
// Nothing until the server reports its timing, and while the stream is not playing: filling up
// again after running dry, its delay stands still.
inline std::optional<std::uint32_t> queuedByReport(const pa_timing_info& timing,
                                                   const pa_sample_spec& format, pa_usec_t age) {
    if (timing.playing == 0 || timing.write_index_corrupt != 0 || timing.read_index_corrupt != 0)
        return std::nullopt;
    const auto frameBytes = static_cast<std::int64_t>(pa_frame_size(&format));
    if (frameBytes == 0) return std::nullopt;
    const std::int64_t taken =
        timing.read_index / frameBytes + static_cast<std::int64_t>(age * format.rate / 1'000'000);
    const std::int64_t held = timing.write_index / frameBytes - taken;
    return held > 0 ? static_cast<std::uint32_t>(held) : 0;
}

inline std::optional<std::uint32_t> pacedPlaybackQueued(pa_stream* stream) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    const pa_sample_spec* format = pa_stream_get_sample_spec(stream);
    if (timing == nullptr || format == nullptr) return std::nullopt;
    return queuedByReport(*timing, *format, pa_timeval_age(&timing->timestamp));
}

// Follows the output clock without touching the samples: it turns what the stream holds into the
// ratio at which each cycle's block is resampled before it is written (see DriftResampler). The
// level is judged by the lowest the stream held over a window of cycles; each window then sets
// the ratio that brings that lowest to the level over the next window, on top of the clocks'
// difference. That difference is learnt from up to half a minute of
// windows: what was written beyond a block each cycle, less what the stream gained on average, so
// the unevenness of single cycles averages out. The ratio moves smoothly from cycle to cycle and
// stays within a percent of 1.
class PlaybackDriftFollower {
  public:
    // As far as the resampler bends a block.
    static constexpr double maxDeviation = DriftResampler::maxDeviation;
    // The level is raised a step each time the stream ran dry, up to two blocks above the chosen
    // one, and lowered a step after every thirty windows in which it did not. A machine that
    // holds things up every few seconds so keeps the level that rides it out.
    static constexpr std::uint32_t calmWindows = 30;

    PlaybackDriftFollower(std::uint32_t block, std::uint32_t level, std::uint32_t window)
        : block_(block), least_(level), level_(level), window_(window) {}

    std::uint32_t level() const { return level_; }

    // The server takes this much out of the stream at once, in cycles that large; what it reports
    // of the stream's delay runs on smoothly between its cycles, so the stream must hold a cycle
    // beyond the level it reads as lowest. 0: no more than a block.
    // The level moves with the cycle, up and down: what it was raised by for hold-ups stays.
    void setServerCycle(std::uint32_t frames) {
        const std::uint32_t raised = level_ - std::min(level_, base());
        serverCycle_ = frames > block_ ? frames : 0;
        level_ = base() + std::min(raised, 2 * block_);
    }
    std::uint32_t pileUp() const { return level_ + serverCycle_ + 3 * block_; }
    // The clocks' difference as learnt, in frames per cycle (positive: the output's runs fast).
    double drift() const { return drift_; }

    // The stream ran dry: the machine holds things up for longer than the level covers. A
    // hold-up can leave it running dry for several cycles in a row, or again soon after; all
    // that is one hold-up, and the level takes one step for it. Whatever drift was learnt, the
    // output took more than it was given: the ratio turns towards filling the stream back to
    // its level at once, rather than after a window. `cyclesHeldUp`: it ran dry because the
    // cycles themselves were held up, and wrote nothing meanwhile; no level would have covered
    // that, and the level stays.
    void ranDry(bool cyclesHeldUp = false) {
        if (!cyclesHeldUp && (!lastDry_ || cycle_ - *lastDry_ >= window_)) {
            level_ = std::min(level_ + step(), base() + 2 * block_);
        }
        lastDry_ = cycle_;
        dry_ = true;
        calm_ = 0;
        drift_ = std::max(drift_, 0.0);
        aim_ = std::clamp(drift_ + static_cast<double>(level_) / window_, -limit(), limit());
        restart();
    }

    // Output frames per input frame for this cycle's block, given what the stream held before
    // it (nothing: not known, the ratio goes on as it was). Nothing when the stream holds a
    // pile-up: the machine held the device up while cycles went on, the sound has broken
    // already, and that block is not played.
    std::optional<double> ratio(std::optional<std::uint32_t> queued) {
        if (queued && *queued > pileUp()) {
            restart();
            return std::nullopt;
        }
        if (queued) {
            lowest_ = std::min(lowest_, *queued);
            current_.queued += *queued;
            current_.written += written_;
            current_.cycle += static_cast<double>(cycle_);
            if (++seen_ >= judgedOver_) endWindow();
        }
        // A tenth of the way each cycle, and no more than 0.04 % of the ratio: it settles within a
        // few tens of milliseconds, and no change of pitch is heard.
        const double most = 0.0004 * block_;
        extra_ += std::clamp((aim_ - extra_) * 0.1, -most, most);
        written_ += extra_;
        ++cycle_;
        return 1 + extra_ / block_;
    }

  private:
    // One window's averages: what the stream held, what had been written beyond a block in all
    // since the start, and the cycle.
    struct Window {
        double queued = 0;
        double written = 0;
        double cycle = 0;
    };
    static constexpr std::uint32_t remembered = 32;

    std::uint32_t step() const { return std::max<std::uint32_t>(block_ / 4, 1); }
    // The level chosen, and a server cycle on top.
    std::uint32_t base() const { return least_ + serverCycle_; }
    double limit() const { return maxDeviation * block_; }

    void endWindow() {
        if (!dry_ && ++calm_ == calmWindows) {
            level_ = std::max(level_ > step() ? level_ - step() : 0, base());
            calm_ = 0;
        }
        dry_ = false;
        const double seen = seen_;
        windows_[(first_ + count_) % remembered] = {current_.queued / seen, current_.written / seen,
                                                    current_.cycle / seen};
        if (count_ < remembered) {
            ++count_;
        } else {
            first_ = (first_ + 1) % remembered;
        }
        // The first window after a start holds the stream's own settling (the server still
        // taking in what was written before it played). It is the only baseline at first, so a
        // clock far off is caught early; kept as the baseline for long, its settling would read
        // as drift for half a minute, and drain the stream dry.
        if (settling_ && count_ >= 3) {
            first_ = (first_ + 1) % remembered;
            --count_;
            settling_ = false;
        }
        if (count_ >= 2) {
            const Window& from = windows_[first_];
            const Window& to = windows_[(first_ + count_ - 1) % remembered];
            const double drift =
                ((to.written - from.written) - (to.queued - from.queued)) / (to.cycle - from.cycle);
            drift_ = std::clamp(drift, -limit(), limit());
        }
        const double level = level_;
        aim_ = std::clamp(drift_ + (level - lowest_) / window_, -limit(), limit());
        judgedOver_ = std::min(2 * judgedOver_, window_);
        startWindow();
    }

    // Judged afresh: what the stream held before no longer follows on. The first windows are
    // short, so a clock far off is caught before the stream runs dry, and lengthen to the full
    // window.
    void restart() {
        count_ = 0;
        settling_ = true;
        judgedOver_ = std::max<std::uint32_t>(window_ / 4, 1);
        startWindow();
    }

    void startWindow() {
        lowest_ = UINT32_MAX;
        seen_ = 0;
        current_ = {};
    }

    std::uint32_t block_;
    std::uint32_t least_;
    std::uint32_t serverCycle_ = 0;
    std::uint32_t level_;
    std::uint32_t window_;
    std::uint32_t judgedOver_ = std::max<std::uint32_t>(window_ / 4, 1);
    std::uint32_t lowest_ = UINT32_MAX;
    std::uint32_t seen_ = 0;
    std::uint32_t calm_ = 0;
    bool dry_ = false;
    Window current_;
    Window windows_[remembered] = {};
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
    std::uint64_t cycle_ = 0;
    std::optional<std::uint64_t> lastDry_;
    bool settling_ = true;
    // Frames per cycle beyond a block: the clocks' difference, what the ratio aims at and what
    // it is now; and what has been written beyond a block in all.
    double drift_ = 0;
    double aim_ = 0;
    double extra_ = 0;
    double written_ = 0;
};

}  // namespace talvane
