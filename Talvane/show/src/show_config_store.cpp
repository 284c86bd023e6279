#include "show/show_config_store.hpp"

#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <cerrno>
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

// What is in a file's place: its bytes, nothing at all, or something there that cannot be read
// (another user's file, a directory, a named pipe), which may be the only copy of a show.
struct Found {
    std::optional<QByteArray> bytes;
    bool present = false;
};

Found find(const ShowConfigStore::FileAccess& files, const QString& path) {
    auto read = files.read(path);
    if (auto* bytes = std::get_if<QByteArray>(&read)) return {std::move(*bytes), true};
    struct stat info {};
    // Only a name that is certainly free counts as missing.
    const bool missing = ::lstat(QFile::encodeName(path).constData(), &info) != 0 &&
                         (errno == ENOENT || errno == ENOTDIR);
    return {std::nullopt, !missing};
}

// A file's setup, or why it cannot be used: not a setup at all (no rule), or one the media
// server would refuse (the rule it breaks).
struct Loaded {
    std::optional<ShowConfig> setup;
    std::optional<BrokenShowRule> broken;
    // The setup's role names had white space at an end, now trimmed: it differs from the file.
    bool trimmed = false;
};

Loaded loadSetup(const QByteArray& bytes) {
    // Not even decoded: the server reads no more than this either.
    if (auto tooLarge = showFileSizeRule(bytes.size())) return {std::nullopt, tooLarge};
    std::optional<ShowConfig> decoded = ShowConfig::decode(bytes);
    if (!decoded) return {};
    // Earlier editors saved names with white space at an end that the role lookup never finds;
    // the names are what the director meant without it. The trimmed names still keep every rule
    // (two of them may now be one name), so a show is never guessed into shape beyond that.
    std::optional<ShowConfig> trimmed = withRoleNamesTrimmed(*decoded);
    if (trimmed) decoded = std::move(trimmed);
    // The file's own size counts, as the server reads it; its layout is not this writer's
    // business until it is saved again.
    if (auto broken = firstBrokenNamingRule(*decoded)) return {std::nullopt, broken};
    return {std::move(decoded), std::nullopt, trimmed.has_value()};
}

// What was loaded in place of the show file, and what was moved aside for it or kept where it
// was because it could not be moved.
struct LoadOutcome {
    bool showLoaded = false;  // the show file's own setup, its role names perhaps trimmed
    std::optional<QString> showMovedTo;
    std::optional<QString> showKeptAt;
    // With `showMovedTo` or `showKeptAt`: a rule the file breaks.
    std::optional<BrokenShowRule> showRefused;
    bool backupLoaded = false;  // else the Broadcast template
    std::optional<QString> backupMovedTo;
    std::optional<QString> backupKeptAt;
    bool trimmed = false;  // the role names of what was loaded
};

QString trimmedText() {
    return QStringLiteral(
        "Your saved setup is loaded with the spaces at the ends of its role names removed.");
}

QString keptShowFileFailure(const QString& path) {
    return QStringLiteral("Couldn't save the setup (the unreadable file %1 is kept).").arg(path);
}

QString keptBackupFailure(const QString& path) {
    return QStringLiteral("Couldn't save the backup of the setup (the unusable backup %1 is kept).")
        .arg(path);
}

