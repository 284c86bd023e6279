#include "headset_placement.hpp"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(HeadsetPlacement, OnlyTheDummyOutputOrAMonitorMeanTheHeadsetIsGone) {
    struct Case {
        const char* what;
        HeadsetPlacement placement;
        bool onHeadset;
    };
    const Case cases[] = {
        {"both on the headset", {"headset", "mic", false}, true},
        {"another real output and microphone", {"usb-speaker", "usb-mic", false}, true},
        {"playback on the dummy output", {"auto_null", "mic", false}, false},
        {"recording on the headset's monitor", {"headset", "headset.monitor", true}, false},
        {"both on the dummy output and its monitor",
         {"auto_null", "auto_null.monitor", true},
         false},
        {"the dummy's monitor by name alone", {"headset", "auto_null.monitor", false}, false},
        {"a microphone whose name merely ends like a monitor",
         {"headset", "desk.monitor", false},
         true},
        {"devices not known yet", {"", "", false}, true},
        {"a sink named like the dummy but longer", {"auto_null_2", "mic", false}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isOnHeadset(c.placement), c.onHeadset) << c.what;
    }
}

}  // namespace
}  // namespace talvane
