#pragma once

// Keeps the log's rate bounded as its line length is, whatever a server sends: a line that
// repeats the last one written is counted, not written again, and past a number of lines in a
// second the rest are counted and dropped. What was counted shows as one line when the run ends
// or its window does. The caller says when each line comes, so a test drives the time.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace engine::shared {

using LogInstant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kMaxLogLinesPerSecond = 20;
// A line repeated for longer shows its count once per window; one that comes again only after a
// quiet window is written again.
inline constexpr auto kLogRepeatWindow = std::chrono::seconds(10);

class LogLimiter {
  public:
    // A summary is no longer than `max_line_bytes`: the repeated line is cut, never its count.
    explicit LogLimiter(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

    // The lines to write, oldest first, when `line` comes at `now`: what `due(now)` gives,
    // then a summary of the repeats it ends and the line itself, where the rate allows.
    std::vector<std::string> take(std::string line, LogInstant now);
    // The summaries whose window has ended by `now`.
    std::vector<std::string> due(LogInstant now);

  private:
    // Writes `text`, which stands for `lines` lines, when the second's bound allows.
    bool write(std::vector<std::string>& out, std::string text, std::size_t lines, LogInstant now);
    void end_second(std::vector<std::string>& out, LogInstant now);
    void end_repeats(std::vector<std::string>& out, LogInstant now);

    std::size_t max_line_bytes_;
    std::string last_;
    bool has_last_ = false;
    LogInstant last_seen_{};  // when a line last came, written or not
    std::size_t repeats_ = 0;
    LogInstant repeats_since_{};
    bool second_open_ = false;
    LogInstant second_start_{};
    std::size_t written_ = 0;
    std::size_t dropped_ = 0;
};

}  // namespace engine::shared
