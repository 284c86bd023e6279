#include "server/server_controller.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include "platform/app_folders.hpp"
#include "platform/local_server_guard.hpp"
#include "platform/stale_processes.hpp"

namespace talvane {

namespace {

const QString kAwakeReason = QStringLiteral("Talvane is running the church's intercom");

// Runs `finish` once: with the client's answer, or with a timeout failure when the whole
// `deadline` has passed first, whatever the injected client makes of the request's timeout.
HttpClient::Completion withDeadline(QObject* context, std::chrono::milliseconds deadline,
                                    QString timeoutText, HttpClient::Completion finish) {
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    auto pending = std::make_shared<HttpClient::Completion>(std::move(finish));
    QPointer<QTimer> guard(timer);
    auto once = [pending, guard](const HttpResponse& response) {
        if (!*pending) return;
        const HttpClient::Completion run = std::exchange(*pending, nullptr);
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
        run(response);
    };
    QObject::connect(timer, &QTimer::timeout, timer, [once, text = std::move(timeoutText)] {
        once(HttpResponse::failed(HttpFailure::TimedOut, text));
    });
    timer->start(deadline);
    return once;
}

bool isSerious(const QString& line) {
    return line.contains(QLatin1String("panicked")) || line.contains(QLatin1String("ERROR")) ||
           line.contains(QLatin1String("WARN"));
}

}  // namespace

QStringList ServerLogLines::feed(QByteArrayView chunk) {
    QStringList lines;
    while (!chunk.isEmpty()) {
        const qsizetype end = chunk.indexOf('\n');
        const QByteArrayView piece = end < 0 ? chunk : chunk.first(end);
        if (!skipping_) {
            // Never more than one byte past the limit is held, however long the line.
            partial_.append(piece.first(std::min(piece.size(), kLongestLine + 1 - partial_.size())));
            if (partial_.size() > kLongestLine) {
                take(partial_, lines);
                partial_.clear();
                skipping_ = true;  // the rest of this line, up to its end
            }
        }
        if (end < 0) break;
        if (!skipping_) take(partial_, lines);
        partial_.clear();
        skipping_ = false;
        chunk = chunk.sliced(end + 1);
    }
    return lines;
}

QStringList ServerLogLines::finish() {
    QStringList lines;
    if (!skipping_) take(partial_, lines);
    partial_.clear();
    skipping_ = false;
    return lines;
}

void ServerLogLines::take(QByteArrayView bytes, QStringList& lines) {
    const bool cut = bytes.size() > kLongestLine;
    if (cut) {
        // Cut where a character begins, so that the kept part is still whole UTF-8.
        qsizetype at = kLongestLine;
        while (at > 0 && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) --at;
        bytes = bytes.first(at);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString line = utf8.decode(bytes);
    // Output that is not UTF-8 is dropped, line by line.
    if (line.isEmpty() || utf8.hasError()) return;
    lines.push_back(cut ? line + QStringLiteral("\u2026") : line);
}

const QString ServerController::kMissingText =
    QStringLiteral("The media server is missing from the app. Rebuild with scripts/run.");
const QString ServerController::kNotAnsweringText =
    QStringLiteral("The media server isn't answering.");
const QString ServerController::kNeverAnsweredText =
    QStringLiteral("The media server started but isn't answering.");

QString ServerController::launchErrorText(const QString& description) {
    return "Couldn't start the media server: " + description;
}

QString ServerController::tooLargeText(std::optional<qint64> announcedBytes) {
    // In megabytes of 2^20 bytes with one decimal, rounded up: a size just past the limit never
    // reads as the limit itself.
    const auto megabytes = [](qint64 bytes) {
        constexpr qint64 unit = qint64{1} << 20;
        const qint64 tenths = bytes / unit * 10 + ((bytes % unit) * 10 + unit - 1) / unit;
        QString text = QString::number(tenths / 10);
        if (tenths % 10) text += '.' + QString::number(tenths % 10);
        return text + QStringLiteral(" MB");
    };
    const QString size = announcedBytes
                             ? megabytes(*announcedBytes)
                             : QStringLiteral("over ") + megabytes(LocalServer::kLongestStatus);
    return QStringLiteral("The media server's status is too large to read (") + size +
           QStringLiteral(").");
}

QString ServerController::exitText(const ChildExit& exit, const QStringList& log) {
    for (auto it = log.crbegin(); it != log.crend(); ++it)
        if (isSerious(*it)) return "Server stopped: " + *it;
    const QString how = exit.crashed ? QStringLiteral("signal ") : QStringLiteral("exit ");
    return "Server stopped (" + how + QString::number(exit.code) + QStringLiteral("). Restarting…");
}

ServerController::ServerController(LocalServer server, Options options, QObject* parent)
    : QObject(parent),
      server_(server),
      options_(std::move(options)),
      exitReporter_(options_.reporter) {
    if (!options_.processes) options_.processes = systemChildProcesses();
    if (!options_.killStale) {
        options_.killStale = [](const QString& executable, const std::vector<qint64>& keep) {
            terminateOwnProcessesOf(executable, keep);
        };
    }
    if (!options_.portCheck) options_.portCheck = processListensOn;
    if (options_.power) {
        power_ = options_.power;
    } else {
        ownPower_ = std::make_unique<LogindInhibitor>();
        power_ = ownPower_.get();
    }
    pollTimer_.setInterval(options_.timings.pollInterval);
    // Every tick polls, whether or not earlier polls have been answered: a hung server fails
    // one poll a second, so it is named "not answering" within the limit plus six ticks. Answers
    // that arrive out of order are sorted out by their numbers (handlePollAnswer).
    connect(&pollTimer_, &QTimer::timeout, this, [this] { pollStatus(); });
    restartTimer_.setSingleShot(true);
    connect(&restartTimer_, &QTimer::timeout, this, [this] { start(restartName_); });
}

ServerController::~ServerController() {
    // Nothing reported after this point: the processes' exits must not reach a half-destroyed
    // supervisor.
    if (process_) process_->disconnect(this);
    for (auto& p : retiring_) p->disconnect(this);
    if (power_ && power_->held()) power_->end();
}

bool ServerController::holdsItsPort() const {
    return process_ && options_.portCheck(process_->processId(), server_.port());
}

QString ServerController::executablePath() const {
    return options_.executable.isEmpty() ? executableBesideApplication("intercom-server")
                                         : options_.executable;
}

static QString fileInDataFolder(const QString& folder, const char* name) {
    return QDir(folder.isEmpty() ? applicationSupportFolder() : folder).filePath(name);
}

QString ServerController::showFilePath() const { return fileInDataFolder(options_.dataFolder, "show.json"); }
QString ServerController::authFilePath() const { return fileInDataFolder(options_.dataFolder, "auth.json"); }
QString ServerController::relayFilePath() const { return fileInDataFolder(options_.dataFolder, "relay.json"); }

void ServerController::setState(State state) {
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
}

void ServerController::setStatus(std::optional<TalvaneStatus> status) {
    if (status == status_) return;
    status_ = std::move(status);
    emit statusChanged();
}

void ServerController::start(const QString& name) {
    name_ = name;
    stopping_ = false;
    restartTimer_.stop();
    if (process_) return;

    const QString executable = executablePath();
    const QFileInfo info(executable);
    if (!info.exists() || !info.isFile() || !info.isExecutable()) {
        setState(State::failed(kMissingText));
        return;
    }

    // Our own children that are still ending are left alone: they have had their SIGTERM.
    std::vector<qint64> keep;
    for (const auto& p : retiring_) keep.push_back(p->processId());
    options_.killStale(executable, keep);

    ChildLaunch launch;
    launch.program = executable;
    // The name is one argument of the list: no shell reads it, whatever it holds.
    launch.arguments = {"--name",       name,
                        "--http-port",  QString::number(server_.port()),
                        "--config",     showFilePath(),
                        "--auth",       authFilePath(),
                        "--relay-config", relayFilePath(),
                        "--exit-with-parent"};
    launch.environment.insert("NO_COLOR", "1");

    std::unique_ptr<ChildProcess> process = options_.processes();
    ChildProcess* raw = process.get();
    auto lines = std::make_shared<ServerLogLines>();
    connect(raw, &ChildProcess::output, this, [this, lines](const QByteArray& chunk) {
        if (const QStringList complete = lines->feed(chunk); !complete.isEmpty()) appendLog(complete);
    });
    connect(raw, &ChildProcess::exited, this, [this, raw, lines](const ChildExit& exit) {
        if (const QStringList rest = lines->finish(); !rest.isEmpty()) appendLog(rest);
        handleExit(raw, exit);
    });

    if (auto error = process->start(launch)) {
        setState(State::failed(launchErrorText(*error)));
        return;
    }
    process_ = std::move(process);
    if (!power_->held()) power_->begin(kAwakeReason);
    setState(State::starting());
    failedPolls_ = 0;
    answered_ = false;
    startPolling();
}

void ServerController::stop() {
    stopping_ = true;
    restartTimer_.stop();
    stopPolling();
    if (process_) {
        process_->terminate();
        retire(std::move(process_));
    }
    if (power_->held()) power_->end();
    setStatus(std::nullopt);
    setState(State::stopped());
}

void ServerController::restart(const QString& name) {
    stop();
    restartName_ = name;
    restartTimer_.start(options_.timings.renameDelay);
}

void ServerController::retire(std::unique_ptr<ChildProcess> process) {
    retiring_.push_back(std::move(process));
}

void ServerController::appendLog(const QStringList& lines) {
    log_.append(lines);
    if (log_.size() > kLogLimit) log_.remove(0, log_.size() - kLogLimit);
    emit logChanged();
}

void ServerController::handleExit(ChildProcess* process, const ChildExit& exit) {
    if (process != process_.get()) {
        // An earlier launch that was asked to end has ended: the current server, if any, is not
        // concerned.
        for (auto it = retiring_.begin(); it != retiring_.end(); ++it) {
            if (it->get() == process) {
                it->release()->deleteLater();
                retiring_.erase(it);
                break;
            }
        }
        return;
    }
    process_.release()->deleteLater();
    if (stopping_) return;

    stopPolling();
    setStatus(std::nullopt);
    exitReporter_.reportServerExit(exit, log_);
    setState(State::failed(exitText(exit, log_)));
    restartName_ = name_;
    restartTimer_.start(options_.timings.restartDelay);
}

void ServerController::startPolling() {
    stopPolling();
    pollTimer_.start();
    pollStatus();
}

void ServerController::stopPolling() {
    pollTimer_.stop();
    // Answers to polls sent before this point belong to a server that is gone.
    ++launch_;
}

void ServerController::pollStatus(std::function<void()> done) {
    if (!process_) {
        if (done) done();
        return;
    }
    const std::uint64_t launch = launch_;
    const std::uint64_t sequence = ++pollsSent_;

    server_.status(this, options_.timings.pollTimeout,
                   withDeadline(this, options_.timings.pollTimeout, "The status request timed out.",
                                [this, launch, sequence, done](const HttpResponse& response) {
                                    handlePollAnswer(launch, sequence, response);
                                    if (done) done();
                                }));
}

void ServerController::handlePollAnswer(std::uint64_t launch, std::uint64_t sequence,
                                        const HttpResponse& response) {
    if (launch != launch_ || !process_) return;
    // A newer poll's answer was handled already: this one is older news.
    if (sequence < newestHandledPoll_) return;
    newestHandledPoll_ = sequence;

    std::optional<TalvaneStatus> decoded;
    if (!response.failure) {
        auto result = decodeTalvaneStatus(response.body);
        if (auto* status = std::get_if<TalvaneStatus>(&result)) decoded = std::move(*status);
    }
    if (!decoded) {
        ++failedPolls_;
        // A server that never gets as far as listening (held up before it opens its port) is
        // named within the same limit as a hung one; its first answer still makes it running.
        // With a process, the state is starting, running or failed by these polls: the text
        // follows the newest failure, so that it says why the polls fail now.
        if (failedPolls_ >= kFailedPollLimit) setState(State::failed(failedPollsText(response)));
        return;
    }
    answered_ = true;

    const bool hadStatus = status_.has_value();
    const std::uint64_t previousUptime = hadStatus ? status_->uptimeSecs : 0;
    const std::uint64_t uptime = decoded->uptimeSecs;
    if (!hadStatus || *status_ != *decoded) {
        const bool relayChanged = (hadStatus ? status_->relay : std::nullopt) != decoded->relay;
        setStatus(std::move(decoded));
        if (relayChanged && onRelayChange) onRelayChange();
        if (launch != launch_) return;  // a callback stopped or restarted the server
        if (onStatus) onStatus();
        if (launch != launch_) return;
    }
    failedPolls_ = 0;
    if (state_.isRunning()) {
        if (hadStatus && uptime < previousUptime && onRunning) onRunning();
    } else {
        setState(State::running());
        if (onRunning) onRunning();
    }
    if (launch == launch_ && onAnswer) onAnswer();
}

QString ServerController::failedPollsText(const HttpResponse& response) const {
    if (response.failure == HttpFailure::Unchecked) return response.failureText;
    if (response.failure == HttpFailure::TooLarge) return tooLargeText(response.announcedBytes);
    return answered_ ? kNotAnsweringText : kNeverAnsweredText;
}

HttpClient::Completion ServerController::pollAfterCommand(std::function<void()> done) {
    // The answer is not looked at: whatever the server did shows in the next status.
    return withDeadline(this, options_.timings.commandTimeout, "The command timed out.",
                        [this, done = std::move(done)](const HttpResponse&) { pollStatus(done); });
}

void ServerController::approveRequest(std::uint64_t requestId, const QString& role,
                                      std::function<void()> done) {
    server_.approveRequest(requestId, role, this, options_.timings.commandTimeout,
                           pollAfterCommand(std::move(done)));
}

void ServerController::declineRequest(std::uint64_t requestId, std::function<void()> done) {
    server_.declineRequest(requestId, this, options_.timings.commandTimeout,
                           pollAfterCommand(std::move(done)));
}

void ServerController::moveStation(std::uint32_t stationId, const QString& role,
                                   std::function<void()> done) {
    server_.moveStation(stationId, role, this, options_.timings.commandTimeout,
                        pollAfterCommand(std::move(done)));
}

void ServerController::removeStation(std::uint32_t stationId, std::function<void()> done) {
    server_.removeStation(stationId, this, options_.timings.commandTimeout,
                          pollAfterCommand(std::move(done)));
}

}  // namespace talvane
