#pragma once

#include <memory>
#include <string>

#include "director/audio_backends.hpp"

namespace talvane {

// Duplex audio through the sound server: one record and one playback stream at 48 kHz on a
// threaded main loop, with echo cancellation and gain control on the microphone. `server` empty
// means the user's default server.
std::unique_ptr<DuplexAudioBackend> makePulseDuplexBackend(const std::string& server = {});

}  // namespace talvane
