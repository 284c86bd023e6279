#pragma once

// A crew station on Linux, standing in for a phone when delays are measured: one engine joined
// to a media server, its audio on the sound server through one record and one playback stream of
// fixed sizes. It runs its audio cycles in one of the two ways a phone's voice-processing unit
// does: clocked by the microphone (each block of microphone goes into the engine and the same
// number of frames comes out of it into the playback stream) or clocked by the output device
// (each playback request of one cycle takes the newest cycle of microphone and runs the engine
// once).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace bench {

// What starts a crew station's audio cycle.
enum class CrewClock {
    microphone,  // a complete record fragment
    output,      // a playback request
};

struct CrewStreams {
    // Record fragment: how much microphone the sound server hands over at once.
    std::uint32_t captureMs = 10;
    // Playback target: how much is queued for the speaker, at the least, once a block is written.
    std::uint32_t playbackMs = 20;
    CrewClock clock = CrewClock::microphone;
};

struct CrewAudioOptions {
    std::string pulseServer;  // empty: the user's default server
    std::string source;       // empty: the default source
    std::string sink;         // empty: the default sink
    CrewStreams streams;
};

// What went wrong with the audio since the start, as far as the station can see it.
struct CrewAudioCounts {
    std::uint64_t blocks = 0;      // microphone blocks run through the engine
    std::uint64_t underflows = 0;  // the speaker ran dry
    std::uint64_t dropped = 0;     // frames left out: clocked by the microphone, output blocks
                                   // not played (a pile-up ahead of the speaker, or no room yet);
                                   // by the output, microphone older than the newest cycle
    std::uint64_t standIns = 0;    // silent cycles run for microphone that came late; clocked
                                   // by the output, cycles whose microphone was not all there
};

class CrewAudio {
  public:
    // Starts the streams on the engine's audio handle; nothing, with `error` set, on failure.
    static std::unique_ptr<CrewAudio> start(std::uint64_t audioHandle,
                                            const CrewAudioOptions& options, std::string& error);
    // Once this returns no audio cycle touches the engine any more.
    ~CrewAudio();
    CrewAudio(const CrewAudio&) = delete;
    CrewAudio& operator=(const CrewAudio&) = delete;

    CrewAudioCounts counts() const;

    class Streams;

  private:
    explicit CrewAudio(std::unique_ptr<Streams> streams);
    std::unique_ptr<Streams> streams_;
};

}  // namespace bench
