#pragma once

// One private sound server shared by every test of a suite, for tests that need a server there but
// none of their own. Without one the suite's tests are skipped, and fail under CI.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio/pulse_daemon.hpp"

namespace talvane::testing {

// `Suite` is the fixture that derives from it, so each suite starts a server of its own.
template <class Suite>
class SoundServerPerSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        daemon = PulseDaemon::start(error).release();
        if (daemon == nullptr) startError = error;
    }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }

    // A fixture's own SetUp calls this first and returns when there is no server.
    void SetUp() override {
        if (daemon != nullptr) return;
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") {
            FAIL() << "no sound server for the real-audio tests: " << startError;
        }
        GTEST_SKIP() << "no sound server for the real-audio tests: " << startError;
    }

    static inline PulseDaemon* daemon = nullptr;
    static inline std::string startError;
};

}  // namespace talvane::testing
