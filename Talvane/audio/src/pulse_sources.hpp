#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pulse_loop.hpp"

namespace talvane {

// How long a caller waits for a listing, counted from when the listing began.
inline constexpr std::chrono::milliseconds listingPatience{250};

// Every source of the server, or nothing when it cannot be asked or has not answered within
// `listingPatience` (the listing then goes on without the caller, on a thread of its own).
std::optional<std::vector<PulseSourceInfo>> listPulseSources(const std::string& server);
std::optional<PulseSourceInfo> findPulseSource(const std::string& server, const std::string& name);

}  // namespace talvane
