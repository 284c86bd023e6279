/*
 * Turns the end of a child process into an error event that carries the log's tail, and hands it
 * on unless the same cause was reported before.
 */
#include "server/server_exit_report.hpp"

namespace talvane {

namespace {
constexpr qsizetype kAttachedLines = 200;
}

int serverTerminationStatus(const ChildExit& exit) { return exit.crashed ? -exit.code : exit.code; }

QString serverExitCause(const ChildExit& exit, const QStringList& log) {
    // Read from the end, so the latest panic line wins over earlier ones and over the bare code.
    for (auto it = log.crbegin(); it != log.crend(); ++it)
        if (it->contains(QLatin1String("panicked"))) return *it;
    return (exit.crashed ? QStringLiteral("signal ") : QStringLiteral("exit ")) +
           QString::number(exit.code);
}

ReportEvent serverExitEvent(const ChildExit& exit, const QStringList& log) {
    ReportEvent event;
    event.message = "Media server stopped: " + serverExitCause(exit, log);
    event.level = "error";
    event.tags.emplace_back("exit_code", QString::number(serverTerminationStatus(exit)));
    // With 250 lines this is 50; with 30, the -170 is raised to 0 and the whole log goes along.
    const qsizetype first = std::max<qsizetype>(0, log.size() - kAttachedLines);
    event.attachments.push_back({"intercom-server.log", log.mid(first).join('\n').toUtf8()});
    return event;
}

void ServerExitReporter::reportServerExit(const ChildExit& exit, const QStringList& log) {
    if (!reporter_ || !reporter_->enabled()) return;
    const QString cause = serverExitCause(exit, log);
    if (reported_.contains(cause)) return;
    // Marked after the enabled check, so a cause met while reporting is off can still go out
    // later.
    reported_.insert(cause);
    reporter_->capture(serverExitEvent(exit, log));
}

}  // namespace talvane
