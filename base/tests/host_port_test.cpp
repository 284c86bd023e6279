/*
 * Holds the splitter and the port parser to tables of texts and expected outcomes. Each row runs
 * through the function under a trace of its text, so a failure names the input that caused it.
 */
#include "base/host_port.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <variant>

namespace {

using base::HostPort;
using base::HostPortFault;
using base::ZeroPort;
using std::nullopt;

// What the engine, the WebRTC session and the WebSocket URL reader give it: each then judges
// host and port by its own rules.
TEST(HostPort, SplitsAfterTheBracketsOrAtTheLastColon) {
    struct Case {
        std::string_view text;
        // One field for both outcomes: the alternative it holds tells the loop below whether the
        // row expects a split or a refusal.
        std::variant<HostPort, HostPortFault> split;
    };
    // The rows fix the edges: "host:" has an empty port where "relay.example.org" has none, and in
    // "[a]b]:5" the first "]" closes, so "b" is junk.
    const Case cases[] = {
        {"127.0.0.1:7700", HostPort{"127.0.0.1", "7700", false}},
        {"relay.example.org", HostPort{"relay.example.org", nullopt, false}},
        {"host:", HostPort{"host", "", false}},
        {"[::1]:9000", HostPort{"::1", "9000", true}},
        {"[::1]", HostPort{"::1", nullopt, true}},
        {"[::1]:", HostPort{"::1", "", true}},
        {"[]:80", HostPort{"", "80", true}},
        {"::1:7700", HostPort{"::1", "7700", false}},
        {"[::1]:5:6", HostPort{"::1", "5:6", true}},
        {"", HostPort{"", nullopt, false}},
        {"[::1", HostPortFault::UnclosedBracket},
        {"[::1]x:7700", HostPortFault::JunkAfterBracket},
        {"[a]b]:5", HostPortFault::JunkAfterBracket},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto split = base::split_host_port(c.text);
        if (const auto* fault = std::get_if<HostPortFault>(&c.split)) {
            ASSERT_FALSE(split.has_value());
            EXPECT_EQ(split.error(), *fault);
        } else {
            // An assertion, not an expectation: reading the value of a result that holds a fault
            // would throw from std::get.
            ASSERT_TRUE(split.has_value());
            EXPECT_EQ(*split, std::get<HostPort>(c.split));
        }
    }
}

TEST(HostPort, PortsAreDecimalDigitsUpTo65535) {
    struct Case {
        std::string_view text;
        std::optional<std::uint16_t> with_zero_refused;
        std::optional<std::uint16_t> with_zero_allowed;
    };
    // Leading zeros do not count against the range, so "00080" is 80; only "0" tells the two modes
    // apart.
    const Case cases[] = {
        {"7700", 7700, 7700},      {"65535", 65535, 65535},     {"00080", 80, 80},
        {"0", nullopt, 0},         {"65536", nullopt, nullopt}, {"99999999999", nullopt, nullopt},
        {"", nullopt, nullopt},    {"+80", nullopt, nullopt},   {"-1", nullopt, nullopt},
        {" 80", nullopt, nullopt}, {"80 ", nullopt, nullopt},   {"80x", nullopt, nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base::parse_port(c.text, ZeroPort::Refused), c.with_zero_refused);
        EXPECT_EQ(base::parse_port(c.text, ZeroPort::Allowed), c.with_zero_allowed);
    }
}

}  // namespace
