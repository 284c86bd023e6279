/*
 * Checks a typed key-value store that lives in memory or, given a path, in a JSON file. Reads fall
 * back when a key is missing or holds another type; writes signal their key and reach the file
 * later, on flush or on destruction. The file tests therefore close or flush one store and open a
 * second on the same path to see what was really saved. The rest put damaged files, a pipe or a
 * size limit in the way and check that existing content survives and that problem() tells the user
 * about it.
 */
#include "platform/user_defaults.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

#include "platform/file_size_limit.hpp"
#include "named_pipe.hpp"
#include "platform/test_files.hpp"
#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

using testing::contentOf;
using testing::put;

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
    // The fallback of -1 can't be mistaken for a parsed 5, so getting it back proves that text
    // isn't converted.
    EXPECT_DOUBLE_EQ(d.doubleValue("count", -1), -1);
    // Empty text is a stored value: the key is present and reads as an empty string, unlike a
    // missing key, which gives nullopt.
    d.setValue("empty", QString());
    EXPECT_TRUE(d.contains("empty"));
    EXPECT_EQ(d.stringValue("empty"), QString());
}

TEST(UserDefaults, FileStoreKeepsValuesAcrossInstancesAndRemovals) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Talvane.conf");
    {
        // The inner block ends the first store, and its destruction writes the file that the
        // second one reads.
        UserDefaults d(path);
        d.setValue("guestsAllowed", false);
        d.setValue("directorMasterLevel", 0.8);
        // Dots and hyphens are part of the key and must not split it into nested groups.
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

TEST(UserDefaults, EveryWriteSignalsItsKey) {
    UserDefaults d;
    QSignalSpy spy(&d, &UserDefaults::changed);
    d.setValue("talvaneSection", QStringLiteral("crew"));
    d.setValue("talvaneSection", QStringLiteral("crew"));
    d.remove("talvaneSection");
    // Setting the same value again and removing the key both signal, so three calls give three
    // signals.
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(2).at(0).toString(), QStringLiteral("talvaneSection"));
}

// Every kind of settings file that cannot be used: it is kept aside whole, the store starts from
// the defaults and says so, and the first change writes a new file instead of the old one.
TEST(UserDefaults, AnUnusableFileIsMovedAsideAndTheStoreStartsFromItsDefaults) {
    // Some of these are well-formed JSON and still unusable: a list instead of an object at the
    // top, a number past a double's range, and 2000 nested lists. The random bytes need an
    // explicit length because a zero byte inside would otherwise cut them short.
    const struct {
        const char* name;
        QByteArray content;  // empty: a directory stands there
    } cases[] = {
        {"truncated", R"({"talvaneName": "Main Hall", "directorMasterLevel": 0.)"},
        {"random bytes", QByteArray("\x8f\x00\xffP\x13\x07garbage\xc3", 14)},
        {"a top-level list", R"([{"talvaneName": "Main Hall"}])"},
        {"NaN", R"({"talvaneName": "Main Hall", "directorMasterLevel": NaN})"},
        {"a number past a double", R"({"talvaneName": "Main Hall", "directorMasterLevel": 1e999})"},
        {"too deeply nested", "{\"feeds\": " + QByteArray(2000, '[') + QByteArray(2000, ']') + "}"},
        {"a directory", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        if (c.content.isEmpty())
            ASSERT_TRUE(QDir().mkpath(path + "/inside"));
        else
            ASSERT_TRUE(put(path, c.content));

        UserDefaults d(path);
        // Nothing is salvaged: the truncated text still shows a complete talvaneName, yet the
        // store must start without it.
        EXPECT_FALSE(d.contains("talvaneName"));
        ASSERT_TRUE(d.problem().has_value());
        // The time in the name isn't known beforehand, so the pattern accepts any digits and
        // captures the path for the checks that follow.
        const QRegularExpression said(
            "^Your settings couldn't be read, so Talvane started with its defaults\\. The unreadable "
            "file is at (.*/settings\\.unreadable-[0-9]+\\.json)\\.$");
        const auto match = said.match(*d.problem());
        ASSERT_TRUE(match.hasMatch()) << d.problem()->toStdString();
        const QString aside = match.captured(1);
        if (c.content.isEmpty())
            EXPECT_TRUE(QFileInfo(aside + "/inside").isDir());
        else
            EXPECT_EQ(contentOf(aside), c.content);

        d.setValue("talvaneName", QStringLiteral("Side Hall"));
        EXPECT_TRUE(d.flush());
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(UserDefaults(path).stringValue("talvaneName"), QStringLiteral("Side Hall"));
        // Compared once more after the new file is written, since saving must not touch the copy
        // set aside. For the directory case both sides are empty.
        EXPECT_EQ(c.content.isEmpty() ? QByteArray() : contentOf(aside), c.content);
    }
}

// A named pipe in the file's place is not waited on: the application would hang before any
// window, deaf to a request to end. It goes aside like any other unusable file.
TEST(UserDefaults, ANamedPipeForASettingsFileIsMovedAsideWithoutWaiting) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    test_support::NamedPipeInTheWay pipe(path.toStdString());
    ASSERT_TRUE(pipe.made());
    // The file is read during construction, so a wait on the pipe would happen here.
    UserDefaults d(path);
    EXPECT_FALSE(pipe.released_a_reader()) << "the settings waited for a writer";
    ASSERT_TRUE(d.problem().has_value());
    EXPECT_TRUE(d.problem()->contains("/settings.unreadable-")) << d.problem()->toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
    d.setValue("talvaneName", QStringLiteral("Side Hall"));
    EXPECT_TRUE(d.flush());
    EXPECT_EQ(UserDefaults(path).stringValue("talvaneName"), QStringLiteral("Side Hall"));
}

