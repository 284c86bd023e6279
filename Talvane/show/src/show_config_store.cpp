#include "show/show_config_store.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <chrono>

#include "platform/stored_file.hpp"
#include "show/show_rules.hpp"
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

// A file's setup, or why it cannot be used: not a setup at all (no rule), or one the media
// server would refuse (the rule it breaks).
struct Loaded {
    std::optional<ShowConfig> setup;
    std::optional<BrokenShowRule> broken;
};

Loaded loadSetup(const QByteArray& bytes) {
    // Not even decoded: the server reads no more than this either.
    if (auto tooLarge = showFileSizeRule(bytes.size())) return {std::nullopt, tooLarge};
    std::optional<ShowConfig> decoded = ShowConfig::decode(bytes);
    if (!decoded) return {};
    // The file's own size counts, as the server reads it; its layout is not this writer's
    // business until it is saved again.
    if (auto broken = firstBrokenNamingRule(*decoded)) return {std::nullopt, broken};
    return {std::move(decoded), std::nullopt};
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
    // Set when the show file is a setup the media server would refuse: it would run its own
    // built-in show while this application showed the file's.
    std::optional<BrokenShowRule> refused;
    if (const std::optional<QByteArray> bytes = readAll(showPath_)) {
        Loaded loaded = loadSetup(*bytes);
        if (loaded.setup) {
            config_ = std::move(*loaded.setup);
            showFileCurrent_ = true;
            return;
        }
        refused = loaded.broken;
        movedTo = moveAsideUnreadable(showPath_, now());
        // The only copy of that setup: never written over.
        if (!movedTo) keepUnreadableShowFile_ = true;
    }

    const std::optional<QByteArray> backup = readAll(backupPath_);
    if (std::optional<ShowConfig> decoded = backup ? loadSetup(*backup).setup : std::nullopt) {
        config_ = std::move(*decoded);
        if (movedTo && refused)
            lastError_ = QStringLiteral(
                             "Your saved setup can't be used, so the last backup is loaded. %1 "
                             "The file is at %2.")
                             .arg(refused->text, *movedTo);
        else if (movedTo)
            lastError_ = QStringLiteral(
                             "Your saved setup couldn't be read, so the last backup is loaded. "
                             "The unreadable file is at %1.")
                             .arg(*movedTo);
    } else {
        config_ = ShowTemplate::builtIn().front().config;
        if (movedTo && refused)
            lastError_ = QStringLiteral(
                             "Your saved setup can't be used, so the Broadcast template is "
                             "loaded. %1 The old file is at %2.")
                             .arg(refused->text, *movedTo);
        else if (movedTo)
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
    // Neither kept nor sent: the server would refuse it and go on with what it runs, while this
    // application showed the new setup as current.
    if (std::optional<BrokenShowRule> broken = firstBrokenShowRule(config)) {
        setLastError(QStringLiteral("Not applied. %1").arg(broken->text));
        if (done) done();
        return;
    }
    setConfig(config);
    const std::optional<QString> saveFailure = save();

    if (applying_++ == 0) emit applyingChanged();
    server.put(
        LocalServer::Resource::Config, config_.encodeCompact(), this, applyTimeout,
        [this, saveFailure, done = std::move(done)](const HttpResponse& response) {
            if (--applying_ == 0) emit applyingChanged();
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
