// A station with two real network interfaces keeps its audio when the active
// one fails, and moves back once it has been good again for 5 s.

#include <gtest/gtest.h>

#include <string>

#include "skip_unless_ci.hpp"
#include "two_interface_network.hpp"

namespace {

using namespace std::chrono_literals;
using namespace station_test;

TEST(PathFailover, AudioMovesToTheOtherInterfaceAndBack) {
    if (geteuid() != 0) SKIP_OR_FAIL_IN_CI("skipped: network namespaces need root");
    if (!run_quietly("ip netns list")) SKIP_OR_FAIL_IN_CI("skipped: ip netns is not available");
    FailoverScene scene;
    if (!scene.net.ok()) SKIP_OR_FAIL_IN_CI("skipped: could not build the test namespaces");
    const std::string not_ready = scene.start();
    ASSERT_EQ(not_ready, "");
    Station& talker = scene.talker;
    Station& listener = scene.listener;
    EXPECT_EQ(talker.snapshot().network, "Ethernet");

    ASSERT_TRUE(scene.net.set_station_link("eth0", false));
    ASSERT_TRUE(eventually([&] { return logged(talker, "audio moved to cellular"); }))
        << log_of(talker);
    // The tone goes on over the other interface; how long the gap was is a figure for the
    // benchmarks, not something a loaded machine should fail.
    EXPECT_TRUE(eventually([&] { return listener.heard(440) > 0.5; })) << listener.heard(440);
    EXPECT_EQ(talker.snapshot().network, "cellular");

    ASSERT_TRUE(scene.net.set_station_link("eth0", true));
    EXPECT_TRUE(eventually([&] { return logged(talker, "audio moved to Ethernet"); }))
        << log_of(talker);
    EXPECT_TRUE(eventually([&] { return listener.heard(440) > 0.5; })) << listener.heard(440);
    EXPECT_TRUE(connected(talker)) << log_of(talker);
}

}  // namespace
