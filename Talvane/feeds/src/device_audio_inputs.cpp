/*
 * Lists the computer's audio inputs and finds one by uid, passing both requests to AudioInput with
 * the single device source held here, either made for a sound server or handed in.
 */
#include "feeds/device_audio_inputs.hpp"

#include "audio/pulse_device_source.hpp"

namespace talvane {

DeviceAudioInputs::DeviceAudioInputs(const std::string& soundServer)
    : DeviceAudioInputs(makePulseDeviceSource(soundServer)) {}

DeviceAudioInputs::DeviceAudioInputs(std::unique_ptr<AudioDeviceSource> source)
    : source_(std::move(source)) {}

std::vector<AudioInput> DeviceAudioInputs::all() {
    return AudioInput::all(*source_);
}
std::optional<AudioInput> DeviceAudioInputs::find(const QString& uid) {
    return AudioInput::find(uid, *source_);
}

}  // namespace talvane
