#pragma once

// How much text one station can leave with the server. A station's name, role and keys stay in
// the roster every station gets and in the status document the application reads; cut to these
// bounds, a full intercom of stations from the network keeps that document small whatever they
// send.

#include <cstddef>
#include <string>

namespace stand_in {

// A station's name, and a role name that the show does not have.
inline constexpr std::size_t max_name_chars = 64;
// A typed message: the stations cut their own to the same length.
inline constexpr std::size_t max_message_chars = 500;

// The first `max_chars` characters (Unicode scalar values) of UTF-8 `text`, cut where a
// character begins.
std::string first_chars(std::string text, std::size_t max_chars);

}  // namespace stand_in
