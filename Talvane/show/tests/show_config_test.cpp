#include <gtest/gtest.h>

#include "show/show_config.hpp"

namespace talvane {
namespace {

TEST(ShowConfigPartyId, FirstAid) { EXPECT_EQ(ShowConfig::partyId("First Aid"), "first-aid"); }

}  // namespace
}  // namespace talvane
