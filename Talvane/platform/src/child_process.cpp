/*
 * Runs one child process through QProcess and passes its output and its end on as signals. `start`
 * blocks until the process is up or has failed; after that, output is emitted as it arrives and
 * `exited` follows the last of it.
 */
#include "platform/child_process.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace talvane {

namespace {

class SystemChildProcess final : public ChildProcess {
  public:
    SystemChildProcess() {
        // Standard error joins standard output in one stream, so `output` carries both.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        connect(&process_, &QProcess::readyRead, this, [this] {
            const QByteArray chunk = process_.readAll();
            if (!chunk.isEmpty()) emit output(chunk);
        });
        connect(&process_, &QProcess::finished, this,
                [this](int code, QProcess::ExitStatus status) {
                    // Whatever is still in the pipe belongs before the end.
                    const QByteArray rest = process_.readAll();
                    if (!rest.isEmpty()) emit output(rest);
                    // For a crash QProcess gives the signal's number as the code.
                    emit exited(ChildExit{status == QProcess::CrashExit, code});
                });
    }

    ~SystemChildProcess() override {
        // Nothing may be emitted while the process is killed on the way out.
        process_.disconnect(this);
        // The wait lets the killed child be reaped before QProcess is destroyed, and its limit of
        // 5 seconds keeps destruction from hanging.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    std::optional<QString> start(const ChildLaunch& launch) override {
        process_.setProgram(launch.program);
        process_.setArguments(launch.arguments);
        process_.setProcessEnvironment(launch.environment);
        process_.start(QIODevice::ReadOnly);
        // Blocks the calling thread for up to 10 seconds. A failure is told by the returned text
        // alone: the signals are disconnected, so this object reports nothing afterwards.
        if (!process_.waitForStarted(10000)) {
            QString error = process_.errorString();
            process_.disconnect(this);
            return error;
        }
        return std::nullopt;
    }

    void terminate() override { process_.terminate(); }
    qint64 processId() const override { return process_.processId(); }

  private:
    QProcess process_;
};

}  // namespace

ChildProcessFactory systemChildProcesses() {
    return [] { return std::make_unique<SystemChildProcess>(); };
}

QString executableBesideApplication(const QString& name) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

}  // namespace talvane
