/*
 * Turns seconds into short text, dropping remainders: 59 gives "59 s", 119 "1 m", 3725 "1 h 2 m".
 */
#include "app/formatting.hpp"

namespace talvane {

QString formatDuration(std::uint64_t seconds) {
    if (seconds >= 3600)
        return QStringLiteral("%1 h %2 m").arg(seconds / 3600).arg(seconds % 3600 / 60);
    if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
    return QStringLiteral("%1 m").arg(seconds / 60);
}

}  // namespace talvane
