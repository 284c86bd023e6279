// Reads any input as a client message. Whatever reads must write a text that
// reads back as an equal message and is written again unchanged (except a
// report with a float beyond the 32-bit range: it reads as infinity, which is
// written as null and does not read back); whatever fails must carry the
// position of the failure in its display text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proto/client_msg.hpp"

namespace {

bool ends_with_position(const proto::Error& e) {
    const std::string suffix =
        " at line " + std::to_string(e.line()) + " column " + std::to_string(e.column());
    const std::string& what = e.what();
    return what.size() == e.message().size() + suffix.size() &&
           what.compare(e.message().size(), suffix.size(), suffix) == 0;
}

bool floats_are_finite(const proto::ClientMsg& msg) {
    const auto* report = msg.get_if<proto::ClientMsg::Report>();
    return report == nullptr || (std::isfinite(report->rtt_ms) && std::isfinite(report->jitter_ms));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = proto::ClientMsg::from_json(text);
    if (!first) {
        if (!ends_with_position(first.error())) std::abort();
        return 0;
    }
    const std::string written = first->to_json();
    if (!floats_are_finite(*first)) return 0;
    auto second = proto::ClientMsg::from_json(written);
    if (!second || !(*second == *first) || second->to_json() != written) std::abort();
    return 0;
}
