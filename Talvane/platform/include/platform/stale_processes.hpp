#pragma once

// Ending helper processes that an earlier run left behind.

#include <QString>
#include <vector>

namespace talvane {

// Sends SIGTERM to every process of the current user whose executable (as the kernel reports it
// in /proc/<pid>/exe) is exactly `executable`, except the processes in `keep`. Other users'
// processes and other programs are never touched, whatever their command lines say. Returns the
// ids of the processes signalled; errors are ignored.
std::vector<qint64> terminateOwnProcessesOf(const QString& executable,
                                            const std::vector<qint64>& keep = {});

}  // namespace talvane
