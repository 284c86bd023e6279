#pragma once

// The computer's audio inputs as the sound server lists them.

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_input.hpp"
#include "feeds/feed_runner.hpp"

namespace talvane {

class DeviceAudioInputs final : public AudioInputDirectory {
  public:
    // The inputs of the sound server at `soundServer` (empty: the user's default one).
    explicit DeviceAudioInputs(const std::string& soundServer = {});
    explicit DeviceAudioInputs(std::unique_ptr<AudioDeviceSource> source);

    std::vector<AudioInput> all() override;
    std::optional<AudioInput> find(const QString& uid) override;

  private:
    std::unique_ptr<AudioDeviceSource> source_;
};

}  // namespace talvane
