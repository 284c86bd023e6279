/*
 * Sends SIGTERM to this user's other processes that run the same executable file as the given
 * path, sparing the pids in `keep`. One walk through /proc narrows the entries by pid, owner and
 * executable link. The result holds the pids that took the signal; nothing waits for them to end,
 * so they may still be running on return.
 */
#include "platform/stale_processes.hpp"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace talvane {

std::vector<qint64> terminateOwnProcessesOf(const QString& executable,
                                            const std::vector<qint64>& keep) {
    std::vector<qint64> signalled;
    // The kernel's link has symbolic links resolved, so the path is resolved too; a missing file
    // gives an empty path and nothing is signalled.
    const QString target = QFileInfo(executable).canonicalFilePath();
    if (target.isEmpty()) return signalled;
    const uid_t me = getuid();
    const qint64 self = getpid();
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid <= 1 || pid == self) continue;
        if (std::find(keep.begin(), keep.end(), pid) != keep.end()) continue;
        const QByteArray dir = "/proc/" + entry.toLatin1();
        struct stat info {};
        if (stat(dir.constData(), &info) != 0 || info.st_uid != me) continue;
        // The kernel's own record of what the process runs; a command line can say anything.
        // (A replaced binary shows " (deleted)" and no longer matches.)
        const QString exe = QFileInfo(QString::fromLatin1(dir + "/exe")).symLinkTarget();
        if (exe != target) continue;
        // A process that ended since the listing makes kill() fail and is left out.
        if (kill(static_cast<pid_t>(pid), SIGTERM) == 0) signalled.push_back(pid);
    }
    return signalled;
}

}  // namespace talvane
