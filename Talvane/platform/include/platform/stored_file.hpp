#pragma once

// The application's own files (settings, the show and its backup, the cloud link's files, the
// login item, reports) are replaced in one step, and only once the disk has taken every byte of
// the new content: a full disk or a failing one leaves the old file as it was.

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>
#include <variant>

namespace talvane {

// Writes `bytes` to a new file beside `path` with the mode `permissions`, syncs it, and renames
// it over `path`. On failure the new file is removed, `path` is untouched, and the result is the
// system's words for what went wrong (such as "No space left on device").
std::optional<QString> replaceFileAtomically(const QString& path, const QByteArray& bytes,
                                             mode_t permissions = 0600);

// The whole content of the regular file at `path`, or the system's words for why there is none
// (a directory, a device or a named pipe in its place counts as unreadable, not as empty, and is
// never waited on).
std::variant<QByteArray, QString> readWholeFile(const QString& path);

// Moves a file that could not be used out of the way, as "<name>.unreadable-<seconds>.json"
// beside it (the extension "json" replaced), so that it is kept while a new one takes its place.
// Never over anything already there: with `names` above 1, a taken name is followed by
// "<name>.unreadable-<seconds>-2.json", "-3" and so on up to that many names. The new path, or
// nothing when it could not be moved.
std::optional<QString> moveAsideUnreadable(const QString& path, qint64 secondsSince1970,
                                           int names = 1);

}  // namespace talvane
