/*
 * Tests the login item through the desktop entry file it keeps in an autostart folder, a temporary
 * one here. setEnabled returns nothing on success and a message on failure, while isEnabled goes
 * by the entry on disk. So the tests change that file or its folder behind the item's back and ask
 * again. The last tests check the text of the entry alone, without touching the disk.
 */
#include "platform/login_item.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "named_pipe.hpp"
#include "platform/file_size_limit.hpp"

namespace talvane {
namespace {

// Gives an empty string when the file can't be opened, so a missing entry fails the text checks.
QString readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

TEST(AutostartLoginItem, RegisteringWritesAnEntryAndUnregisteringRemovesIt) {
    QTemporaryDir home;
    // The autostart folder need not exist yet: a fresh account has none.
    AutostartLoginItem item(home.filePath("autostart"), "/opt/Talvane/Talvane");
    EXPECT_FALSE(item.isEnabled());

    EXPECT_EQ(item.setEnabled(true), std::nullopt);
    EXPECT_TRUE(item.isEnabled());
    const QString entry = readAll(item.entryPath());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/Talvane/Talvane\"\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));

    EXPECT_EQ(item.setEnabled(false), std::nullopt);
    EXPECT_FALSE(item.isEnabled());
    // Unregistering what is not registered is no failure.
    EXPECT_EQ(item.setEnabled(false), std::nullopt);
}

TEST(AutostartLoginItem, AnEntrySwitchedOffByTheDesktopCountsAsOff) {
    QTemporaryDir home;
    AutostartLoginItem item(home.path(), "/opt/Talvane/Talvane");
    ASSERT_EQ(item.setEnabled(true), std::nullopt);
    QFile file(item.entryPath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    // The file stays where it is: this key alone must make the entry count as off.
    file.write("Hidden=true\n");
    // Closing flushes the buffered line, so isEnabled() reads it.
    file.close();
    EXPECT_FALSE(item.isEnabled());
}

TEST(AutostartLoginItem, AFailedRegistrationReportsWhyAndLeavesItOff) {
    QTemporaryDir home;
    // A file where the folder should be: the folder cannot be made.
    QFile blocker(home.filePath("autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AutostartLoginItem item(home.filePath("autostart"), "/opt/Talvane/Talvane");
    const auto error = item.setEnabled(true);
    ASSERT_TRUE(error.has_value());
    // Only the start is compared, as the reason after it comes from the system.
    EXPECT_TRUE(error->startsWith("Couldn't "));
    EXPECT_FALSE(item.isEnabled());
}

TEST(AutostartLoginItem, AFullDiskKeepsTheEntryThatWasThereAndSaysWhy) {
    QTemporaryDir home;
    AutostartLoginItem item(home.path(), "/opt/Talvane/Talvane");
    ASSERT_EQ(item.setEnabled(true), std::nullopt);
    const QString before = readAll(item.entryPath());
    // Same folder, so the same entry file, but another program path: a write that got through
    // would change the text.
    AutostartLoginItem moved(home.path(), "/opt/Elsewhere/Talvane");
    std::optional<QString> error;
    {
        // The limit covers the write alone and ends with this block. 16 bytes are just enough for
        // the "[Desktop Entry]" line, so the new entry can't be written whole.
        testing::FileSizeLimit fullDisk(16);
        error = moved.setEnabled(true);
    }
    EXPECT_EQ(error, QStringLiteral("Couldn't write the login item (%1)").arg(qt_error_string(EFBIG)));
    // The failed write must leave neither a cut-off entry nor the new path.
    EXPECT_EQ(readAll(item.entryPath()), before);
    EXPECT_TRUE(item.isEnabled());
}

// Nothing writes to a named pipe in the entry's place: reading it would hold the application
// before its first window.
TEST(AutostartLoginItem, ANamedPipeInPlaceOfTheEntryCountsAsOffWithoutWaiting) {
    QTemporaryDir home;
    AutostartLoginItem item(home.path(), "/opt/Talvane/Talvane");
    test_support::NamedPipeInTheWay pipe(item.entryPath().toStdString());
    ASSERT_TRUE(pipe.made());
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(pipe.released_a_reader()) << "the entry was waited on";
    // Registering again puts a real entry in its place.
    EXPECT_EQ(item.setEnabled(true), std::nullopt);
    EXPECT_TRUE(item.isEnabled());
}

TEST(AutostartEntry, QuotesThePathSoItStaysOneArgument) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // Two escapings stack up. Quoting the argument turns $ into \$, and the entry's own string
    // rules then double the backslash, so the file holds \\$. A backslash in the path becomes two,
    // then four. A percent sign is doubled, since a single one starts a field code. The C++
    // literals double each backslash once more.
    const Case cases[] = {
        {"/opt/Talvane/Talvane", "Exec=\"/opt/Talvane/Talvane\"\n"},
        {"/home/sam/My Apps/Talvane", "Exec=\"/home/sam/My Apps/Talvane\"\n"},
        // Shell and field-code characters lose their meaning.
        {"/tmp/$HOME/`id`/100%/Talvane", "Exec=\"/tmp/\\\\$HOME/\\\\`id\\\\`/100%%/Talvane\"\n"},
        {"/tmp/a\"b\\c", "Exec=\"/tmp/a\\\\\"b\\\\\\\\c\"\n"},
    };
    for (const Case& c : cases) {
        const auto entry = autostartEntry(QString::fromUtf8(c.path));
        ASSERT_TRUE(entry.has_value()) << c.path;
        EXPECT_TRUE(entry->contains(QString::fromUtf8(c.exec))) << c.path << "\n"
                                                                << entry->toStdString();
    }
}

TEST(AutostartEntry, RefusesAPathThatWouldBreakTheEntry) {
    // A line break would end the Exec line and make the rest a key of its own: here Hidden=true,
    // which would switch the entry off.
    EXPECT_EQ(autostartEntry("/tmp/x\nHidden=true"), std::nullopt);
    EXPECT_EQ(autostartEntry("/tmp/x\rY"), std::nullopt);
    EXPECT_EQ(autostartEntry(""), std::nullopt);
}

}  // namespace
}  // namespace talvane
