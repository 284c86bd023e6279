#pragma once

// A media server process that starts, never writes on its own and ends when the test says so
// (or, with `endsWhenTerminated`, on the event loop's next turn after being asked to).

#include <QTimer>
#include <optional>

#include "platform/child_process.hpp"
#include "platform/journal.hpp"

namespace talvane::testing {

class FakeChildProcess final : public ChildProcess {
  public:
    explicit FakeChildProcess(Journal* journal = nullptr) : journal_(journal) {}

    std::optional<QString> failWith;
    bool endsWhenTerminated = false;
    ChildLaunch launched;
    bool terminated = false;

    std::optional<QString> start(const ChildLaunch& launch) override {
        launched = launch;
        const qsizetype name = launch.arguments.indexOf("--name");
        note(journal_, "server.launch " + (name >= 0 ? launch.arguments.value(name + 1) : QString()));
        return failWith;
    }
    void terminate() override {
        terminated = true;
        note(journal_, QStringLiteral("server.terminate"));
        if (endsWhenTerminated)
            QTimer::singleShot(0, this, [this] { end(ChildExit{true, 15}); });
    }
    qint64 processId() const override { return 4242; }

    void print(const QByteArray& chunk) { emit output(chunk); }
    void end(ChildExit exit) { emit exited(exit); }

  private:
    Journal* journal_;
};

}  // namespace talvane::testing
