#pragma once

// The one source of unpredictable bytes: ICE credentials and tie-breakers, STUN
// transaction ids, SSRCs, certificate serials, WebSocket keys and masks, session tokens.
// All of it comes from the kernel's generator and every read is checked.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace entropy {

// Fills all of `bytes`, or returns false when the generator cannot be read.
[[nodiscard]] bool fill(std::span<std::uint8_t> bytes) noexcept;

// A source that can be swapped for a fixed one where a test needs the same bytes each run.
using Source = std::function<bool(std::span<std::uint8_t>)>;
Source system_source();

// For callers with no way to report a failure: a predictable ICE password or DTLS serial
// is worse than stopping, so an unreadable generator ends the process with a message.
void fill_or_abort(std::span<std::uint8_t> bytes) noexcept;

template <class T>
requires std::is_trivially_copyable_v<T> && std::is_integral_v<T> T unpredictable()
noexcept {
    T value{};
    fill_or_abort(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
    return value;
}

// `length` characters drawn evenly from `alphabet` (at most 256 characters).
std::string unpredictable_text(std::size_t length, std::string_view alphabet);

}  // namespace entropy
