#pragma once

// The check every message fuzz target makes: whatever reads must write a text
// that reads back as an equal message and is written again unchanged; whatever
// fails must carry the position of the failure in its display text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proto/result.hpp"

namespace proto_fuzz {

inline bool ends_with_position(const proto::Error& e) {
    const std::string suffix =
        " at line " + std::to_string(e.line()) + " column " + std::to_string(e.column());
    const std::string& what = e.what();
    return what.size() == e.message().size() + suffix.size() &&
           what.compare(e.message().size(), suffix.size(), suffix) == 0;
}

// `reads_back` says whether a message that was read can be expected to read
// back from its own text.
template <class Msg>
int check_round_trip(const std::uint8_t* data, std::size_t size,
                     bool (*reads_back)(const Msg&) = nullptr) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = Msg::from_json(text);
    if (!first) {
        if (!ends_with_position(first.error())) std::abort();
        return 0;
    }
    const std::string written = first->to_json();
    if (reads_back && !reads_back(*first)) return 0;
    auto second = Msg::from_json(written);
    if (!second || !(*second == *first) || second->to_json() != written) std::abort();
    return 0;
}

}  // namespace proto_fuzz
