#pragma once

#include "kit/palette.hpp"

namespace talvane::testing {

// Draws in one appearance for as long as it lives, then follows the desktop's again.
struct AppearanceGuard {
    explicit AppearanceGuard(Appearance a) { Palette::setAppearanceOverride(a); }
    ~AppearanceGuard() { Palette::setAppearanceOverride(std::nullopt); }
    AppearanceGuard(const AppearanceGuard&) = delete;
    AppearanceGuard& operator=(const AppearanceGuard&) = delete;
};

}  // namespace talvane::testing
