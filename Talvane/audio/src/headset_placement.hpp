#pragma once

// Where the sound server has the director's two streams. Desktop sound servers seldom end a
// stream whose device went away: they move it. The playback goes to the dummy output they keep
// when no real one is left, and the recording to whatever source remains, which is often only the
// monitor of an output: the director's own playback. Neither is a headset, so the station must
// not go on as if it had one.

#include <string>
#include <string_view>

namespace talvane {

struct HeadsetPlacement {
    // The sink the playback is on; empty until known.
    std::string output;
    // The source the recording is on; empty until known.
    std::string input;
    // That source records an output rather than a microphone.
    bool inputIsMonitor = false;
    bool operator==(const HeadsetPlacement&) const = default;
};

// The name PulseAudio and PipeWire's pulse server both give the output they make up when no real
// one is left.
inline constexpr std::string_view dummyOutput = "auto_null";

// Whether the streams are on a headset. A device not known yet counts as one: only a stream seen
// on the dummy output or on a monitor is taken for a headset gone.
inline bool isOnHeadset(const HeadsetPlacement& placement) {
    if (placement.output == dummyOutput) return false;
    if (placement.inputIsMonitor) return false;
    return placement.input != std::string(dummyOutput) + ".monitor";
}

}  // namespace talvane
