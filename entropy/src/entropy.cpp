/*
 * Wraps getrandom in a loop that either fills the whole span or reports failure. The other
 * functions build on that loop: one hands it out as a replaceable source, one turns failure into
 * an abort, and the text generator draws its characters through the aborting form.
 */
#include "entropy/entropy.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace entropy {

bool fill(std::span<std::uint8_t> bytes) noexcept {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A call may return fewer bytes than asked, so each one continues at `done`; an
        // interrupted call is repeated at the same offset.
        const ssize_t n = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Source system_source() {
    return [](std::span<std::uint8_t> bytes) { return fill(bytes); };
}

void fill_or_abort(std::span<std::uint8_t> bytes) noexcept {
    if (fill(bytes)) return;
    std::fputs("the system's random generator cannot be read; stopping\n", stderr);
    std::abort();
}

std::string unpredictable_text(std::size_t length, std::string_view alphabet) {
    std::string out;
    // An empty alphabet would make the modulo below divide by zero, and one byte cannot index more
    // than 256 characters.
    if (alphabet.empty() || alphabet.size() > 256) return out;
    out.reserve(length);
    // Bytes at or above the largest multiple of the alphabet's size are drawn again, so
    // every character is equally likely.
    const unsigned limit = 256u - 256u % static_cast<unsigned>(alphabet.size());
    std::vector<std::uint8_t> bytes(length + 16);
    while (out.size() < length) {
        fill_or_abort(bytes);
        for (std::uint8_t b : bytes) {
            if (out.size() == length) break;
            // With "abc" the limit is 255: only byte 255 is redrawn, and each letter gets 85 of
            // the remaining values.
            if (b < limit) out.push_back(alphabet[b % alphabet.size()]);
        }
    }
    return out;
}

}  // namespace entropy
