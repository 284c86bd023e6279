#pragma once

// A test that needs something this machine may lack (root, a Python package) skips on a
// developer's machine but fails in CI, where a skip would hide that it never ran.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace test_support {

inline bool running_in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace test_support

#define SKIP_OR_FAIL_IN_CI(reason)                                       \
    do {                                                                 \
        if (test_support::running_in_ci()) {                             \
            FAIL() << (reason) << " (CI=true: this test must run here)"; \
        }                                                                \
        GTEST_SKIP() << (reason);                                        \
    } while (false)
