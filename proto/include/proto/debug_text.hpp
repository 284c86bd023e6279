#pragma once

#include <string>
#include <string_view>

namespace proto {

// A text in double quotes, with backslash, double quote and control
// characters escaped ("\n", "\t", "\u{1}"): how error texts and log lines
// show a text they quote.
std::string debug_quoted(std::string_view text);

}  // namespace proto
