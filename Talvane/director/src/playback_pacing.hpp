#pragma once

// A playback stream written once per microphone cycle rather than when the sound server asks.
// The output then keeps the microphone's pace, and nothing but this guard bounds its delay: a
// cycle that finds the stream holding more than its size and some slack is not played. That
// trims what a slow start of the device left queued, and the slow drift of an output clock that
// runs behind the microphone's.

#include <pulse/pulseaudio.h>

#include <cstdint>

namespace talvane {

// How a paced stream connects: its delay is known at any moment from the server's timing,
// interpolated between the server's reports.
inline constexpr pa_stream_flags_t pacedPlaybackFlags = static_cast<pa_stream_flags_t>(
    PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);

// Whether the stream holds more than its granted size and `slackUs` besides, so output written
// now would wait longer than the stream was made for. What the device itself holds is not
// counted: that share is the server's to choose. False until the server reports its timing, and
// while the stream is not playing.
inline bool pacedPlaybackBehind(pa_stream* stream, pa_usec_t slackUs) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream);
    const pa_sample_spec* format = pa_stream_get_sample_spec(stream);
    pa_usec_t delay = 0;
    int negative = 0;
    // A stream that is not playing (filling up again after running dry) holds nothing to trim,
    // and its delay stands still until it plays again.
    if (timing == nullptr || granted == nullptr || format == nullptr || timing->playing == 0 ||
        pa_stream_get_latency(stream, &delay, &negative) < 0 || negative != 0) {
        return false;
    }
    const pa_usec_t queued = delay > timing->sink_usec ? delay - timing->sink_usec : 0;
    return queued > pa_bytes_to_usec(granted->tlength, format) + slackUs;
}

}  // namespace talvane
