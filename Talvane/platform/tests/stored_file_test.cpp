/*
 * Exercises reading, atomic replacement and moving aside of small stored files, on real files in a
 * temporary folder. Each test sets up a state on disk, makes its calls and then looks at the
 * folder again, so lost content and leftover files show as well as wrong return values. A
 * replacement returns nothing on success and the error's text on failure, a read returns a variant
 * of bytes or error text, and a move aside returns the new path or nothing. Expected errors are
 * built from errno values with qt_error_string, so the checks don't depend on the system's
 * wording.
 */
#include "platform/stored_file.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "platform/file_size_limit.hpp"
#include "named_pipe.hpp"
#include "platform/test_files.hpp"

namespace talvane {
namespace {

using testing::contentOf;
using testing::put;

// Hidden entries are included so that a temporary file with a leading dot, left over from a write,
// would show up.
QStringList entries(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

TEST(StoredFile, ReplacesTheFileWholeWithTheGivenMode) {
    QTemporaryDir dir;
    const QString path = dir.filePath("show.json");
    ASSERT_TRUE(put(path, "old"));
    EXPECT_EQ(replaceFileAtomically(path, "new content"), std::nullopt);
    EXPECT_EQ(contentOf(path), "new content");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file-type bits and leaves the permissions. The call above passes no mode,
    // so owner-only read and write is its default.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir), QStringList{"show.json"});
}

// A disk that takes the file's creation but refuses its bytes, as a full one does.
TEST(StoredFile, AWriteTheDiskRefusesKeepsTheOldFileAndSaysWhy) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    ASSERT_TRUE(put(path, "{\"talvaneName\": \"Main Hall\"}"));
    std::optional<QString> failure;
    {
        // The limit ends with this block, so the checks below run without it. 4096 bytes can't fit
        // under 8, and the write fails with EFBIG.
        testing::FileSizeLimit fullDisk(8);
        failure = replaceFileAtomically(path, QByteArray(4096, 'x'));
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, qt_error_string(EFBIG));
    EXPECT_EQ(contentOf(path), "{\"talvaneName\": \"Main Hall\"}");
    EXPECT_EQ(entries(dir), QStringList{"settings.json"}) << "the half-written file is left behind";
}

TEST(StoredFile, ADirectoryInThePlaceOfTheFileIsNeitherReadNorReplaced) {
    QTemporaryDir dir;
    const QString path = dir.filePath("auth.json");
    ASSERT_TRUE(QDir().mkpath(path));
    const auto read = readWholeFile(path);
    ASSERT_TRUE(std::holds_alternative<QString>(read));
    EXPECT_EQ(std::get<QString>(read), qt_error_string(EISDIR));
    // The listing below also shows that a failed replacement leaves no temporary file beside the
    // directory.
    EXPECT_TRUE(replaceFileAtomically(path, "{}").has_value());
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(entries(dir), QStringList{"auth.json"});
}

// Nothing writes to a named pipe put in a file's place: reading it would wait for ever.
TEST(StoredFile, ANamedPipeInThePlaceOfTheFileIsRefusedWithoutWaiting) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    test_support::NamedPipeInTheWay pipe(path.toStdString());
    ASSERT_TRUE(pipe.made());
    const auto read = readWholeFile(path);
    // Looked at before the result: a true value means the read got stuck on the pipe. The refusal
    // itself comes back as EINVAL's text, not as empty content.
    EXPECT_FALSE(pipe.released_a_reader()) << "the read waited for a writer";
    ASSERT_TRUE(std::holds_alternative<QString>(read));
    EXPECT_EQ(std::get<QString>(read), qt_error_string(EINVAL));
}

TEST(StoredFile, ReadsAWholeFileAndNamesAMissingOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(put(dir.filePath("a.json"), QByteArray(100000, 'a')));
    const auto read = readWholeFile(dir.filePath("a.json"));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(read));
    EXPECT_EQ(std::get<QByteArray>(read).size(), 100000);
    const auto missing = readWholeFile(dir.filePath("b.json"));
    ASSERT_TRUE(std::holds_alternative<QString>(missing));
    EXPECT_EQ(std::get<QString>(missing), qt_error_string(ENOENT));
}

TEST(StoredFile, MovesAnUnreadableFileAsideWithoutReplacingAnEarlierOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    ASSERT_TRUE(put(path, "first"));
    // The time goes in front of the extension. A second move within the same second finds that
    // name taken and, with no further tries allowed, returns nothing and leaves both files as they
    // were.
    const auto aside = moveAsideUnreadable(path, 1700000000);
    EXPECT_EQ(aside, dir.filePath("settings.unreadable-1700000000.json"));
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(put(path, "second"));
    EXPECT_EQ(moveAsideUnreadable(path, 1700000000), std::nullopt);
    EXPECT_EQ(contentOf(dir.filePath("settings.unreadable-1700000000.json")), "first");
    EXPECT_EQ(contentOf(path), "second");
}

}  // namespace
// Names taken by a directory or a file are passed over, never replaced; a directory in the
// file's own place moves like a file.
TEST(StoredFile, MovesAsideToTheFirstFreeNameWhenAskedToTryMore) {
    QTemporaryDir dir;
    const QString path = dir.filePath("show.json");
    // The directories hold something because a rename can silently replace an empty directory; the
    // entry inside proves which one survived or moved.
    ASSERT_TRUE(QDir(dir.path()).mkpath("show.unreadable-1700000000.json/inside"));
    ASSERT_TRUE(put(dir.filePath("show.unreadable-1700000000-2.json"), "earlier"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("show.json/kept"));
    // With up to 3 names allowed, the plain name is taken by a directory and the one ending in -2
    // by a file, so -3 is the first free one.
    const auto aside = moveAsideUnreadable(path, 1700000000, 3);
    EXPECT_EQ(aside, dir.filePath("show.unreadable-1700000000-3.json"));
    EXPECT_TRUE(QFileInfo(dir.filePath("show.unreadable-1700000000-3.json/kept")).isDir());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(contentOf(dir.filePath("show.unreadable-1700000000-2.json")), "earlier");
    EXPECT_TRUE(QFileInfo(dir.filePath("show.unreadable-1700000000.json/inside")).isDir());

    ASSERT_TRUE(put(path, "again"));
    EXPECT_EQ(moveAsideUnreadable(path, 1700000000, 3), std::nullopt);  // every name taken
    EXPECT_EQ(contentOf(path), "again");
}

}  // namespace talvane
