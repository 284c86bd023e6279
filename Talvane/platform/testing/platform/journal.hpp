#pragma once

// One list that several fakes write what they were asked into, so a test can check the order
// across services.

#include <QString>
#include <vector>

#include "platform/qt_print.hpp"

namespace talvane::testing {

using Journal = std::vector<QString>;

// Writes `entry` when the fake was given a journal.
inline void note(Journal* journal, const QString& entry) {
    if (journal) journal->push_back(entry);
}

}  // namespace talvane::testing
