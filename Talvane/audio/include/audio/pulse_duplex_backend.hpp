#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/audio_backends.hpp"

namespace talvane {

// How much the two streams hold, in frames at 48 kHz.
struct PulseDuplexSizes {
    // The most the server hands over at once; the record fragment is the largest part of a
    // 10 ms block that fits, so fragments and the echo canceller's blocks line up.
    std::uint32_t recordFrames = 240;
    // What is still to be heard, at the least, when the next block is written to the headset;
    // more for a while after the headset ran dry (see PlaybackDriftFollower).
    std::uint32_t playbackFrames = 240;
    // The most microphone that waits for its cycle (0.68 s, four times PipeWire's largest
    // cycle): a server that hands over more at once loses the oldest of it.
    std::uint32_t carriedFrames = 32768;
    bool operator==(const PulseDuplexSizes&) const = default;
};

// The name of the thread that runs the director's audio cycles, as the system lists it.
inline constexpr const char* audioThreadName = "director-audio";

// Duplex audio through the sound server: one record and one playback stream at 48 kHz on a
// threaded main loop, with echo cancellation and gain control on the microphone. `server` empty
// means the user's default server.
std::unique_ptr<DuplexAudioBackend> makePulseDuplexBackend(const std::string& server = {},
                                                           PulseDuplexSizes sizes = {});

}  // namespace talvane
