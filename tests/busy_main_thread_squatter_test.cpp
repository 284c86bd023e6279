// The media server dies while the application's main thread is busy (a long first layout of a big
// show does that), and another program takes its port at once. The application learns of the
// death only once its main thread is free again; the stations' engines notice at once, on their
// own threads. Nothing of the director station or the program feeds may reach that program: no
// upgrade, no join, no name, no token. They join the next launch once it holds the port.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/stations_on_stand_in.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;
using SteadyClock = std::chrono::steady_clock;

// A program of its own thread that binds the port the moment it is free, takes every connection
// and notes every byte; the application's main thread has no part in it.
class SquatterThread {
  public:
    explicit SquatterThread(quint16 port) : port_(port), thread_([this] { run(); }) {}
    ~SquatterThread() { close(); }
    SquatterThread(const SquatterThread&) = delete;
    SquatterThread& operator=(const SquatterThread&) = delete;

    // Lets the port go.
    void close() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool waitBound(SteadyClock::time_point until) {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, until, [this] { return bound_; });
    }
    // Returns early once something was heard.
    void waitHeard(SteadyClock::time_point until) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, until, [this] { return !heard_.empty(); });
    }
    std::string heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    int connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }

  private:
    int bind() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 64) == 0)
            return fd;
        ::close(fd);
        return -1;
    }

    void run() {
        int listener = -1;
        std::vector<pollfd> fds;
        while (!stop_) {
            if (listener < 0) {
                listener = bind();
                if (listener < 0) {
                    poll(nullptr, 0, 1);  // the dead server's socket is still being torn down
                    continue;
                }
                fds.push_back({listener, POLLIN, 0});
                std::lock_guard lock(mutex_);
                bound_ = true;
                changed_.notify_all();
            }
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                while (true) {
                    const int c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0) break;
                    fds.push_back({c, POLLIN, 0});
                    std::lock_guard lock(mutex_);
                    ++connections_;
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    heard_.append(buffer, static_cast<std::size_t>(n));
                    changed_.notify_all();
                } else if (n == 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;  // poll skips it from now on
                }
            }
        }
        for (const pollfd& p : fds)
            if (p.fd >= 0) ::close(p.fd);
    }

    const quint16 port_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool bound_ = false;
    std::string heard_;
    int connections_ = 0;
    std::thread thread_;  // last: it starts once everything above is there
};

class BusyMainThreadSquatterTest : public testing::StationsOnStandIn {
  protected:
    // Every station's engine has its audio connected: a lost signalling connection would carry
    // its audio on and rejoin at once.
    bool allLive() const {
        const auto& snapshot = model->director().snapshot();
        if (!snapshot || !std::holds_alternative<intercom_engine::ConnectionStatus::connected>(
                             snapshot->status.value))
            return false;
        const auto runners = model->feeds().runners();
        if (runners.size() != 2) return false;
        for (FeedRunner* runner : runners)
            if (!std::holds_alternative<FeedRunner::State::live>(runner->state().value))
                return false;
        return true;
    }
};

TEST_F(BusyMainThreadSquatterTest,
       NothingOfTheStationsReachesAProgramThatTakesThePortWhileTheAppIsBusy) {
    model->startDirector();
    ASSERT_TRUE(waitUntil([&] { return allJoined() && allLive(); }, 30s))
        << model->server().log().join("\n").toStdString();

    // From here the main thread is busy, as a long layout keeps it: it neither learns of the
    // server's death nor stops the stations. The server dies; the squatter takes the port.
    const auto busyUntil = SteadyClock::now() + 2500ms;
    const qint64 pid = model->server().processId();
    ASSERT_GT(pid, 0);
    SquatterThread squatter(port);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(squatter.waitBound(SteadyClock::now() + 10s));
    // Well past a rejoin's pause (0.2 s) and the first back-off (0.5 s); over early only when the
    // squatter heard something, which fails the test below.
    squatter.waitHeard(busyUntil);
    EXPECT_EQ(squatter.heard(), "") << "while the main thread was busy";

    // Free again, the application learns of the death, and relaunches into a port it can't have.
    waitUntil([] { return false; }, 3s);
    EXPECT_FALSE(model->server().state().isRunning());
    EXPECT_EQ(squatter.heard(), "");

    // The program lets go: the next launch takes the port, answers, and the stations join it.
    squatter.close();
    ASSERT_TRUE(waitUntil([&] { return model->server().state().isRunning() && allJoined(); }, 30s))
        << model->server().log().join("\n").toStdString();
    EXPECT_EQ(squatter.heard(), "");
    EXPECT_EQ(squatter.connections(), 0) << "a held station connects to nobody";
}

}  // namespace
}  // namespace talvane
