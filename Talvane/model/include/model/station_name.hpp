#pragma once

// The station name that crew phones see and that the media server is started with.

#include <QString>
#include <optional>

namespace talvane {

// The name at start: the stored one (even empty), else the computer's name, else "Talvane";
// control characters are taken out of the first two.
QString initialStationName(const std::optional<QString>& stored,
                           const std::optional<QString>& computerName);

// Removes space separators and tabs from both ends; line breaks stay.
QString trimStationName(const QString& name);

// Whether the media server may be given this name: one that starts with "-" could be read as an
// option, and a control character (or another character `withoutControlCharacters` takes out)
// could forge lines of the server's log or config.
bool isSoundStationName(const QString& name);

}  // namespace talvane