std::optional<QString> loadMessageText(const LoadOutcome& o) {
    QString text;
    if (o.showMovedTo && o.backupLoaded && o.showRefused)
        text = QStringLiteral(
                   "Your saved setup can't be used, so the last backup is loaded. %1 "
                   "The file is at %2.")
                   .arg(o.showRefused->text, *o.showMovedTo);
    else if (o.showMovedTo && o.backupLoaded)
        text = QStringLiteral(
                   "Your saved setup couldn't be read, so the last backup is loaded. "
                   "The unreadable file is at %1.")
                   .arg(*o.showMovedTo);
    else if (o.showMovedTo && o.showRefused)
        text = QStringLiteral(
                   "Your saved setup can't be used, so the Broadcast template is loaded. %1 "
                   "The old file is at %2.")
                   .arg(o.showRefused->text, *o.showMovedTo);
    else if (o.showMovedTo)
        text = QStringLiteral(
                   "Your saved setup couldn't be read, so the Broadcast template is loaded. "
                   "The old file is at %1.")
                   .arg(*o.showMovedTo);
    else if (o.showKeptAt && o.backupLoaded && o.showRefused)
        text = QStringLiteral("Your saved setup can't be used, so the last backup is loaded. %1")
                   .arg(o.showRefused->text);
    else if (o.showKeptAt && o.backupLoaded)
        text = QStringLiteral("Your saved setup couldn't be read, so the last backup is loaded.");
    else if (o.showKeptAt && o.showRefused)
        text = QStringLiteral(
                   "Your saved setup can't be used, so the Broadcast template is loaded. %1")
                   .arg(o.showRefused->text);
    else if (o.showKeptAt)
        text = QStringLiteral(
            "Your saved setup couldn't be read, so the Broadcast template is loaded.");
    // A show file kept in its place stops every save, a kept backup only the backup's.
    if (o.showKeptAt)
        text += QStringLiteral(
                    " The file at %1 couldn't be moved aside, so it is kept and nothing you change "
                    "can be saved.")
                    .arg(*o.showKeptAt);
    if (o.showLoaded) {
        // The director's own show runs; only a backup that differed from it is out of the way.
        if (o.trimmed) text = trimmedText();
        if (o.backupMovedTo || o.backupKeptAt) {
            if (!text.isEmpty()) text += u' ';
            if (o.backupMovedTo)
                text += QStringLiteral("The backup of your setup can't be used; it is at %1.")
                            .arg(*o.backupMovedTo);
            else
                text += QStringLiteral(
                            "The backup of your setup can't be used and couldn't be moved aside; "
                            "it is kept at %1, so your changes are saved without a backup.")
                            .arg(*o.backupKeptAt);
        }
        if (text.isEmpty()) return std::nullopt;
        return text;
    }
    if (o.backupMovedTo) {
        if (text.isEmpty())
            text = QStringLiteral(
                       "The backup of your setup can't be used, so the Broadcast template is "
                       "loaded. The old backup is at %1.")
                       .arg(*o.backupMovedTo);
        else
            text += QStringLiteral(" Its backup can't be used either; it is at %1.")
                        .arg(*o.backupMovedTo);
    } else if (o.backupKeptAt) {
        if (text.isEmpty())
            text = QStringLiteral(
                       "The backup of your setup can't be used, so the Broadcast template is "
                       "loaded. It couldn't be moved aside; it is kept at %1, so your changes are "
                       "saved without a backup.")
                       .arg(*o.backupKeptAt);
        else if (o.showKeptAt)  // nothing is saved at all, as said before
            text += QStringLiteral(
                        " Its backup can't be used either and couldn't be moved aside; it is kept "
                        "at %1.")
                        .arg(*o.backupKeptAt);
        else
            text += QStringLiteral(
                        " Its backup can't be used either and couldn't be moved aside; it is kept "
                        "at %1, so your changes are saved without a backup.")
                        .arg(*o.backupKeptAt);
    }
    if (o.trimmed) {
        if (text.isEmpty()) return trimmedText();
        text += QStringLiteral(" The spaces at the ends of its role names are removed.");
    }
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

ShowConfigStore::ShowConfigStore(const QString& folder, QObject* parent)
    : ShowConfigStore(
          folder, [] { return QDateTime::currentSecsSinceEpoch(); }, parent) {}

ShowConfigStore::ShowConfigStore(const QString& folder, UnixSeconds now, QObject* parent)
    : ShowConfigStore(folder, std::move(now), FileAccess{}, parent) {}

ShowConfigStore::ShowConfigStore(const QString& folder, UnixSeconds now, FileAccess files,
                                 QObject* parent)
    : QObject(parent), files_(std::move(files)) {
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

void ShowConfigStore::setLoadMessage(const std::optional<QString>& message) {
    if (loadMessage_ == message) return;
    loadMessage_ = message;
    emit loadMessageChanged();
}

void ShowConfigStore::load(const UnixSeconds& now) {
    // One moment for both files moved aside: their names differ by "backup", so neither takes
    // the other's place.
    std::optional<qint64> failedAt;
    const auto moveAside = [&](const QString& path) {
        if (!failedAt) failedAt = now();
        return files_.moveAside(path, *failedAt);
    };

    LoadOutcome outcome;
    const Found show = find(files_, showPath_);
    if (show.bytes) {
        Loaded loaded = loadSetup(*show.bytes);
        if (loaded.setup) {
            config_ = std::move(*loaded.setup);
            outcome.showLoaded = true;
            // Saved below, so the media server, which refuses such names, starts with the
            // trimmed show too.
            outcome.trimmed = loaded.trimmed;
        } else {
            // Set when the show file is a setup the media server would refuse: it would run its
            // own built-in show while this application showed the file's.
            outcome.showRefused = loaded.broken;
        }
    }
    // Whatever kept it from loading (not a setup, refused, another user's, not a file at all),
    // it may be the only copy of a show: out of the way before anything is saved, or kept.
    if (show.present && !outcome.showLoaded) {
        outcome.showMovedTo = moveAside(showPath_);
        if (!outcome.showMovedTo) {
            keepUnreadableShowFile_ = true;
            outcome.showKeptAt = showPath_;
        }
    }

    // Looked at even when the show file loaded: the next save replaces the backup, which is
    // only ever a copy of a setup, never the last trace of another one.
    const Found backup = find(files_, backupPath_);
    bool backupUsable = false;
    if (backup.bytes) {
        Loaded loaded = loadSetup(*backup.bytes);
        backupUsable = loaded.setup.has_value();
        if (loaded.setup && !outcome.showLoaded) {
            config_ = std::move(*loaded.setup);
            outcome.backupLoaded = true;
            outcome.trimmed = loaded.trimmed;
        }
    }
    if (backup.present && !backupUsable) {
        outcome.backupMovedTo = moveAside(backupPath_);
        if (!outcome.backupMovedTo) {
            keepUnusableBackup_ = true;
            outcome.backupKeptAt = backupPath_;
        }
    }
    if (!outcome.showLoaded && !outcome.backupLoaded)
        config_ = ShowTemplate::builtIn().front().config;

    loadMessage_ = loadMessageText(outcome);
    lastError_ = loadMessage_;
    // A show file loaded as it is stays as it is: its layout is not this writer's business until
    // the director saves.
    if (outcome.showLoaded && !outcome.trimmed) {
        showFileCurrent_ = true;
        return;
    }
    // A setup that could not be saved runs only in the application: say so beside what was loaded,
    // unless that says it already, as it does for a file kept in its place.
    std::optional<QString> failure = save();
    if (failure == keptShowFileFailure(showPath_) || failure == keptBackupFailure(backupPath_))
        failure.reset();
    if (failure) lastError_ = lastError_ ? *lastError_ + u' ' + *failure : *failure;
}

std::optional<QString> ShowConfigStore::save() {
    const QByteArray bytes = config_.encodeIndented();
    showFileCurrent_ = false;
    if (keepUnreadableShowFile_) return keptShowFileFailure(showPath_);
    if (std::optional<QString> error = replaceFileAtomically(showPath_, bytes))
        return QStringLiteral("Couldn't save the setup (%1).").arg(*error);
    // The backup is a copy of what the disk gives back, so a failing disk can never replace the
    // last good copy with something the show file does not hold.
    const Found stored = find(files_, showPath_);
    if (stored.bytes != bytes)
        return QStringLiteral("Couldn't save the setup (the file didn't read back whole).");
    showFileCurrent_ = true;
    if (keepUnusableBackup_) return keptBackupFailure(backupPath_);
    if (std::optional<QString> error = replaceFileAtomically(backupPath_, *stored.bytes))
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
    // Another setup is the director's own now, not what loading put in place of the saved one.
    if (config != config_) setLoadMessage(std::nullopt);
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
