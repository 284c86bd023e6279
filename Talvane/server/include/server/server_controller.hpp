#pragma once

// The media-server supervisor: launches "intercom-server", keeps its output, restarts it when it
// ends by itself, polls its status every second and sends it the operator's local commands.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/crash_reporter.hpp"
#include "platform/power_activity.hpp"
#include "server/local_server.hpp"
#include "server/server_exit_report.hpp"
#include "server/talvane_status.hpp"

namespace talvane {

// The server's output as log lines: split at line feeds; a line cut by a chunk boundary waits for
// its end; a line longer than `kLongestLine` bytes is kept as its beginning with "…" and the rest
// of it is skipped, so a server that prints without line breaks cannot fill the memory; empty
// lines and lines that are not UTF-8 are dropped.
class ServerLogLines {
  public:
    static constexpr qsizetype kLongestLine = 4096;

    // The lines this chunk completes.
    QStringList feed(QByteArrayView chunk);
    // What is left once the output has ended.
    QStringList finish();

  private:
    static void take(QByteArrayView bytes, QStringList& lines);

    QByteArray partial_;
    bool skipping_ = false;
};

class ServerController : public QObject {
    Q_OBJECT
  public:
    struct State {
        enum class Kind { Failed, Stopped, Starting, Running };
        Kind kind = Kind::Stopped;
        QString message;  // only for Failed: the sentence to show

        static State failed(QString message) { return {Kind::Failed, std::move(message)}; }
        static State stopped() { return {Kind::Stopped, {}}; }
        static State starting() { return {Kind::Starting, {}}; }
        static State running() { return {Kind::Running, {}}; }
        bool isFailed() const { return kind == Kind::Failed; }
        bool isStopped() const { return kind == Kind::Stopped; }
        bool isStarting() const { return kind == Kind::Starting; }
        bool isRunning() const { return kind == Kind::Running; }
        bool operator==(const State&) const = default;
    };

    struct Timings {
        std::chrono::milliseconds pollInterval{1000};
        std::chrono::milliseconds pollTimeout{2000};
        std::chrono::milliseconds commandTimeout{3000};
        std::chrono::milliseconds restartDelay{3000};
        std::chrono::milliseconds renameDelay{600};
    };

    struct Options {
        // The server program; empty means "intercom-server" beside the application's executable.
        QString executable;
        // Where show.json, auth.json and relay.json live (the application's data folder).
        QString dataFolder;
        Timings timings;
        // Seams; null means the real thing (QProcess, the logind inhibitor, no reporting).
        ChildProcessFactory processes;
        PowerActivity* power = nullptr;
        CrashReporter* reporter = nullptr;
        // Ends servers left over from an earlier run; null means our own user's processes whose
        // executable is exactly `executable`.
        std::function<void(const QString& executable, const std::vector<qint64>& keep)> killStale;
        // Whether process `pid` holds the port; null means the system's socket tables
        // (processListensOn).
        std::function<bool(qint64 pid, quint16 port)> portCheck;
    };

    static constexpr int kLogLimit = 500;
    static constexpr int kFailedPollLimit = 6;

    // Launches the server on `server`'s port and sends every request there.
    ServerController(LocalServer server, Options options, QObject* parent = nullptr);
    ~ServerController() override;

    // Where the server is launched to listen, and where every request to it goes.
    const LocalServer& localServer() const { return server_; }
    const State& state() const { return state_; }
    const std::optional<TalvaneStatus>& status() const { return status_; }
    const QStringList& log() const { return log_; }
    const QString& name() const { return name_; }
    int failedPolls() const { return failedPolls_; }
    bool hasProcess() const { return process_ != nullptr; }
    qint64 processId() const { return process_ ? process_->processId() : 0; }
    bool restartPending() const { return restartTimer_.isActive(); }
    // Whether the launched server holds its port now, asked of the system at this moment.
    bool holdsItsPort() const;
    // Earlier launches asked to end that have not ended yet.
    int lingeringProcesses() const { return static_cast<int>(retiring_.size()); }

    // Set by the application model before the first start.
    std::function<void()> onRunning;      // the server answers (again), or restarted behind us
    std::function<void()> onRelayChange;  // the document's relay value changed
    std::function<void()> onStatus;       // the document changed
    std::function<void()> onAnswer;       // every status poll the server answered

    // Launches the server with the station name `name` unless one is running already.
    void start(const QString& name);
    // Stops the server and keeps it stopped.
    void stop();
    // Stops the server now and starts it again with `name` after the rename delay.
    void restart(const QString& name);

    // One status poll; `done` runs once its answer is handled (or at once with no server).
    void pollStatus(std::function<void()> done = {});

    // Local commands: each posts to the server, ignores the answer, then polls; `done` runs after
    // that poll.
    void approveRequest(std::uint64_t requestId, const QString& role, std::function<void()> done = {});
    void declineRequest(std::uint64_t requestId, std::function<void()> done = {});
    void moveStation(std::uint32_t stationId, const QString& role, std::function<void()> done = {});
    void removeStation(std::uint32_t stationId, std::function<void()> done = {});

    // The paths the server is started with.
    QString executablePath() const;
    QString showFilePath() const;
    QString authFilePath() const;
    QString relayFilePath() const;

    // The sentences of the failed state.
    static const QString kMissingText;
    static const QString kNotAnsweringText;
    static const QString kNeverAnsweredText;
    static QString launchErrorText(const QString& description);
    // A status answer longer than the supervisor reads; its announced length when it gave one.
    static QString tooLargeText(std::optional<qint64> announcedBytes);
    static QString exitText(const ChildExit& exit, const QStringList& log);

  signals:
    void stateChanged();
    void statusChanged();
    void logChanged();

  private:
    void setState(State state);
    void setStatus(std::optional<TalvaneStatus> status);
    void appendLog(const QStringList& lines);
    void handleExit(ChildProcess* process, const ChildExit& exit);
    void startPolling();
    void stopPolling();
    void handlePollAnswer(std::uint64_t launch, std::uint64_t sequence, const HttpResponse& response);
    // What the failed state says after a run of failed polls that ends with `response`.
    QString failedPollsText(const HttpResponse& response) const;
    // Runs `done` after the poll that follows a command's answer.
    HttpClient::Completion pollAfterCommand(std::function<void()> done);
    void retire(std::unique_ptr<ChildProcess> process);

    LocalServer server_;
    Options options_;
    State state_;
    std::optional<TalvaneStatus> status_;
    QStringList log_;
    std::unique_ptr<ChildProcess> process_;
    // Processes asked to end that have not ended yet; their exits change nothing.
    std::vector<std::unique_ptr<ChildProcess>> retiring_;
    QTimer pollTimer_;
    QTimer restartTimer_;
    bool stopping_ = false;
    QString name_;
    QString restartName_;
    int failedPolls_ = 0;
    // Whether a status document was decoded since the launch.
    bool answered_ = false;
    std::unique_ptr<PowerActivity> ownPower_;
    PowerActivity* power_ = nullptr;
    ServerExitReporter exitReporter_;
    // Each launch and each poll is numbered, so a late answer from an earlier launch, or one that
    // a newer poll has overtaken, is dropped instead of being taken for the current server.
    std::uint64_t launch_ = 0;
    std::uint64_t pollsSent_ = 0;
    std::uint64_t newestHandledPoll_ = 0;
};

}  // namespace talvane
