// The feeds' real neighbours: the sound server's inputs, Qt's timers and the steady clock.

#include "feeds/device_audio_inputs.hpp"
#include "feeds/device_feed_capture.hpp"
#include "feeds/feed_runner.hpp"

namespace talvane {

FeedEnvironment FeedEnvironment::system(const std::string& soundServer) {
    FeedEnvironment environment;
    environment.makeCapture = [soundServer] {
        return std::make_unique<DeviceFeedCapture>(soundServer);
    };
    environment.inputs = std::make_shared<DeviceAudioInputs>(soundServer);
    environment.timers = std::make_shared<QtTimerFactory>();
    environment.clock = std::make_shared<SteadyMonotonicClock>();
    return environment;
}

}  // namespace talvane
