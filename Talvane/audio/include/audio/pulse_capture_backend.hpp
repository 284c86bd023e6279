#pragma once

#include <memory>
#include <string>

#include "audio/audio_backends.hpp"

namespace talvane {

// Capture of one source of the sound server at its own rate. `server` empty means the user's
// default server.
std::unique_ptr<CaptureBackend> makePulseCaptureBackend(const std::string& server = {});

}  // namespace talvane
