/*
 * Runs SocketAddr::parse over a table of texts and compares what to_string writes back, so an
 * accepted row checks reading and writing together. The refused rows pin down missing ports,
 * broken brackets, ports out of range and host names.
 */
#include "rtc/address.hpp"

#include <gtest/gtest.h>

namespace {

using rtc::SocketAddr;

TEST(SocketAddr, ReadsAnIpAndAPort) {
    struct Case {
        const char* text;
        const char* read;  // as to_string() writes it back; nullptr when refused
    };
    const Case cases[] = {
        {"192.0.2.1:3478", "192.0.2.1:3478"},
        {"[2001:db8::1]:3478", "[2001:db8::1]:3478"},
        {"2001:db8::1:3478", "[2001:db8::1]:3478"},  // the last colon starts the port
        {"[192.0.2.1]:3478", "192.0.2.1:3478"},
        {"192.0.2.1:0", "192.0.2.1:0"},
        {"192.0.2.1", nullptr},
        {"[::1]", nullptr},
        {"[::1", nullptr},
        {"[::1]x:3478", nullptr},
        {"[::1]:", nullptr},
        {"192.0.2.1:", nullptr},
        {"192.0.2.1:65536", nullptr},
        {"192.0.2.1:+1", nullptr},
        {"example.org:3478", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = SocketAddr::parse(c.text);
        if (!c.read) {
            EXPECT_FALSE(read.has_value());
            continue;
        }
        // ASSERT leaves the test here because the next line dereferences the optional; the EXPECT
        // for refused rows lets the loop go on.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->to_string(), c.read);
    }
}

}  // namespace
