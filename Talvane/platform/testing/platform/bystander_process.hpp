#pragma once

// A process of this user that holds no socket at all: what a port or connection check must not
// take for the server.

#include <QProcess>

namespace talvane::testing {

struct Bystander {
    Bystander() {
        process.start("sleep", {"60"});
        process.waitForStarted();
    }
    ~Bystander() {
        process.kill();
        process.waitForFinished();
    }
    qint64 pid() const { return process.processId(); }
    QProcess process;
};

}  // namespace talvane::testing
