#pragma once

// The seam for launching a helper program and watching it: its merged output arrives in chunks,
// its end as an exit code or a signal. Each launch is its own object, so an exit can always be
// told apart from the exit of an earlier launch.

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace talvane {

// How a child process ended.
struct ChildExit {
    // True when a signal ended it; `code` is then the signal's number, else the exit code.
    bool crashed = false;
    int code = 0;
    bool operator==(const ChildExit&) const = default;
};

struct ChildLaunch {
    QString program;
    QStringList arguments;  // passed as they are: no shell ever reads them
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

class ChildProcess : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~ChildProcess() override = default;

    // Starts the program; on failure the error's description, and no signal follows.
    virtual std::optional<QString> start(const ChildLaunch& launch) = 0;
    // Asks the process to end (SIGTERM) without waiting for it.
    virtual void terminate() = 0;
    virtual qint64 processId() const = 0;

  signals:
    // Standard output and standard error, merged, as they arrive.
    void output(const QByteArray& chunk);
    // Once, when a started process has ended.
    void exited(const talvane::ChildExit& exit);
};

using ChildProcessFactory = std::function<std::unique_ptr<ChildProcess>()>;

// Child processes run by QProcess with merged channels.
ChildProcessFactory systemChildProcesses();

// The helper program `name` in the same folder as the running executable.
QString executableBesideApplication(const QString& name);

}  // namespace talvane
