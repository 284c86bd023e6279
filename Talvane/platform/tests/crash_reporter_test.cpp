/*
 * Runs the crash reporter on temporary folders and reads back what it leaves on disk. The first
 * two tests build LocalCrashReporter directly, switched on and off; the last goes through
 * startCrashReporting to see old reports cleared away. All of them capture the same small event,
 * so the expected values come from one place.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "platform/crash_reporter.hpp"

namespace talvane {
namespace {

ReportEvent exitEvent() {
    return {"Media server stopped: exit 1", "error", {{"exit_code", "1"}},
            {{"intercom-server.log", "a\nb"}}};
}

TEST(LocalCrashReporter, WritesEachEventAsAPrivateJsonFile) {
    QTemporaryDir dir;
    LocalCrashReporter reporter(dir.filePath("reports"), CrashReportingOptions{}, true);
    reporter.capture(exitEvent());
    // The same event again must give a second file, not replace the first.
    reporter.capture(exitEvent());
    const QStringList files = QDir(dir.filePath("reports")).entryList({"*.json"}, QDir::Files);
    ASSERT_EQ(files.size(), 2);
    QFile file(QDir(dir.filePath("reports")).filePath(files[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(o["message"].toString(), "Media server stopped: exit 1");
    EXPECT_EQ(o["level"].toString(), "error");
    EXPECT_EQ(o["environment"].toString(), "production");
    // The default of true makes a missing key fail: only a stored false passes.
    EXPECT_EQ(o["send_default_pii"].toBool(true), false);
    EXPECT_EQ(o["tags"].toObject()["exit_code"].toString(), "1");
    const QJsonObject attachment = o["attachments"].toArray()[0].toObject();
    EXPECT_EQ(attachment["file_name"].toString(), "intercom-server.log");
    EXPECT_EQ(attachment["content"].toString(), "a\nb");
}

TEST(LocalCrashReporter, OffWritesNothing) {
    QTemporaryDir dir;
    LocalCrashReporter reporter(dir.filePath("reports"), CrashReportingOptions{}, false);
    EXPECT_FALSE(reporter.enabled());
    reporter.capture(exitEvent());
    // Switched off, the reporter doesn't even make its folder.
    EXPECT_FALSE(QDir(dir.filePath("reports")).exists());
}

TEST(LocalCrashReporter, EveryRunKeepsItsNewestTwentyReportsInTheDataFolder) {
    QTemporaryDir dir;
    const QDir reports(dir.filePath("reports"));
    ASSERT_TRUE(reports.mkpath("."));
    // Left by earlier runs: older reports, and a file that is none of ours.
    for (int i = 1; i <= 25; ++i) {
        // The numbers aren't padded, so a plain sort by name would put 10 before 2 and drop the
        // wrong files.
        QFile old(reports.filePath(QStringLiteral("event-1000-%1.json").arg(i)));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    }
    QFile notes(reports.filePath("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();

    // Takes the data folder itself; the reports are expected in "reports" beneath it.
    const std::unique_ptr<CrashReporter> reporter = startCrashReporting(dir.path());
    ASSERT_TRUE(reporter->enabled());
    reporter->capture(exitEvent());
    reporter->capture(exitEvent());

    const QStringList kept = reports.entryList({"event-*.json"}, QDir::Files);
    // 25 old reports and 2 new ones make 27; keeping 20 drops the 7 oldest, numbers 1 to 7.
    EXPECT_EQ(kept.size(), LocalCrashReporter::kKeptReports);
    // The two new ones and the eighteen newest of before.
    for (int i = 1; i <= 7; ++i)
        EXPECT_FALSE(kept.contains(QStringLiteral("event-1000-%1.json").arg(i))) << i;
    for (int i = 8; i <= 25; ++i)
        EXPECT_TRUE(kept.contains(QStringLiteral("event-1000-%1.json").arg(i))) << i;
    EXPECT_TRUE(reports.exists("notes.txt"));
}

}  // namespace
}  // namespace talvane
