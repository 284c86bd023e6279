#pragma once

// How whole a steady tone came through a path of real audio: the share of its 50 ms stretches
// heard at -20 dBFS or more (a gap of a few milliseconds leaves one above that, one mostly silent
// does not), and its level over all of them.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace talvane::testing {

struct Wholeness {
    double share = 0;
    double levelDb = -200;

    bool whole() const { return share >= 0.95; }
    // Whole, and within 3 dB of the level `like` came through at.
    bool wholeLike(const Wholeness& like) const {
        return whole() && std::abs(levelDb - like.levelDb) <= 3;
    }
    friend std::ostream& operator<<(std::ostream& out, const Wholeness& heard) {
        return out << heard.share * 100 << " % of 50 ms stretches at " << heard.levelDb << " dBFS";
    }
};

inline Wholeness wholeness(const std::vector<float>& heard) {
    constexpr std::size_t stretch = 2400;
    const auto dbfs = [](double meanSquare) {
        return 10 * std::log10(std::max(meanSquare, 1e-20));
    };
    std::size_t stretches = 0;
    std::size_t loud = 0;
    double all = 0;
    for (std::size_t at = 0; at + stretch <= heard.size(); at += stretch) {
        double sum = 0;
        for (std::size_t i = at; i < at + stretch; ++i) sum += double(heard[i]) * heard[i];
        all += sum;
        ++stretches;
        if (dbfs(sum / stretch) >= -20) ++loud;
    }
    if (stretches == 0) return {};
    return {double(loud) / double(stretches), dbfs(all / double(stretches * stretch))};
}

// Where a steady tone broke, as a listener hears it: 10 ms or more below -45 dBFS (a gap) or 10 dB
// under the tone's median level (a dip); each break's start in ms from `from` samples on, which
// leaves out what a recording brings before its first piece of sound.
inline std::vector<double> breaks(const std::vector<float>& heard, std::size_t from = 0) {
    constexpr std::size_t window = 480;
    std::vector<float> levels;
    for (std::size_t at = from; at + window <= heard.size(); at += window) {
        double sum = 0;
        for (std::size_t i = at; i < at + window; ++i) sum += double(heard[i]) * heard[i];
        levels.push_back(static_cast<float>(std::sqrt(sum / window)));
    }
    std::vector<double> found;
    if (levels.empty()) return found;
    std::vector<float> sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                     sorted.end());
    const double dip = sorted[sorted.size() / 2] * std::pow(10.0, -10.0 / 20);
    const double gap = std::pow(10.0, -45.0 / 20);
    bool broken = false;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const bool low = levels[i] < gap || levels[i] < dip;
        if (low && !broken) found.push_back(double(i) * 10);
        broken = low;
    }
    return found;
}

// A machine busy with other work breaks a stretch of real audio now and then, the test's own
// players and listeners included; a path that can't keep up breaks every one. So a path is heard
// stretch after stretch, six at most, until one is whole (like `like`, when given): all it heard,
// the whole one last.
template <class Hear>
std::vector<Wholeness> hearUntilWhole(Hear hear, std::optional<Wholeness> like = std::nullopt) {
    std::vector<Wholeness> heard;
    for (int stretch = 0; stretch < 6; ++stretch) {
        heard.push_back(hear());
        if (like ? heard.back().wholeLike(*like) : heard.back().whole()) break;
    }
    return heard;
}

inline std::string describe(const std::vector<Wholeness>& heard) {
    std::ostringstream text;
    for (const auto& stretch : heard) text << "\n  " << stretch;
    return text.str();
}

}  // namespace talvane::testing
