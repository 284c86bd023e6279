#pragma once

// Reading and writing one shared record on its own, by the same rules that
// apply to it inside a message.

#include <string>
#include <string_view>

#include "proto/records.hpp"
#include "proto/result.hpp"

namespace proto {

// Defined for Target, SignalKind, CallEndReason, Cue, DenyReason, Party,
// StationInfo, JoinRequest, RolePreset, TallySource and StationReport.
template <class Record>
Result<Record> record_from_json(std::string_view text);

template <class Record>
std::string record_to_json(const Record& record);

}  // namespace proto
