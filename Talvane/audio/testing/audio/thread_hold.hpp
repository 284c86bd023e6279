#pragma once

// Holds one thread of this process up for a while, as a machine busy with other work holds a
// program up: a signal sent to that thread alone makes it sleep in the handler. The other threads
// go on, so a test or benchmark can hold the director's audio loop while it listens.

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace talvane::testing {

class ThreadHold {
  public:
    // The kernel's id of this process's thread named `name`; none when there is no such thread.
    static std::optional<pid_t> find(const std::string& name) {
        DIR* tasks = opendir("/proc/self/task");
        if (tasks == nullptr) return std::nullopt;
        std::optional<pid_t> found;
        while (const dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
            std::string threadName;
            if (std::getline(comm, threadName) && threadName == name) {
                found = static_cast<pid_t>(std::atoi(task->d_name));
                break;
            }
        }
        closedir(tasks);
        return found;
    }

    // Holds the thread named `name` for `duration` from now; false when there is none. Returns at
    // once: the thread sleeps in its own time.
    static bool hold(const std::string& name, std::chrono::milliseconds duration) {
        const std::optional<pid_t> thread = find(name);
        if (!thread) return false;
        installHandler();
        holdFor().store(duration.count());
        return syscall(SYS_tgkill, getpid(), *thread, SIGUSR2) == 0;
    }

  private:
    static std::atomic<long long>& holdFor() {
        static std::atomic<long long> milliseconds{0};
        return milliseconds;
    }

    static void onSignal(int) {
        const long long ms = holdFor().load();
        timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
        while (nanosleep(&left, &left) != 0) {
        }
    }

    static void installHandler() {
        static const bool installed = [] {
            struct sigaction action {};
            action.sa_handler = &ThreadHold::onSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            return sigaction(SIGUSR2, &action, nullptr) == 0;
        }();
        (void)installed;
    }
};

}  // namespace talvane::testing
