#include "playback_pacing.hpp"

namespace talvane {

std::optional<std::uint64_t> playbackQueueFrames(pa_stream* stream, std::uint32_t rate) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing == nullptr || timing->playing == 0) return std::nullopt;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) < 0) return std::nullopt;
    // A negative delay is a queue already run dry.
    if (negative != 0 || latency <= timing->sink_usec) return 0;
    return (latency - timing->sink_usec) * rate / 1'000'000;
}

}  // namespace talvane
