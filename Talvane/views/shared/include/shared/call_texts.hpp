#pragma once

// The texts of the director station's calls and pings, as plain functions of the station's values;
// the calls panel shows them in the director window and in the menu-bar window.

#include <QString>
#include <cstddef>
#include <optional>
#include <string>

#include "engine_bindings/records.hpp"

namespace talvane::shared_view {

QString outgoingCallText(const intercom_engine::OutgoingCall& call);
// The symbol beside the outgoing call's text, and whether it can still be cancelled.
QString outgoingCallSymbol(const intercom_engine::OutgoingCallState& state);
bool outgoingCallCancellable(const intercom_engine::OutgoingCallState& state);
// Role and party name joined by " · ", absent parts and empty texts left out.
QString callDetail(const std::string& fromRole, const std::optional<std::string>& partyName);
// The party's name when the ping names one, else the sender's role.
QString pingDetail(const std::string& fromRole, const std::optional<std::string>& partyName);
// How many incoming calls wait: "1 call waiting", "3 calls waiting".
QString callsWaitingText(std::size_t calls);

}  // namespace talvane::shared_view
