/*
 * Names the per-user data folder and creates it on first use.
 */
#include "platform/app_folders.hpp"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace talvane {

QString applicationSupportFolder() {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Talvane");
    // Only a folder made here is restricted to its owner; an existing one keeps its permissions.
    if (!QDir(folder).exists() && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

}  // namespace talvane
