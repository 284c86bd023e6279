#pragma once

// A view test looks at a layout once it has come to rest: rows added to a shown list, texts that
// wrap and areas that refit are laid out over several turns of the event loop, and on a busy
// machine those turns come late. A fixed number of turns samples the layout at some moment.

#include <QWidget>
#include <chrono>

namespace talvane::testing {

// Handles events until several turns in a row move no shown widget of `window` (every top-level
// window when none is given) and scroll no area; false when it still moves at the deadline.
bool settled(QWidget* window = nullptr,
             std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace talvane::testing
