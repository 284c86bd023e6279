/*
 * Checks how the end of a server process becomes a report. Some tests call the free functions for
 * the cause and the event directly; others drive the reporter object with a recording client and
 * look at what it captured. An exit is written as a pair, signal flag first and number second, and
 * goes in beside the log lines that may supply the cause and the attachment. No process is
 * started.
 */
#include <gtest/gtest.h>

#include "server/server_exit_report.hpp"

namespace talvane {
namespace {

struct ExitRecordingReporter final : CrashReporter {
    bool on = true;
    std::vector<ReportEvent> events;
    bool enabled() const override { return on; }
    void capture(const ReportEvent& event) override { events.push_back(event); }
};

QStringList numberedLines(int count) {
    QStringList lines;
    for (int i = 1; i <= count; ++i) lines << QString("line %1").arg(i);
    return lines;
}

TEST(ServerExitReport, ExitCodeCauseIsReportedOncePerRun) {
    ExitRecordingReporter client;
    ServerExitReporter reporter(&client);
    reporter.reportServerExit({false, 1}, {"starting", "listening"});
    // The cause is the same as before, so the new log text doesn't make it a new report. Exit 2
    // below is another cause, which leaves two events.
    reporter.reportServerExit({false, 1}, {"again"});
    reporter.reportServerExit({false, 2}, {});
    ASSERT_EQ(client.events.size(), 2u);
    const ReportEvent& first = client.events[0];
    EXPECT_EQ(first.message, "Media server stopped: exit 1");
    EXPECT_EQ(first.level, "error");
    EXPECT_EQ(first.tags, (std::vector<std::pair<QString, QString>>{{"exit_code", "1"}}));
    ASSERT_EQ(first.attachments.size(), 1u);
    EXPECT_EQ(first.attachments[0].fileName, "intercom-server.log");
    EXPECT_EQ(first.attachments[0].content, "starting\nlistening");
    EXPECT_EQ(client.events[1].message, "Media server stopped: exit 2");
}

TEST(ServerExitReport, NewestPanicLineIsTheCause) {
    QStringList log = numberedLines(60);
    log[9] = "thread 'main' panicked at first";
    log[49] = "thread 'net' panicked at second";
    EXPECT_EQ(serverExitCause({false, 101}, log), "thread 'net' panicked at second");
    EXPECT_EQ(serverExitEvent({false, 101}, log).message,
              "Media server stopped: thread 'net' panicked at second");
}

TEST(ServerExitReport, SignalIsToldFromAnExitCode) {
    const ReportEvent event = serverExitEvent({true, 11}, {});
    EXPECT_EQ(event.message, "Media server stopped: signal 11");
    // The tag holds the signal negated, so signal 11 can't be read as exit code 11.
    EXPECT_EQ(event.tags[0].second, "-11");
}

TEST(ServerExitReport, AttachesTheLast200Lines) {
    const ReportEvent full = serverExitEvent({false, 1}, numberedLines(500));
    const QList<QByteArray> lines = full.attachments[0].content.split('\n');
    // A newline at the end would make the split yield 201 parts.
    ASSERT_EQ(lines.size(), 200);
    EXPECT_EQ(lines.front(), "line 301");
    EXPECT_EQ(lines.back(), "line 500");
    EXPECT_EQ(serverExitEvent({false, 1}, numberedLines(3)).attachments[0].content,
              "line 1\nline 2\nline 3");
}

TEST(ServerExitReport, DisabledClientGetsNothingAndRemembersNothing) {
    ExitRecordingReporter client;
    client.on = false;
    ServerExitReporter reporter(&client);
    reporter.reportServerExit({false, 1}, {});
    EXPECT_TRUE(client.events.empty());
    client.on = true;
    reporter.reportServerExit({false, 1}, {});
    EXPECT_EQ(client.events.size(), 1u);
    ServerExitReporter none(nullptr);
    none.reportServerExit({false, 1}, {});  // no client at all: nothing happens
}

}  // namespace
}  // namespace talvane
