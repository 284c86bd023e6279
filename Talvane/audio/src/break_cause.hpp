#pragma once

// Why the listeners heard the microphone break up: the sound server's own cycle, or a computer
// that held the server or the audio cycles up. Only the first is mended by a smaller buffer size;
// told to a busy computer, that advice makes the server late more often.
//
// The server's own cycle is what it hands over in one piece when on time. A busy computer makes
// a server of small cycles hand pieces over late, together with the next, and a pile of them once
// it lets the server go on: those are no cycle of its own. While most of its hand-overs come on
// time, the middle one of their sizes is its cycle. A cycle made larger shows sooner: once the
// two newest hand-overs are both that large, a busy computer's pile being followed by a hand-over
// on time.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace talvane {

enum class BreakCause { computer, serverCycle };

// The cause of a gap the listeners heard, from the sizes in blocks of the server's recent
// hand-overs (nine at most, the newest first), the stand-in cycles in a row the listeners hear as a
// gap, and the blocks the queue holds. A server whose own cycle is longer than such a gap leaves
// one whenever it comes a cycle late, however idle the computer; one whose cycle is larger than
// the queue loses blocks at every hand-over. Smaller cycles break up only where something held
// the server or the cycles up for several of them.
inline BreakCause breakCause(std::span<const std::uint32_t> handOvers, std::uint32_t heard,
                             std::uint32_t capacity) {
    std::array<std::uint32_t, 9> sizes{};
    const std::size_t n = std::min(handOvers.size(), sizes.size());
    if (n == 0) return BreakCause::computer;
    std::copy_n(handOvers.begin(), n, sizes.begin());
    const auto middle = sizes.begin() + static_cast<std::ptrdiff_t>((n - 1) / 2);
    std::nth_element(sizes.begin(), middle, sizes.begin() + static_cast<std::ptrdiff_t>(n));
    const std::uint32_t newest = n < 2 ? handOvers[0] : std::min(handOvers[0], handOvers[1]);
    const std::uint32_t cycle = std::max(*middle, newest);
    return cycle > heard || cycle > capacity ? BreakCause::serverCycle : BreakCause::computer;
}

}  // namespace talvane
