#include "cloud/property_list.hpp"

#include <gtest/gtest.h>

namespace talvane {
namespace {

QByteArray plist(const QByteArray& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + inner + "\n</plist>\n";
}

TEST(PropertyList, ReadsTheTextEntriesOfTheTopDictionary) {
    const auto texts = readPropertyListTexts(plist(
        "<dict>"
        "  <key>ParseAppId</key><string>app &amp; id</string>"
        "  <key>Empty</key><string/>"
        "  <key>Number</key><integer>42</integer>"
        "  <key>Flag</key><true/>"
        "  <key>Nested</key><dict><key>Inner</key><string>hidden</string></dict>"
        "  <key>List</key><array><string>a</string></array>"
        "  <key>Spaces</key><string>  kept  </string>"
        "</dict>"));
    ASSERT_TRUE(texts);
    const std::map<QString, QString> expected{
        {"ParseAppId", "app & id"}, {"Empty", ""}, {"Spaces", "  kept  "}};
    EXPECT_EQ(*texts, expected);
}

TEST(PropertyList, RefusesWhatIsNotADictionaryList) {
    const struct {
        const char* name;
        QByteArray document;
    } cases[] = {
        {"not XML", "ParseAppId = abc"},
        {"cut off", plist("<dict><key>A</key><string>b</string>").left(60)},
        {"top level is a list", plist("<array><string>a</string></array>")},
        {"top level is text", plist("<string>a</string>")},
        {"no plist element", "<dict><key>A</key><string>b</string></dict>"},
        {"mismatched tags", plist("<dict><key>A</key><string>b</integer></dict>")},
        {"empty", ""},
    };
    for (const auto& c : cases) EXPECT_FALSE(readPropertyListTexts(c.document)) << c.name;
}

TEST(PropertyList, AnEmptyDictionaryIsReadable) {
    const auto texts = readPropertyListTexts(plist("<dict/>"));
    ASSERT_TRUE(texts);
    EXPECT_TRUE(texts->empty());
}

}  // namespace
}  // namespace talvane
