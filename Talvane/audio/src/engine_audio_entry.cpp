/*
 * Hands out the engine's mono and stereo process functions as one entry, and a monotonic
 * nanosecond clock that all callers share.
 */
#include <time.h>

#include "audio/audio_backends.hpp"
#include "intercom_engine/intercom_engine.h"

namespace talvane {

EngineAudioEntry EngineAudioEntry::engine() {
    return EngineAudioEntry{&intercom_audio_process, &intercom_audio_process_stereo};
}

namespace {

class MonotonicAudioClock final : public AudioClock {
  public:
    std::uint64_t nowNanoseconds() const override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Seconds are widened before multiplying: 2 s and 5 ns give 2,000,000,005.
        return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
               static_cast<std::uint64_t>(now.tv_nsec);
    }
};

}  // namespace

const AudioClock& AudioClock::system() {
    static const MonotonicAudioClock clock;
    return clock;
}

}  // namespace talvane
