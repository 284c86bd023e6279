#pragma once

// The report sent when the media server ends by itself: once per distinct cause in a run.

#include <QSet>
#include <QString>
#include <QStringList>

#include "platform/child_process.hpp"
#include "platform/crash_reporter.hpp"

namespace talvane {

// The cause of an exit: the newest log line holding "panicked", else "exit <code>" (or
// "signal <number>" when a signal ended the server).
QString serverExitCause(const ChildExit& exit, const QStringList& log);

// The termination status as the report's "exit_code" tag carries it: the exit code, or the
// signal's number negated when a signal ended the server.
int serverTerminationStatus(const ChildExit& exit);

// The event for one exit: message, level, tag and the log's last 200 lines as an attachment.
ReportEvent serverExitEvent(const ChildExit& exit, const QStringList& log);

class ServerExitReporter {
  public:
    explicit ServerExitReporter(CrashReporter* reporter) : reporter_(reporter) {}

    // Sends the report unless reporting is off or this cause was reported already.
    void reportServerExit(const ChildExit& exit, const QStringList& log);

  private:
    CrashReporter* reporter_;
    QSet<QString> reported_;
};

}  // namespace talvane
