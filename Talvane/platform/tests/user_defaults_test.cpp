#include "platform/user_defaults.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace talvane {
namespace {

TEST(UserDefaults, TypedReadsGiveTheFallbackForMissingOrOtherTypes) {
    UserDefaults d;
    d.setValue("flag", true);
    d.setValue("level", 0.25);
    d.setValue("name", QStringLiteral("Sam"));

    EXPECT_TRUE(d.boolValue("flag", false));
    EXPECT_TRUE(d.boolValue("missing", true));
    EXPECT_FALSE(d.boolValue("name", false));
    EXPECT_DOUBLE_EQ(d.doubleValue("level", 1.0), 0.25);
    EXPECT_DOUBLE_EQ(d.doubleValue("name", 1.0), 1.0);
    EXPECT_EQ(d.stringValue("name"), QStringLiteral("Sam"));
    EXPECT_EQ(d.stringValue("level"), std::nullopt);
    EXPECT_EQ(d.stringValue("missing"), std::nullopt);

    // Numbers are not text and text is not a number.
    d.setValue("count", QStringLiteral("5"));
    EXPECT_DOUBLE_EQ(d.doubleValue("count", -1), -1);
    d.setValue("empty", QString());
    EXPECT_TRUE(d.contains("empty"));
    EXPECT_EQ(d.stringValue("empty"), QString());
}

TEST(UserDefaults, FileStoreKeepsValuesAcrossInstancesAndRemovals) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Talvane.conf");
    {
        UserDefaults d(path);
        d.setValue("guestsAllowed", false);
        d.setValue("directorMasterLevel", 0.8);
        d.setValue("directorLevel.party.front-of-house", 0.5);
        d.setValue("talvaneName", QStringLiteral("Main Hall"));
        d.setValue("feeds", QJsonArray{QJsonObject{{"name", "Program"}, {"leftChannel", 0}}});
        d.setValue("gone", 1);
        d.remove("gone");
    }
    UserDefaults d(path);
    EXPECT_FALSE(d.boolValue("guestsAllowed", true));
    EXPECT_DOUBLE_EQ(d.doubleValue("directorMasterLevel", 0), 0.8);
    EXPECT_DOUBLE_EQ(d.doubleValue("directorLevel.party.front-of-house", 0), 0.5);
    EXPECT_EQ(d.stringValue("talvaneName"), QStringLiteral("Main Hall"));
    EXPECT_FALSE(d.contains("gone"));
    const auto feeds = d.jsonValue("feeds");
    ASSERT_TRUE(feeds && feeds->isArray());
    EXPECT_EQ(feeds->toArray().at(0).toObject().value("name").toString(), QStringLiteral("Program"));
}

TEST(UserDefaults, AnUnreadableFileGivesNoValues) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{not json");
    file.close();
    UserDefaults d(path);
    EXPECT_FALSE(d.contains("talvaneName"));
    EXPECT_TRUE(d.boolValue("guestsAllowed", true));
}

TEST(UserDefaults, EveryWriteSignalsItsKey) {
    UserDefaults d;
    QSignalSpy spy(&d, &UserDefaults::changed);
    d.setValue("talvaneSection", QStringLiteral("crew"));
    d.setValue("talvaneSection", QStringLiteral("crew"));
    d.remove("talvaneSection");
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(2).at(0).toString(), QStringLiteral("talvaneSection"));
}

}  // namespace
}  // namespace talvane
