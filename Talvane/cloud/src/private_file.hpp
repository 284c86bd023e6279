#pragma once

// Files that hold credentials: readable by their owner only, and replaced in one step so the
// media server never reads half a file.

#include <QByteArray>
#include <QString>

namespace talvane {

// Writes `bytes` to a new file with mode 0600 beside `path` and renames it over `path`.
bool writePrivateFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace talvane
