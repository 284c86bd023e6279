// Reads any input as a client message and checks the round trip.

#include <cmath>

#include "proto/client_msg.hpp"
#include "round_trip.hpp"

namespace {

// A report with a float beyond the 32-bit range reads as infinity, which is
// written as null and does not read back.
bool floats_are_finite(const proto::ClientMsg& msg) {
    const auto* report = msg.get_if<proto::ClientMsg::Report>();
    return report == nullptr || (std::isfinite(report->rtt_ms) && std::isfinite(report->jitter_ms));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return proto_fuzz::check_round_trip<proto::ClientMsg>(data, size, &floats_are_finite);
}
