#pragma once

// Small texts several views share.

#include <QString>
#include <cstdint>

namespace talvane {

// "1 h 1 m" from an hour on, "59 s" under a minute, else "59 m".
QString formatDuration(std::uint64_t seconds);

}  // namespace talvane
