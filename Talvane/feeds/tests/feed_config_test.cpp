/*
 * Pins down the saved JSON form of the feeds and the subtitle built from a config. One test fixes
 * the exact bytes and reads them back, the next covers the variations a reader must accept, and
 * the third takes faults one at a time to show that each rejects the list. Lists saved earlier
 * depend on this form, so a changed expectation here means a changed format.
 */
#include "feeds/feed_config.hpp"

#include <gtest/gtest.h>

namespace talvane {
namespace {

// Only the right channel varies, so configs built here differ just in being mono or a pair.
FeedConfig config(std::optional<std::int64_t> right) {
    FeedConfig c;
    c.id = QUuid::fromString(QStringLiteral("6f1c2b9e-0c1d-4a3e-9b2f-1d2e3f4a5b6c"));
    c.name = QStringLiteral("Program");
    c.deviceUID = QStringLiteral("alsa_input.usb-Focusrite");
    c.deviceName = QStringLiteral("Scarlett 2i2");
    c.leftChannel = 2;
    c.rightChannel = right;
    c.enabled = false;
    return c;
}

// The keys come out in alphabetical order because QJsonObject keeps them sorted, whatever order
// the encoder inserts them in. The id is given in lower case and must be written in upper case.
TEST(FeedConfigJson, WritesCompactObjectsWithTheIdUpperCaseAndNoRightChannelForMono) {
    const QByteArray data = encodeFeedConfigs({config(std::nullopt), config(3)});
    EXPECT_EQ(data,
              QByteArray(R"([{"deviceName":"Scarlett 2i2","deviceUID":"alsa_input.usb-Focusrite",)"
                         R"("enabled":false,"id":"6F1C2B9E-0C1D-4A3E-9B2F-1D2E3F4A5B6C",)"
                         R"("leftChannel":2,"name":"Program"},)"
                         R"({"deviceName":"Scarlett 2i2","deviceUID":"alsa_input.usb-Focusrite",)"
                         R"("enabled":false,"id":"6F1C2B9E-0C1D-4A3E-9B2F-1D2E3F4A5B6C",)"
                         R"("leftChannel":2,"name":"Program","rightChannel":3}])"));
    // Reading the same bytes back must restore both configs, including the absent right channel of
    // the first.
    EXPECT_EQ(decodeFeedConfigs(data), (std::vector<FeedConfig>{config(std::nullopt), config(3)}));
}

// The first entry leaves the right channel out and the second sets it to null; both must equal the
// mono config. They also differ in key order, in the id's letter case and in writing the left
// channel as 2 or 2.0, none of which may matter.
TEST(FeedConfigJson, ReadsMissingOrNullRightChannelAsMonoAndIgnoresUnknownKeys) {
    const QByteArray data =
        R"([{"id":"6f1c2b9e-0c1d-4a3e-9b2f-1d2e3f4a5b6c","name":"Program","extra":[1],)"
        R"("deviceUID":"alsa_input.usb-Focusrite","deviceName":"Scarlett 2i2",)"
        R"("leftChannel":2,"enabled":false},)"
        R"({"enabled":false,"rightChannel":null,"leftChannel":2.0,"deviceName":"Scarlett 2i2",)"
        R"("deviceUID":"alsa_input.usb-Focusrite","name":"Program",)"
        R"("id":"6F1C2B9E-0C1D-4A3E-9B2F-1D2E3F4A5B6C"}])";
    EXPECT_EQ(decodeFeedConfigs(data),
              (std::vector<FeedConfig>{config(std::nullopt), config(std::nullopt)}));
}

// Each faulty entry follows a good one, which shows that the good one is not kept on its own.
TEST(FeedConfigJson, AnyFaultInAnyEntryRejectsTheWholeList) {
    const QByteArray good =
        R"({"id":"6F1C2B9E-0C1D-4A3E-9B2F-1D2E3F4A5B6C","name":"P","deviceUID":"u",)"
        R"("deviceName":"d","leftChannel":0,"enabled":true})";
    // Proves the good entry readable first, so the rejections below come from the fault added and
    // not from this text.
    EXPECT_TRUE(decodeFeedConfigs("[" + good + "]").has_value());
    // An empty list is a valid result, unlike the nullopt expected of the faulty documents.
    EXPECT_EQ(decodeFeedConfigs("[]"), std::vector<FeedConfig>{});
    const auto withGood = [&](const QByteArray& entry) { return "[" + good + "," + entry + "]"; };
    // The first two break the document itself, by a missing end and by a bare object in place of a
    // list; the others break one field or the entry's type.
    const std::vector<std::pair<const char*, QByteArray>> bad = {
        {"not json", "[" + good + ","},
        {"not a list", good},
        {"entry not an object", withGood("[]")},
        {"missing name", withGood(R"({"id":"6F1C2B9E-0C1D-4A3E-9B2F-1D2E3F4A5B6C","deviceUID":"u",)"
                                  R"("deviceName":"d","leftChannel":0,"enabled":true})")},
        {"fractional channel",
         withGood(R"({"id":"6F1C2B9E-0C1D-4A3E-9B2F-1D2E3F4A5B6C","name":"P",)"
                  R"("deviceUID":"u","deviceName":"d","leftChannel":0.5,)"
                  R"("enabled":true})")},
        {"channel as text", withGood(R"({"id":"6F1C2B9E-0C1D-4A3E-9B2F-1D2E3F4A5B6C","name":"P",)"
                                     R"("deviceUID":"u","deviceName":"d","leftChannel":"0",)"
                                     R"("enabled":true})")},
        {"braced id",
         withGood(R"({"id":"{6F1C2B9E-0C1D-4A3E-9B2F-1D2E3F4A5B6C}","name":"P",)"
                  R"("deviceUID":"u","deviceName":"d","leftChannel":0,"enabled":true})")},
        {"enabled as number",
         withGood(R"({"id":"6F1C2B9E-0C1D-4A3E-9B2F-1D2E3F4A5B6C","name":"P",)"
                  R"("deviceUID":"u","deviceName":"d","leftChannel":0,"enabled":1})")},
        {"right channel as text",
         withGood(R"({"id":"6F1C2B9E-0C1D-4A3E-9B2F-1D2E3F4A5B6C","name":"P",)"
                  R"("deviceUID":"u","deviceName":"d","leftChannel":0,)"
                  R"("rightChannel":"1","enabled":true})")},
    };
    for (const auto& [why, document] : bad)
        EXPECT_EQ(decodeFeedConfigs(document), std::nullopt) << why;
}

// The stored left channel 2 shows as 3, and the pair 2 and 3 as "3–4" with an en dash.
TEST(FeedConfigSubtitle, CountsChannelsFromOne) {
    EXPECT_EQ(feedSubtitle(config(std::nullopt)), QStringLiteral("Scarlett 2i2 · ch 3"));
    EXPECT_EQ(feedSubtitle(config(3)), QStringLiteral("Scarlett 2i2 · ch 3\u20134"));
    FeedConfig mono = config(std::nullopt);
    // Channel 0 is the lowest one stored from zero and must show as 1.
    mono.leftChannel = 0;
    EXPECT_EQ(feedSubtitle(mono), QStringLiteral("Scarlett 2i2 · ch 1"));
}

}  // namespace
}  // namespace talvane
