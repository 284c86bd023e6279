#pragma once

// Short-lived helper threads (connection attempts, the rejoin) that someone owns and
// joins. Each ends on its own once its cancel flag is set; joining them before the
// engine goes means no code of ours runs after the last release, even once the
// library is unloaded.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

class OwnedThreads {
  public:
    OwnedThreads() = default;
    // Joins every thread still owned.
    ~OwnedThreads();
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;

    // Starts `body` on a thread of its own; threads that already ended are joined here,
    // so that the list stays as short as the threads still running.
    void spawn(std::function<void()> body);
    // Waits for every thread, including any that those threads start meanwhile.
    void join_all();
    // Threads started and not yet joined.
    std::size_t owned();

  private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace engine
