#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pulse_loop.hpp"

namespace talvane {

// Every source of the server, or nothing when it cannot be asked. Blocks for at most a few
// seconds.
std::optional<std::vector<PulseSourceInfo>> listPulseSources(const std::string& server);
std::optional<PulseSourceInfo> findPulseSource(const std::string& server, const std::string& name);

}  // namespace talvane
