/*
 * Stands in for the updater and the relaunch alert with plain public fields: a test sets the
 * answers beforehand and reads the recorded calls afterwards. Nothing here contacts a feed or
 * opens a dialog.
 */
#pragma once

// An updater and a relaunch alert that answer as the test sets them and count what they were
// asked.

#include <utility>
#include <vector>

#include "platform/updater.hpp"
#include "platform/updates.hpp"

namespace talvane::testing {

class FakeUpdater final : public Updater {
  public:
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override {
        automatic = on;
        // Keeps every write in order, including one that repeats the current value.
        automaticWrites.push_back(on);
    }
    bool hasUpdateSource() const override { return source; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool sessionInProgress() const override { return inProgress; }
    // Counts the call even when canCheck is false, so a test can see whether the caller asked
    // first.
    void checkForUpdates() override { ++checks; }
    // Gives the test the inherited delegate, so it can make the calls a real updater would.
    UpdaterDelegate* delegate() const { return delegate_; }

    bool automatic = true;
    bool source = true;
    bool canCheck = true;
    bool inProgress = false;
    std::vector<bool> automaticWrites;
    int checks = 0;
};

class FakeRelaunchAlert final : public RelaunchAlert {
  public:
    Choice ask(const QString& message, const QString& informativeText) override {
        asked.emplace_back(message, informativeText);
        return answer;
    }
    Choice answer = Choice::whenEveryoneLeaves;
    std::vector<std::pair<QString, QString>> asked;
};

}  // namespace talvane::testing
