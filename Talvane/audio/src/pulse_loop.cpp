/*
 * Drives one PulseAudio context on a threaded main loop and turns its asynchronous events into
 * blocking calls that return a status. The waits share waitFor, which sleeps on the loop's lock,
 * is woken by callbacks that only signal, and then tests its condition again. The connection has
 * to be made first, because the waits and the real-time request use the loop and context created
 * there.
 */
#include "pulse_loop.hpp"

#include <pulse/rtclock.h>

#include <optional>

namespace talvane {

namespace {

void signalOnContextChange(pa_context*, void* mainloop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

// Lives on the stack of waitFor, so the timer pointing at it must be freed before that call
// returns.
struct Deadline {
    pa_threaded_mainloop* mainloop;
    bool reached = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* context) {
    auto* deadline = static_cast<Deadline*>(context);
    deadline->reached = true;
    pa_threaded_mainloop_signal(deadline->mainloop, 0);
}

}  // namespace

// Both the thread id and the scheduling request concern whichever thread runs them, so they have
// to be made here, on the loop's thread. `answered` is set before the signal, so the woken waiter
// finds it true.
void PulseLoop::requestOnLoopThread(pa_mainloop_api*, void* loop) {
    auto* self = static_cast<PulseLoop*>(loop);
    ThreadRequest& request = self->realTime_;
    request.thread = thisThreadId();
    request.refusal = request.schedule(audioThreadPriority);
    request.answered = true;
    pa_threaded_mainloop_signal(self->mainloop_, 0);
}

void PulseLoop::runInRealTime(RealTimeService& service, ScheduleThisThread schedule) {
    if (mainloop_ == nullptr || context_ == nullptr) return;
    ThreadRequest asked;
    {
        // The loop's thread may run the call the moment it is made: it is made under the lock.
        Lock lock(*this);
        // Clears `answered` from an earlier call, which would otherwise end the wait at once with
        // the old result.
        realTime_ = ThreadRequest{schedule};
        pa_mainloop_api_once(pa_threaded_mainloop_get_api(mainloop_), &requestOnLoopThread, this);
        // A loop held up past the deadline still makes its own request later; the service is
        // then not asked.
        if (waitUntil([this] { return realTime_.answered; }) != 0) return;
        asked = realTime_;
    }
    // Off the lock: the streams' callbacks are not held up while the service answers.
    if (asked.refusal != 0) askForRealTime(asked.thread, audioThreadPriority, service);
}

PulseLoop::~PulseLoop() {
    if (mainloop_ == nullptr) return;
    if (context_ != nullptr) {
        {
            Lock lock(*this);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
    }
    // Stopping joins the loop's thread, which may need the lock to finish, so the lock is released
    // above first. The context goes before the loop whose API it uses.
    if (started_) pa_threaded_mainloop_stop(mainloop_);
    if (context_ != nullptr) pa_context_unref(context_);
    pa_threaded_mainloop_free(mainloop_);
}

template <class Done>
std::int32_t PulseLoop::waitFor(Done done) {
    // The loop's own timer wakes the wait when the server stays silent.
    Deadline expiry{mainloop_};
    // The timer takes an absolute time in microseconds: 1000 ms becomes 1000000, added to the
    // current clock.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(deadline).count();
    pa_time_event* timer = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(micros), &onDeadline, &expiry);
    std::int32_t status = 0;
    while (true) {
        // Tested before the expiry, so a condition that already holds needs no sleep, and one met
        // just as the timer fires still counts.
        if (const std::optional<std::int32_t> result = done()) {
            status = *result;
            break;
        }
        // With no timer nothing would bound the sleep, so that case reports a timeout after one
        // test.
        if (expiry.reached || timer == nullptr) {
            status = -PA_ERR_TIMEOUT;
            break;
        }
        // Gives up the lock while asleep and holds it again on return. A signal may be meant for
        // something else, hence the loop.
        pa_threaded_mainloop_wait(mainloop_);
    }
    if (timer != nullptr) pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    return status;
}

std::int32_t PulseLoop::connect(const std::string& server, const char* clientName,
                               const char* threadName) {
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) return -1;
    if (threadName != nullptr) pa_threaded_mainloop_set_name(mainloop_, threadName);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), clientName);
    if (context_ == nullptr) return -1;
    pa_context_set_state_callback(context_, &signalOnContextChange, mainloop_);
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return lastError();
    }
    // The steps above need no lock because the thread isn't running yet; from here on it is
    // required.
    if (pa_threaded_mainloop_start(mainloop_) < 0) return -1;
    started_ = true;
    Lock lock(*this);
    return waitFor([this]() -> std::optional<std::int32_t> {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) return 0;
        if (!PA_CONTEXT_IS_GOOD(state)) return lastError();
        return std::nullopt;
    });
}

std::int32_t PulseLoop::lastError() const {
    const int error = context_ != nullptr ? pa_context_errno(context_) : 0;
    // Error 0 becomes -1, so a failure is never mistaken for success.
    return error > 0 ? -error : -1;
}

void PulseLoop::signalOnStateChange(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<PulseLoop*>(loop)->mainloop_, 0);
}

std::int32_t PulseLoop::waitUntilReady(pa_stream* stream) {
    return waitFor([this, stream]() -> std::optional<std::int32_t> {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) return 0;
        if (!PA_STREAM_IS_GOOD(state)) return lastError();
        return std::nullopt;
    });
}

void PulseLoop::disconnect() {
    if (context_ == nullptr) return;
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
}

std::int32_t PulseLoop::waitForAnswer(pa_operation* operation) {
    if (operation == nullptr) return lastError();
    pa_operation_set_state_callback(
        operation,
        [](pa_operation*, void* mainloop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
        },
        mainloop_);
    const std::int32_t status = waitFor([operation]() -> std::optional<std::int32_t> {
        // Finished and cancelled both count as answered; the request's outcome reaches its own
        // callback, not this status.
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) return std::nullopt;
        return 0;
    });
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    // After a timeout, cancelling keeps a late answer from calling back into data the caller may
    // have dropped.
    if (status != 0) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return status;
}

std::int32_t PulseLoop::waitUntil(const std::function<bool()>& settled) {
    return waitFor([&settled]() -> std::optional<std::int32_t> {
        if (settled()) return 0;
        return std::nullopt;
    });
}

}  // namespace talvane
