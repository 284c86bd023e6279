#pragma once

// One connection to the sound server with its own threaded main loop. Stream callbacks run on
// that loop's one thread; the main thread takes the loop's lock around every call it makes.
//
// Every wait for the server has a deadline: a server that neither answers nor refuses (stopped,
// or hung) must not hold the application's main thread for longer than that.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "real_time_thread.hpp"

namespace talvane {

class PulseLoop {
  public:
    // How long one wait for the server may take; a healthy local server answers in
    // milliseconds.
    static constexpr std::chrono::milliseconds deadline{1000};

    PulseLoop() = default;
    // Disconnects and joins the loop's thread; no callback runs afterwards.
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    // Starts the loop and connects; 0 once the context is ready, else a negative server error
    // (-PA_ERR_TIMEOUT when the server did not answer in time). The loop's thread carries
    // `threadName` (at most 15 characters) where given, so it can be told apart from others.
    std::int32_t connect(const std::string& server, const char* clientName,
                         const char* threadName = nullptr);

    // A thread's own request to be scheduled in real time: 0 when granted, else the errno.
    using ScheduleThisThread = int (*)(std::uint32_t priority);

    // Has the loop's thread scheduled as a real-time audio thread, as a sound card's own thread
    // is, below the sound server's: other work on a busy machine then holds up neither the
    // streams nor what the loop times. The loop's thread asks the kernel itself; where that is
    // refused (an ordinary user on a desktop), `service` is asked for it from the calling
    // thread, so the loop's thread never waits on the bus. Where both refuse, the loop runs as
    // before. Call once connected, on any thread but the loop's.
    void runInRealTime(RealTimeService& service,
                       ScheduleThisThread schedule = &scheduleThisThreadInRealTime);

    // The server's last error as a negative code, -1 when there is none to report.
    std::int32_t lastError() const;

    // Waits, with the lock held, until `stream` is ready or has failed or the deadline passed.
    std::int32_t waitUntilReady(pa_stream* stream);

    // Ends the connection, with the lock held: afterwards no callback of the connection, its
    // streams or its requests runs.
    void disconnect();

    // Waits, with the lock held, until the request is answered or the deadline passed; takes the
    // operation over. 0 when answered.
    std::int32_t waitForAnswer(pa_operation* operation);

    // Waits, with the lock held, until `settled` holds or the deadline passed; whatever makes it
    // hold signals the loop. 0 when it held.
    std::int32_t waitUntil(const std::function<bool()>& settled);

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }

    class Lock {
      public:
        explicit Lock(const PulseLoop& loop) : mainloop_(loop.mainloop_) {
            if (mainloop_ != nullptr) pa_threaded_mainloop_lock(mainloop_);
        }
        ~Lock() {
            if (mainloop_ != nullptr) pa_threaded_mainloop_unlock(mainloop_);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* mainloop_;
    };

    // A state callback for streams whose waiter sits in waitUntilReady.
    static void signalOnStateChange(pa_stream* stream, void* loop);

  private:
    // Waits with the lock held until `done` gives a status or the deadline passes.
    template <class Done>
    std::int32_t waitFor(Done done);

    // The loop's thread's own request and what it learnt of itself; written on that thread,
    // read under the lock.
    struct ThreadRequest {
        ScheduleThisThread schedule = nullptr;
        bool answered = false;
        std::uint64_t thread = 0;
        int refusal = 0;
    };
    static void requestOnLoopThread(pa_mainloop_api*, void* loop);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
    ThreadRequest realTime_;
};

// A source of the sound server as seen by one listing.
struct PulseSourceInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    pa_sample_spec sampleFormat{};
    pa_channel_map channelMap{};
    bool isMonitor = false;
};

}  // namespace talvane
