/*
 * Keeps one feed on air: it captures from the configured device, joins the engine to the server
 * and retries when audio fails. start arms a repeating timer and makes the first attempt; after
 * that each tick asks the watchdog whether to stop, try again or carry on, and then copies level
 * and status from the engine's snapshot. The capture may stop and start many times under one join,
 * which engineConnected_ remembers until stop. Property changes signal only when the value
 * differs.
 */
#include "feeds/feed_runner.hpp"

#include <QPointer>
#include <algorithm>

namespace talvane {

using namespace intercom_engine;

namespace {

// The comparison comes first because the value is then moved from, and the field is set before the
// signal so that a listener reads the new value.
template <typename T, typename Signal>
void assignObservable(FeedRunner* runner, T& field, T value, Signal changed) {
    const bool differs = !(field == value);
    field = std::move(value);
    if (differs) emit(runner->*changed)();
}

}  // namespace

FeedRunner::State feedStateFor(const ConnectionStatus& status) {
    using S = FeedRunner::State;
    return std::visit(
        [](const auto& s) -> S {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, ConnectionStatus::failed>)
                return {S::problem{QString::fromStdString(s.message)}};
            else if constexpr (std::is_same_v<T, ConnectionStatus::idle>)
                return {S::off{}};
            else if constexpr (std::is_same_v<T, ConnectionStatus::connected>)
                return {S::live{}};
            else
                return {S::connecting{}};  // connecting, reconnecting, waiting
        },
        status.value);
}

// configID_ is taken once here and does not follow later calls to setConfig.
FeedRunner::FeedRunner(const FeedConfig& config, const FeedEnvironment& environment,
                       QObject* parent)
    : QObject(parent),
      config_(config),
      capture_(environment.makeCapture()),
      configID_(config.id),
      inputs_(environment.inputs),
      timers_(environment.timers),
      clock_(environment.clock),
      timings_(environment.timings),
      watchdog_(environment.timings.retry) {}

// The timer goes first, while the members a tick uses still exist.
FeedRunner::~FeedRunner() {
    timer_.reset();
}

// Only stores the config. A running capture keeps its device and channels until the next
// startCapture, and the engine keeps its name until the next join.
void FeedRunner::setConfig(const FeedConfig& config) {
    assignObservable(this, config_, config, &FeedRunner::configChanged);
}

// Stopping first clears engineConnected_, so the capture start below joins the new server. The
// server is recorded even for a disabled feed, which then stays off without a timer.
void FeedRunner::start(const QString& server) {
    stop();
    assignServer(server);
    if (!config_.enabled) return;
    // Armed before the first attempt, so that a device missing now is tried again on later ticks.
    timer_ = timers_->startRepeating(timings_.tick, [self = QPointer<FeedRunner>(this)] {
        if (self) self->tick();
    });
    emit timerChanged();
    startCapture();
}

void FeedRunner::stop() {
    if (timer_) {
        timer_.reset();
        emit timerChanged();
    }
    capture_->stop();
    capture_->engine().disconnect();
    assignEngineConnected(false);
    assignState({State::off{}});
    assignLevel(0);
}

// Needs a started runner that has already joined and whose engine reports failure. Capture is left
// alone, and the new status shows at the next tick that reads the snapshot.
void FeedRunner::rejoin() {
    if (!timer_ || !engineConnected_ || !server_) return;
    StationEngine& engine = capture_->engine();
    if (!std::holds_alternative<ConnectionStatus::failed>(engine.snapshot().status.value)) return;
    engine.holdJoins();
    engine.connectFeed(server_->toStdString(), config_.name.toStdString());
}

void FeedRunner::startCapture() {
    const MonotonicTime before = watchdog_.retryAt();
    // Noted before the outcome is known, so failed attempts count towards the retry time too.
    watchdog_.attempted(clock_->now());
    if (watchdog_.retryAt() != before) emit retryAtChanged();
    // Looked up on every attempt, so a device plugged in again is found by its uid.
    const std::optional<AudioInput> device = inputs_->find(config_.deviceUID);
    if (!device) {
        assignState({State::problem{config_.deviceName + QStringLiteral(" isn't connected")}});
        return;
    }
    if (auto failure = capture_->start(*device, config_.leftChannel, config_.rightChannel)) {
        assignState({State::problem{std::move(*failure)}});
        return;
    }
    // The station joins once per start of the runner and stays joined across capture restarts.
    if (!engineConnected_ && server_) {
        // Joins wait for the application's word that the server holds its port.
        capture_->engine().holdJoins();
        capture_->engine().connectFeed(server_->toStdString(), config_.name.toStdString());
        assignEngineConnected(true);
    }
    assignState({State::connecting{}});
}

void FeedRunner::tick() {
    const bool capturing = capture_->isCapturing();
    // The audio thread may store a block's time after clockNanoseconds() was read; that is no
    // silence.
    bool silent = false;
    if (capturing) {
        const std::uint64_t now = capture_->clockNanoseconds();
        const std::uint64_t last = capture_->lastRender();
        // These are unsigned: with now 1000 and last 1005 a plain difference would wrap to a huge
        // number and pass for silence, so it counts as 0.
        silent = std::chrono::nanoseconds{now > last ? now - last : 0} > timings_.silence;
    }
    switch (watch(capturing, silent)) {
        case AudioWatchdog::Step::stop:
            // Only the capture stops. The timer and the engine's join stay, so a later start step
            // can resume without joining again.
            capture_->stop();
            assignLevel(0);
            assignState({State::problem{QStringLiteral("No audio from ") + config_.deviceName +
                                        QStringLiteral(". Check it's plugged in and on.")}});
            return;
        case AudioWatchdog::Step::start:
            assignLevel(0);
            startCapture();
            return;
        case AudioWatchdog::Step::keep:
            break;
    }
    if (!capturing) {
        assignLevel(0);
        return;
    }
    const EngineSnapshot snapshot = capture_->engine().snapshot();
    // A higher peak shows at once; otherwise the old level is scaled by levelDecay on each tick.
    assignLevel(std::max(level_ * levelDecay, snapshot.stats.micPeak));
    assignState(feedStateFor(snapshot.status));
}

AudioWatchdog::Step FeedRunner::watch(bool capturing, bool silent) {
    const MonotonicTime before = watchdog_.retryAt();
    const AudioWatchdog::Step step = watchdog_.tick(capturing, silent, clock_->now());
    if (watchdog_.retryAt() != before) emit retryAtChanged();
    return step;
}

void FeedRunner::assignState(State state) {
    assignObservable(this, state_, std::move(state), &FeedRunner::stateChanged);
}
void FeedRunner::assignLevel(float level) {
    assignObservable(this, level_, level, &FeedRunner::levelChanged);
}
void FeedRunner::assignServer(std::optional<QString> server) {
    assignObservable(this, server_, std::move(server), &FeedRunner::serverChanged);
}
void FeedRunner::assignEngineConnected(bool connected) {
    assignObservable(this, engineConnected_, connected, &FeedRunner::engineConnectedChanged);
}

}  // namespace talvane
