#include "show/show_config_store.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>
#include <chrono>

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

// Atomic: the old file stays whole until the new one has been written completely.
std::optional<QString> writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

}  // namespace

ShowConfigStore::ShowConfigStore(const QString& folder, HttpClient& http, QObject* parent)
    : ShowConfigStore(
          folder, http, [] { return QDateTime::currentSecsSinceEpoch(); }, parent) {}

ShowConfigStore::ShowConfigStore(const QString& folder, HttpClient& http, UnixSeconds now,
                                 QObject* parent)
    : QObject(parent), http_(http) {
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
            return;
        }
        const QString aside =
            withExtension(showPath_, QStringLiteral("unreadable-%1.json").arg(now()));
        if (QFile::rename(showPath_, aside))
            movedTo = aside;
        else
            keepUnreadableShowFile_ = true;  // the only copy of that setup: never write over it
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
    save();
}

std::optional<QString> ShowConfigStore::save() {
    const QByteArray bytes = config_.encodeIndented();
    std::optional<QString> failure;
    if (keepUnreadableShowFile_) {
        failure = QStringLiteral("Couldn't save the setup (the unreadable file %1 is kept).")
                      .arg(showPath_);
    } else if (std::optional<QString> error = writeAtomically(showPath_, bytes)) {
        failure = QStringLiteral("Couldn't save the setup (%1).").arg(*error);
    }
    // The backup is written even when the show file was not: it is what the next start falls back
    // on.
    if (std::optional<QString> error = writeAtomically(backupPath_, bytes); error && !failure)
        failure = QStringLiteral("Couldn't save the backup of the setup (%1).").arg(*error);
    return failure;
}

void ShowConfigStore::apply(const ShowConfig& config, const QString& address,
                            std::function<void()> done) {
    setConfig(config);
    const std::optional<QString> saveFailure = save();

    const QUrl url(QStringLiteral("http://") + address + QStringLiteral("/config"),
                   QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        if (saveFailure) setLastError(saveFailure);
        if (done) done();
        return;
    }

    HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = config_.encodeCompact();
    request.timeout = applyTimeout;
    http_.send(
        request, this, [this, saveFailure, done = std::move(done)](const HttpResponse& response) {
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
