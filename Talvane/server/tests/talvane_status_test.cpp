#include <gtest/gtest.h>

#include "server/talvane_status.hpp"

TEST(TalvaneStatusTest, Placeholder) { SUCCEED(); }
