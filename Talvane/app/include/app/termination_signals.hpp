#pragma once

// Logging out, shutting down or `kill` end the application with SIGTERM (SIGINT and SIGHUP from a
// terminal). Turned into a normal quit on the main thread, they let the application stop its
// services as it does when it terminates by itself.

#include <QObject>
#include <functional>

namespace talvane {

// Runs `handler` on `context`'s thread whenever SIGTERM, SIGINT or SIGHUP arrives. Once per
// process; false when the signals could not be taken over (they then keep their default).
bool onTerminationSignals(QObject* context, std::function<void()> handler);

}  // namespace talvane
