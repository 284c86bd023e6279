#pragma once

// The computer's name as a person knows it: the pretty host name that the desktop's settings show
// (systemd-hostnamed), else the network host name.

#include <QString>
#include <optional>

namespace talvane {

// Asks hostnamed on the system bus, waiting at most a second; falls back to the host name.
// Nothing when neither is known.
std::optional<QString> computerName();

// The choice itself: the pretty name unless it is blank, else the host name unless blank.
std::optional<QString> chooseComputerName(const QString& prettyHostName, const QString& hostName);

}  // namespace talvane
