#pragma once

// Where the application keeps its files: the show file, the cloud link's files and reports live in
// one folder of the user's data directory (the counterpart of an application-support folder),
// readable by its owner only.

#include <QString>

namespace talvane {

// "<data home>/Talvane", created with mode 0700 when missing. The path is returned even if creating
// it failed: the callers' own writes then report the failure.
QString applicationSupportFolder();

}  // namespace talvane
