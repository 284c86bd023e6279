#include "platform/app_folders.hpp"

#include <QDir>
#include <QStandardPaths>

namespace talvane {

QString applicationSupportFolder() {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Talvane");
    QDir().mkpath(folder);
    return folder;
}

}  // namespace talvane
