#pragma once

// The real intercom-server binary as a child process on loopback, with a pipe
// to its test control and one from its output. It can be killed and started
// again on the same port.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace stand_in::test {

class ServerProcess {
  public:
    struct Options {
        std::uint16_t port = 0;  // 0 lets the system choose; port() tells which
        std::string bind = "127.0.0.1";
        // Words run before the server, such as "ip netns exec <name>".
        std::vector<std::string> prefix;
        // Arguments after the usual ones, such as "--config <path>".
        std::vector<std::string> arguments;
    };

    explicit ServerProcess(std::uint16_t port = 0)
        : ServerProcess(Options{port, "127.0.0.1", {}, {}}) {}
    explicit ServerProcess(Options options) : options_(std::move(options)) { start(options_.port); }
    ~ServerProcess() { stop(SIGTERM); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    void start(std::uint16_t port) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        std::vector<std::string> words = options_.prefix;
        for (const char* w : {INTERCOM_SERVER_PATH, "--http-port"}) words.emplace_back(w);
        words.push_back(std::to_string(port));
        for (const std::string& w :
             {std::string("--bind"), options_.bind, std::string("--test-control"),
              std::string("--name"), std::string("test")}) {
            words.push_back(w);
        }
        for (const std::string& w : options_.arguments) words.push_back(w);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[1]);
            close(out[0]);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        control_ = in[1];
        output_ = fdopen(out[0], "r");
        char line[256];
        if (output_ && fgets(line, sizeof line, output_)) {
            const std::string text = line;
            const auto at = text.rfind("port ");
            if (at != std::string::npos) {
                port_ = static_cast<std::uint16_t>(std::stoi(text.substr(at + 5)));
            }
        }
    }
    // Ends the process at once, as a crash would.
    void kill_now() { stop(SIGKILL); }

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Sends a control line and waits for its acknowledgement.
    bool control(const std::string& line) {
        const std::string text = line + "\n";
        if (write(control_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            return false;
        }
        char reply[256];
        return fgets(reply, sizeof reply, output_) != nullptr;
    }

  private:
    void stop(int sig) {
        if (pid_ > 0) {
            kill(pid_, sig);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (control_ >= 0) close(control_);
        if (output_) fclose(output_);
        control_ = -1;
        output_ = nullptr;
    }

    Options options_;
    pid_t pid_ = -1;
    int control_ = -1;
    FILE* output_ = nullptr;
    std::uint16_t port_ = 0;
};

}  // namespace stand_in::test
