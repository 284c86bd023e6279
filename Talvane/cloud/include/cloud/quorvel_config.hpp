#pragma once

// Where the organisation service lives and the keys it expects, from the property lists "Config"
// and "Config.local" in the installed resource folder. The keys are only ever in "Config.local",
// which never enters the repository.

#include <QString>
#include <QUrl>

namespace talvane {

struct QuorvelConfig {
    QUrl serverURL;
    QString appId;      // empty when not configured
    QString clientKey;  // empty when not configured

    bool operator==(const QuorvelConfig&) const = default;

    // Used when no list names "ParseServerURL", or the one named is not a usable address.
    static QUrl defaultServerURL();

    // Reads "Config.plist", then "Config.local.plist", from `folder`; a later non-empty text
    // replaces an earlier one, missing or unreadable files are skipped.
    static QuorvelConfig load(const QString& folder);

    // The installed resource folder: "share/talvane" beside the executable's folder.
    static QString resourceFolder();

    // Loaded from `resourceFolder()` on first use and kept for the life of the process.
    static const QuorvelConfig& shared();
};

// Whether requests carrying the service keys may go to `url`: https, or plain http to this
// computer only (the tests' stand-in service).
bool isUsableServiceURL(const QUrl& url);

}  // namespace talvane
