#pragma once

// Holds one thread of this process up for a while, as a machine busy with other work holds a
// program up: the thread is moved onto one core, and a thread of the highest real-time priority
// spins there meanwhile, so it gets no turn. The other threads go on, so a test or benchmark can
// hold the director's audio loop while it listens. (A signal would not do: the sound server's
// client library blocks every signal in its loop's thread.)

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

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

    // Holds the thread named `name` for `duration`, and returns once it is let go; false, with
    // nothing held, when there is no such thread or the system refuses real-time priority.
    static bool hold(const std::string& name, std::chrono::milliseconds duration) {
        const std::optional<pid_t> thread = find(name);
        if (!thread) return false;
        cpu_set_t before;
        CPU_ZERO(&before);
        if (sched_getaffinity(*thread, sizeof before, &before) != 0) return false;
        int core = 0;
        while (core < CPU_SETSIZE && !CPU_ISSET(core, &before)) ++core;
        if (core == CPU_SETSIZE) return false;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);

        bool held = false;
        std::thread spinner([&] {
            sched_param priority{};
            priority.sched_priority = sched_get_priority_max(SCHED_FIFO);
            if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0 ||
                pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) != 0) {
                return;
            }
            // On the core first, then the thread moved there: it gets no turn until this ends.
            if (sched_setaffinity(*thread, sizeof one, &one) != 0) return;
            held = true;
            const auto until = std::chrono::steady_clock::now() + duration;
            while (std::chrono::steady_clock::now() < until) {
            }
            (void)sched_setaffinity(*thread, sizeof before, &before);
        });
        spinner.join();
        return held;
    }
};

}  // namespace talvane::testing
