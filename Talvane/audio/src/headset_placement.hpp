#pragma once

// Where the sound server has the director's two streams. Desktop sound servers seldom end a
// stream whose device went away: they move it. The playback goes to the dummy output they keep
// when no real one is left (or, kept without one, to no device at all), and the recording to
// whatever source remains, which is often only the monitor of an output: the director's own
// playback. Neither is a headset, so the station must not go on as if it had one.
//
// They also remember where a person or a mixer last put an application's streams and put every
// new one there. A recording once moved onto a monitor would land there at every start, so a
// stream found on no headset is first moved back onto the headset it was on, or the server's real
// device of its kind; only a server that has none means the headset is gone. Since the server
// remembers the station's own moves too, a stream the station had to put on another device goes
// back to its headset once that returns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvane {

struct HeadsetPlacement {
    // The sink the playback is on; empty until known.
    std::string output;
    // The source the recording is on; empty until known.
    std::string input;
    // That source records an output rather than a microphone.
    bool inputIsMonitor = false;
    // The server has the stream on no device at all.
    bool outputNowhere = false;
    bool inputNowhere = false;
    bool operator==(const HeadsetPlacement&) const = default;
};

// The name PulseAudio and PipeWire's pulse server both give the output they make up when no real
// one is left.
inline constexpr std::string_view dummyOutput = "auto_null";

// One sink or source of the server as its listing describes it.
struct SoundDevice {
    std::uint32_t index = 0;
    std::string name;
    // A source that records an output rather than a microphone.
    bool monitor = false;
    bool operator==(const SoundDevice&) const = default;
};

inline bool isRealOutput(const SoundDevice& sink) {
    return sink.name != dummyOutput;
}

inline bool isRealMicrophone(const SoundDevice& source) {
    return !source.monitor && source.name != std::string(dummyOutput) + ".monitor";
}

// Whether each stream is on a headset. A device not known yet counts as one: only a stream seen
// on the dummy output, on a monitor or on no device is taken for one off the headset.
inline bool outputOnHeadset(const HeadsetPlacement& placement) {
    return !placement.outputNowhere && isRealOutput({0, placement.output, false});
}

inline bool inputOnHeadset(const HeadsetPlacement& placement) {
    return !placement.inputNowhere &&
           isRealMicrophone({0, placement.input, placement.inputIsMonitor});
}

inline bool isOnHeadset(const HeadsetPlacement& placement) {
    return outputOnHeadset(placement) && inputOnHeadset(placement);
}

enum class DeviceKind { output, microphone };

inline bool isReal(const SoundDevice& device, DeviceKind kind) {
    return kind == DeviceKind::output ? isRealOutput(device) : isRealMicrophone(device);
}

// The device a stream found off the headset belongs on: the headset it was on where that is still
// listed, else the server's default of that kind where that is a real one, else the first real
// one it lists; nothing when it has none, which is the headset gone.
inline std::optional<SoundDevice> headsetDevice(const std::vector<SoundDevice>& devices,
                                                std::string_view defaultName, DeviceKind kind,
                                                std::string_view headset = {}) {
    const SoundDevice* byDefault = nullptr;
    const SoundDevice* first = nullptr;
    for (const auto& device : devices) {
        if (!isReal(device, kind)) continue;
        if (!headset.empty() && device.name == headset) return device;
        if (device.name == defaultName) byDefault = &device;
        if (first == nullptr) first = &device;
    }
    if (byDefault != nullptr) return *byDefault;
    if (first == nullptr) return std::nullopt;
    return *first;
}

// A stream the station moved off a monitor or the dummy output sits on a stand-in, and the server
// remembers that move as a person's pick: left there, the director's recording would stay on,
// say, a mixing desk's input after the headset came back, and land there at every later start.
// So once the device the stream was on before is listed again, it goes back there: that device,
// or nothing while it is missing, no real device of its kind, or where the stream is already.
inline std::optional<SoundDevice> headsetBack(const std::vector<SoundDevice>& devices,
                                              std::string_view headset, DeviceKind kind,
                                              std::string_view current) {
    if (headset.empty() || headset == current) return std::nullopt;
    for (const auto& device : devices) {
        if (device.name == headset && isReal(device, kind)) return device;
    }
    return std::nullopt;
}

// How often one stream is moved back onto the headset. A server whose policy keeps moving it off
// again gets a few moves, then the headset counts as gone (the station's retry starts afresh):
// that bounds a fight with the server, not the moves a person makes in a mixer. A stream that
// stayed on a headset a while was moved off it by someone, however often before, and its count
// starts again. Times in nanoseconds of a monotonic clock.
class HeadsetRescues {
  public:
    static constexpr int maxMoves = 4;
    // Longer than a server's policy takes to undo a move; shorter than a person takes to make
    // the next one.
    static constexpr std::uint64_t stayed = 250'000'000;

    // The server has the stream on a headset at `now`.
    void onHeadset(std::uint64_t now) {
        if (!onSince_) onSince_ = now;
    }
    // The server has it off the headset at `now`.
    void offHeadset(std::uint64_t now) {
        if (onSince_ && now - *onSince_ >= stayed) moves_ = 0;
        onSince_.reset();
    }
    // Whether the stream may be moved back once more; the move counts.
    bool mayMove() {
        if (moves_ >= maxMoves) return false;
        ++moves_;
        return true;
    }

  private:
    int moves_ = 0;
    std::optional<std::uint64_t> onSince_;
};

}  // namespace talvane
