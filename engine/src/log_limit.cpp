/*
 * Thins out a log stream: repeats of a line are counted and later summarised, and the lines
 * written in one second are capped. A new line first flushes what has fallen due, then the pending
 * repeats, then itself, so the returned lines keep their order. Written lines and repeat summaries
 * share the cap; the notice of dropped lines goes past it.
 */
#include "engine/log_limit.hpp"

#include <fmt/format.h>

#include <utility>

#include "engine/shared.hpp"

namespace engine::shared {

std::vector<std::string> LogLimiter::take(std::string line, LogInstant now) {
    std::vector<std::string> out = due(now);
    // A line that comes again only after a quiet window is news again, written at once.
    const bool quiet = now - last_seen_ >= kLogRepeatWindow;
    last_seen_ = now;
    // A repeat adds no output of its own, but whatever fell due is still returned.
    if (has_last_ && line == last_ && !quiet) {
        if (repeats_ == 0) repeats_since_ = now;
        ++repeats_;
        return out;
    }
    end_repeats(out, now);
    has_last_ = write(out, line, 1, now);
    // A dropped line's repeats are dropped too, not summarised under a line nobody saw.
    if (has_last_) last_ = std::move(line);
    return out;
}

std::vector<std::string> LogLimiter::due(LogInstant now) {
    std::vector<std::string> out;
    // Under a steady repeat this gives one summary per window, since the next repeat starts a new
    // count and time.
    if (repeats_ > 0 && now - repeats_since_ >= kLogRepeatWindow) end_repeats(out, now);
    end_second(out, now);
    return out;
}

bool LogLimiter::write(std::vector<std::string>& out, std::string text, std::size_t lines,
                       LogInstant now) {
    end_second(out, now);
    if (!second_open_) {
        second_open_ = true;
        second_start_ = now;
    }
    // A dropped summary counts for all the repeats it stood for, so the notice tells the true
    // number of lines lost.
    if (written_ == kMaxLogLinesPerSecond) {
        dropped_ += lines;
        return false;
    }
    ++written_;
    out.push_back(std::move(text));
    return true;
}

void LogLimiter::end_second(std::vector<std::string>& out, LogInstant now) {
    // The second runs from the first write after the previous one closed, not from a clock tick.
    if (!second_open_ || now - second_start_ < std::chrono::seconds(1)) return;
    if (dropped_ > 0) {
        out.push_back(fmt::format("{} {} dropped (more than {} in a second)", dropped_,
                                  dropped_ == 1 ? "line" : "lines", kMaxLogLinesPerSecond));
    }
    second_open_ = false;
    written_ = 0;
    dropped_ = 0;
}

void LogLimiter::end_repeats(std::vector<std::string>& out, LogInstant now) {
    if (repeats_ == 0) return;
    const std::size_t repeats = std::exchange(repeats_, 0);
    // One repeat costs no more than its summary.
    if (repeats == 1) {
        write(out, last_, 1, now);
        return;
    }
    const std::string count = fmt::format(" (repeated {} more times)", repeats);
    // The line is cut, never the count: with a limit of 100 and 12 repeats the suffix takes 25
    // bytes and leaves 75. The comparison keeps the unsigned subtraction from wrapping.
    const std::size_t room = max_line_bytes_ > count.size() ? max_line_bytes_ - count.size() : 0;
    write(out, keep_bytes(last_, room) + count, repeats, now);
}

}  // namespace engine::shared
