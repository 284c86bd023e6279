#include "show/show_config_store.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <chrono>

#include "platform/stored_file.hpp"
#include "show/show_template.hpp"

namespace talvane {

namespace {

constexpr std::chrono::milliseconds applyTimeout{3000};

// "show.json" -> "show.<extension>" beside it.
QString withExtension(const QString& showPath, const QString& extension) {
    const QFileInfo info(showPath);
    return info.dir().filePath(info.completeBaseName() + u'.' + extension);
}

std::optional<QByteArray> readAll(const QString& path) {
    auto read = readWholeFile(path);
    if (auto* bytes = std::get_if<QByteArray>(&read)) return std::move(*bytes);
    return std::nullopt;
}

}  // namespace

ShowConfigStore::ShowConfigStore(const QString& folder, QObject* parent)
    : ShowConfigStore(
          folder, [] { return QDateTime::currentSecsSinceEpoch(); }, parent) {}

ShowConfigStore::ShowConfigStore(const QString& folder, UnixSeconds now, QObject* parent)
    : QObject(parent) {
    if (!QDir(folder).exists() && QDir().mkpath(folder)) {
        // The setup and the cloud link's files live here: the user's own business.
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }  // a failure to create it shows when the files are written
    showPath_ = QDir(folder).absoluteFilePath(QStringLiteral("show.json"));
    backupPath_ = withExtension(showPath_, QStringLiteral("backup.json"));
    load(now);
}

void ShowConfigStore::setConfig(const ShowConfig& config) {
    if (config_ == config) return;
    config_ = config;
    emit configChanged();
}

void ShowConfigStore::setLastError(const std::optional<QString>& error) {
    if (lastError_ == error) return;
    lastError_ = error;
    emit lastErrorChanged();
}

void ShowConfigStore::load(const UnixSeconds& now) {
    std::optional<QString> movedTo;
    if (const std::optional<QByteArray> bytes = readAll(showPath_)) {
        if (std::optional<ShowConfig> decoded = ShowConfig::decode(*bytes)) {
            config_ = std::move(*decoded);
            showFileCurrent_ = true;
            return;
        }
        movedTo = moveAsideUnreadable(showPath_, now());
        // The only copy of that setup: never written over.
        if (!movedTo) keepUnreadableShowFile_ = true;
    }

    const std::optional<QByteArray> backup = readAll(backupPath_);
    if (std::optional<ShowConfig> decoded = backup ? ShowConfig::decode(*backup) : std::nullopt) {
        config_ = std::move(*decoded);
        if (movedTo)
            lastError_ = QStringLiteral(
                             "Your saved setup couldn't be read, so the last backup is loaded. "
                             "The unreadable file is at %1.")
                             .arg(*movedTo);
    } else {
        config_ = ShowTemplate::builtIn().front().config;
        if (movedTo)
            lastError_ =
                QStringLiteral(
                    "Your saved setup couldn't be read, so the Broadcast template is loaded. "
                    "The old file is at %1.")
                    .arg(*movedTo);
    }
    // A setup that could not be saved runs only in the application: say so beside what was loaded.
    if (std::optional<QString> failure = save())
        lastError_ = lastError_ ? *lastError_ + u' ' + *failure : *failure;
}

std::optional<QString> ShowConfigStore::save() {
    const QByteArray bytes = config_.encodeIndented();
    showFileCurrent_ = false;
    if (keepUnreadableShowFile_)
        return QStringLiteral("Couldn't save the setup (the unreadable file %1 is kept).").arg(showPath_);
    if (std::optional<QString> error = replaceFileAtomically(showPath_, bytes))
        return QStringLiteral("Couldn't save the setup (%1).").arg(*error);
    // The backup is a copy of what the disk gives back, so a failing disk can never replace the
    // last good copy with something the show file does not hold.
    const std::optional<QByteArray> stored = readAll(showPath_);
    if (stored != bytes)
        return QStringLiteral("Couldn't save the setup (the file didn't read back whole).");
    showFileCurrent_ = true;
    if (std::optional<QString> error = replaceFileAtomically(backupPath_, *stored))
        return QStringLiteral("Couldn't save the backup of the setup (%1).").arg(*error);
    return std::nullopt;
}

void ShowConfigStore::apply(const ShowConfig& config, const LocalServer& server,
                            std::function<void()> done) {
    setConfig(config);
    const std::optional<QString> saveFailure = save();

    server.put(
        LocalServer::Resource::Config, config_.encodeCompact(), this, applyTimeout,
        [this, saveFailure, done = std::move(done)](const HttpResponse& response) {
            if (response.failure) {
                // Only a setup that is really on disk may be called saved.
                setLastError(saveFailure ? saveFailure
                                         : std::optional<QString>(QStringLiteral(
                                               "Saved. It applies when the server is running.")));
            } else if (response.status >= 200 && response.status <= 299) {
                setLastError(saveFailure);
            } else {
                setLastError(
                    QStringLiteral("The server didn't take the change (%1).").arg(response.status));
            }
            if (done) done();
        });
}

}  // namespace talvane
