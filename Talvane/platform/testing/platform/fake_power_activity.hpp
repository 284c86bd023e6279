#pragma once

// A power assertion that only counts what it was asked.

#include "platform/power_activity.hpp"

namespace talvane::testing {

struct FakePowerActivity final : PowerActivity {
    int begins = 0;
    int ends = 0;
    bool isHeld = false;
    QString reason;

    void begin(const QString& why) override {
        ++begins;
        isHeld = true;
        reason = why;
    }
    void end() override {
        ++ends;
        isHeld = false;
    }
    bool held() const override { return isHeld; }
};

}  // namespace talvane::testing
