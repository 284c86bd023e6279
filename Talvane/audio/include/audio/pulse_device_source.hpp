#pragma once

#include <memory>
#include <string>

#include "audio/audio_input.hpp"

namespace talvane {

// The sources of the sound server at `server` (empty: the user's default server).
std::unique_ptr<AudioDeviceSource> makePulseDeviceSource(const std::string& server = {});

}  // namespace talvane
