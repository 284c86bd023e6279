// Reads any input as a server message and checks the round trip.

#include "proto/server_msg.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return proto_fuzz::check_round_trip<proto::ServerMsg>(data, size);
}
