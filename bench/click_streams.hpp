#pragma once

// The private sound server the click benchmarks play into and listen on: a "microphone" null sink
// whose monitor, made a source of its own, is the default source (what the director's duplex
// audio records), a player into that sink and a listener on the output sink's monitor (what the
// duplex audio plays).

#include <pulse/simple.h>

#include <cstdint>
#include <memory>
#include <string>

#include "audio/pulse_daemon.hpp"

namespace bench {

inline constexpr const char* microphoneSink = "talvane_bench_mic";

// Nothing, with `skipReason` set, when the sound server or its microphone sink is missing.
inline std::unique_ptr<talvane::testing::PulseDaemon> startSoundServerWithMicrophone(
    std::string& skipReason,
    talvane::testing::PulseDaemon::Kind kind = talvane::testing::PulseDaemon::Kind::bare) {
    std::string error;
    auto daemon = talvane::testing::PulseDaemon::start(error, kind);
    if (!daemon) {
        skipReason = "no sound server: " + error;
        return nullptr;
    }
    const auto mic = daemon->loadModule(
        "module-null-sink", std::string("sink_name=") + microphoneSink + " rate=48000 channels=1");
    if (!mic || !daemon->microphoneFrom(microphoneSink, std::string(microphoneSink) + "_voice")) {
        skipReason = "no microphone sink";
        return nullptr;
    }
    return daemon;
}

// Mono float streams with small buffers: 10 ms to play ahead, 5 ms fragments to record.
inline pa_simple* openStream(const std::string& server, pa_stream_direction_t direction,
                             const char* device) {
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.rate = 48000;
    sampleFormat.channels = 1;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = 480 * sizeof(float);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = 240 * sizeof(float);
    int error = 0;
    return pa_simple_new(server.c_str(), "latency", direction, device, "latency", &sampleFormat,
                         nullptr, &attr, &error);
}

struct ClickStreams {
    pa_simple* player;    // into the microphone sink
    pa_simple* listener;  // the output sink's monitor
};

// Both streams, or none (with nothing left open) when either fails.
inline bool openClickStreams(const talvane::testing::PulseDaemon& daemon, ClickStreams& streams) {
    streams.player = openStream(daemon.server(), PA_STREAM_PLAYBACK, microphoneSink);
    streams.listener =
        openStream(daemon.server(), PA_STREAM_RECORD,
                   (std::string(talvane::testing::PulseDaemon::sinkName) + ".monitor").c_str());
    if (streams.player != nullptr && streams.listener != nullptr) return true;
    if (streams.player != nullptr) pa_simple_free(streams.player);
    if (streams.listener != nullptr) pa_simple_free(streams.listener);
    streams = {};
    return false;
}

}  // namespace bench
