#pragma once

// A named pipe standing where a stored file is expected. Opening one for reading waits until
// something opens it for writing; a reader caught waiting is let go after `patience`, so a read
// that waits shows as a failed test instead of a hung one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <thread>

namespace talvane::testing {

class NamedPipeInTheWay {
  public:
    explicit NamedPipeInTheWay(const QString& path,
                               std::chrono::milliseconds patience = std::chrono::seconds(10))
        : path_(QFile::encodeName(path)) {
        made_ = ::mkfifo(path_.constData(), 0600) == 0;
        if (made_) watch_ = std::thread([this, patience] { release(patience); });
    }
    ~NamedPipeInTheWay() {
        stop_ = true;
        if (watch_.joinable()) watch_.join();
    }
    NamedPipeInTheWay(const NamedPipeInTheWay&) = delete;
    NamedPipeInTheWay& operator=(const NamedPipeInTheWay&) = delete;

    bool made() const { return made_; }
    // Whether a reader was found waiting for a writer and had to be let go.
    bool releasedAReader() const { return released_; }

  private:
    void release(std::chrono::milliseconds patience) {
        const auto due = std::chrono::steady_clock::now() + patience;
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (std::chrono::steady_clock::now() < due) continue;
            // Without a reader this fails at once (ENXIO); with one waiting it lets it go on to
            // an empty read.
            const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                released_ = true;
                ::close(fd);
            }
        }
    }

    QByteArray path_;
    bool made_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::thread watch_;
};

}  // namespace talvane::testing
