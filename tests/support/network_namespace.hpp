#pragma once

// Network namespaces for tests that need addresses of their own: built with the `ip` command
// (root only), entered by one thread at a time.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace test_net {

// Runs a shell command without its output; true when it succeeded.
inline bool run_quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs fn on a thread inside the named namespace: sockets it makes, and threads it starts,
// belong there.
inline void inside_namespace(const std::string& name, const std::function<void()>& fn) {
    std::thread([&] {
        const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && setns(fd, CLONE_NEWNET) == 0) fn();
        if (fd >= 0) close(fd);
    }).join();
}

}  // namespace test_net
