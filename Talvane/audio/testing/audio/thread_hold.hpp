#pragma once

// Holds one thread of this process up for a while, as a machine busy with other work holds a
// program up. The other threads go on, so a test or benchmark can hold the director's audio loop
// while it listens.
//
// A helper process stops the thread as a debugger does and lets it go after the while. A signal
// sent to the thread itself would not do: the sound server's client library blocks every signal
// in its loop's thread, so the director's audio loop would never take it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

    // Holds the thread named `name` for `duration` from now; false when there is none, or the
    // system lets no process stop it. Returns once the thread stands still, without waiting for
    // the while to pass.
    static bool hold(const std::string& name, std::chrono::milliseconds duration) {
        const std::optional<pid_t> thread = find(name);
        if (!thread) return false;
        int go[2];
        int held[2];
        if (pipe2(go, O_CLOEXEC) != 0) return false;
        if (pipe2(held, O_CLOEXEC) != 0) {
            close(go[0]);
            close(go[1]);
            return false;
        }
        const pid_t helper = fork();
        if (helper == 0) {
            // Only system calls from here: the child of a process with many threads.
            close(go[1]);
            close(held[0]);
            char ready = 0;
            const bool allowed = read(go[0], &ready, 1) == 1;
            const bool stopped = allowed && stop(*thread);
            const char answer = stopped ? 1 : 0;
            (void)!write(held[1], &answer, 1);
            if (!stopped) _exit(1);
            timespec left{static_cast<time_t>(duration.count() / 1000),
                          static_cast<long>(duration.count() % 1000) * 1'000'000};
            while (nanosleep(&left, &left) != 0) {
            }
            // The thread goes on; so it would if this process ended first.
            ptrace(PTRACE_DETACH, *thread, nullptr, nullptr);
            _exit(0);
        }
        close(go[0]);
        close(held[1]);
        char answer = 0;
        if (helper > 0) {
            // Where the system lets a process stop only its own children, this process names its
            // helper (no such rule: the call fails, and nothing is needed).
            (void)prctl(PR_SET_PTRACER, helper, 0, 0, 0);
            const char start = 1;
            if (write(go[1], &start, 1) != 1 || read(held[0], &answer, 1) != 1) answer = 0;
            (void)prctl(PR_SET_PTRACER, 0, 0, 0, 0);
            // The helper ends after the while; nobody else waits for it.
            std::thread([helper] {
                int status = 0;
                waitpid(helper, &status, 0);
            }).detach();
        }
        close(go[1]);
        close(held[0]);
        return answer == 1;
    }

  private:
    // Stops the thread and waits until it stands still.
    static bool stop(pid_t thread) {
        if (ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0) return false;
        if (ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0) return false;
        int status = 0;
        return waitpid(thread, &status, __WALL) == thread && WIFSTOPPED(status);
    }
};

}  // namespace talvane::testing