TEST(UserDefaults, AnUnusableFileThatCannotBeMovedIsNeverWrittenOver) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("config");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/settings.json";
    ASSERT_TRUE(put(path, "{\"talvaneName\": "));
    // Every name it could be moved to is taken (a read-only folder would do the same, but root
    // writes there anyway).
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The name carries the current second. Taking five in a row, from now to now + 4, still blocks
    // the move if the clock ticks on before the store is opened.
    for (qint64 s = now; s < now + 5; ++s)
        ASSERT_TRUE(put(folder + QStringLiteral("/settings.unreadable-%1.json").arg(s), "x"));
    // Held by pointer so that the test can end the store itself and then check that the write on
    // destruction leaves the damaged file alone too.
    auto* store = new UserDefaults(path);
    ASSERT_TRUE(store->problem().has_value());
    EXPECT_TRUE(store->problem()->contains("Changes aren't saved while " + path + " is in the way."))
        << store->problem()->toStdString();
    store->setValue("talvaneName", QStringLiteral("Side Hall"));
    EXPECT_FALSE(store->flush());
    delete store;
    EXPECT_EQ(contentOf(path), "{\"talvaneName\": ");
}

TEST(UserDefaults, AMissingFileIsAFirstStartWithNothingToSay) {
    QTemporaryDir dir;
    UserDefaults d(dir.filePath("settings.json"));
    EXPECT_EQ(d.problem(), std::nullopt);
    // Checked while the store is still open: opening it does not create the file.
    EXPECT_FALSE(QFile::exists(dir.filePath("settings.json")));
}

TEST(UserDefaults, ChangesAreGatheredIntoOneLaterWriteAndNoneIsLostAtTheEnd) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    {
        UserDefaults d(path, std::chrono::milliseconds(100));
        // The 101 changes run without returning to the event loop, so the delayed write can't
        // happen in between. The one write that follows must hold the last value, 100 / 100.0 =
        // 1.0.
        for (int i = 0; i <= 100; ++i) d.setValue("directorMasterLevel", i / 100.0);
        // A fader drag does not rewrite the file on every step.
        EXPECT_FALSE(QFile::exists(path));
        ASSERT_TRUE(testing::waitUntil([&] { return QFile::exists(path); }));
        EXPECT_DOUBLE_EQ(UserDefaults(path).doubleValue("directorMasterLevel", -1), 1.0);

        // The last change before the end is written by the store's destruction.
        d.setValue("talvaneName", QStringLiteral("Last Word"));
    }
    EXPECT_EQ(UserDefaults(path).stringValue("talvaneName"), QStringLiteral("Last Word"));
}

TEST(UserDefaults, AFullDiskKeepsTheOldFileAndSaysSoUntilAWriteSucceeds) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    {
        UserDefaults d(path);
        d.setValue("talvaneName", QStringLiteral("Main Hall"));
    }
    const QByteArray before = contentOf(path);

    UserDefaults d(path);
    QSignalSpy problems(&d, &UserDefaults::problemChanged);
    // This change is held in memory until the flush below, which fails under the limit and leaves
    // the earlier file byte for byte as it was.
    d.setValue("directorName", QStringLiteral("Sam"));
    {
        testing::FileSizeLimit fullDisk(8);
        EXPECT_FALSE(d.flush());
    }
    EXPECT_EQ(contentOf(path), before);
    EXPECT_EQ(d.problem(), QStringLiteral("Couldn't save the settings (%1).").arg(qt_error_string(EFBIG)));
    EXPECT_EQ(problems.count(), 1);

    // The failed change was kept, so a second flush saves it without setting it again and clears
    // the problem.
    EXPECT_TRUE(d.flush());
    EXPECT_EQ(d.problem(), std::nullopt);
    EXPECT_EQ(UserDefaults(path).stringValue("directorName"), QStringLiteral("Sam"));
}

}  // namespace
}  // namespace talvane
