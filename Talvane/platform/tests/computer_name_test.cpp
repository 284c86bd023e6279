/*
 * Checks how a computer name is chosen from a pretty name and a host name, and that the version
 * header's strings are usable.
 */
#include "platform/computer_name.hpp"

#include <gtest/gtest.h>

#include "platform/version.hpp"

namespace talvane {
namespace {

TEST(ComputerName, ThePrettyNameWinsUnlessBlank) {
    EXPECT_EQ(chooseComputerName("Front Office", "front-office"), QString("Front Office"));
    EXPECT_EQ(chooseComputerName("", "front-office"), QString("front-office"));
    EXPECT_EQ(chooseComputerName("  ", "front-office"), QString("front-office"));
    EXPECT_EQ(chooseComputerName("", ""), std::nullopt);
    // The real lookup always has an answer or nothing; it must not hang without hostnamed.
    const auto name = computerName();
    // Having no name is a valid result here, so only a name that was given is checked.
    if (name) {
        EXPECT_FALSE(name->trimmed().isEmpty());
    }
}

TEST(Version, HeaderCarriesTheProjectVersionAndABuildNumber) {
    EXPECT_STRNE(version::shortVersion, "");
    EXPECT_NE(QString::fromLatin1(version::shortVersion).count('.'), 0);
    bool isNumber = false;
    // An empty or non-numeric string clears the flag.
    QString::fromLatin1(version::buildNumber).toUInt(&isNumber);
    EXPECT_TRUE(isNumber);
}

}  // namespace
}  // namespace talvane
