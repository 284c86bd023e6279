/*
 * Keeps the settings as one JSON object in memory and writes them to a file shortly after they
 * change. Reads are answered from memory; setValue() and remove() go through changedNow(), which
 * marks the object dirty and starts a single-shot timer that ends in flush(). The whole object is
 * written each time, replacing the file. Trouble with loading or saving is reported through
 * problem().
 */
#include "platform/user_defaults.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>
#include <cmath>

#include "platform/stored_file.hpp"

namespace talvane {

// Without a path the settings live in memory only: changedNow() never marks them dirty, so flush()
// has nothing to write.
UserDefaults::UserDefaults() = default;

UserDefaults::UserDefaults(const QString& path, std::chrono::milliseconds writeDelay) : path_(path) {
    writeTimer_.setSingleShot(true);
    writeTimer_.setInterval(writeDelay);
    connect(&writeTimer_, &QTimer::timeout, this, [this] { flush(); });
    load();
}

// Writes a change that was still waiting for the timer.
UserDefaults::~UserDefaults() { flush(); }

std::unique_ptr<UserDefaults> UserDefaults::forCurrentUser() {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Talvane");
    QDir().mkpath(folder);
    // Set at every start, so a folder that already existed with wider permissions is narrowed to
    // its owner too.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return std::make_unique<UserDefaults>(folder + QStringLiteral("/settings.json"));
}

void UserDefaults::load() {
    // Nothing there yet: a first start, with nothing to say.
    if (!QFileInfo(path_).exists() && !QFileInfo(path_).isSymLink()) return;
    // A dangling link gets this far as well, fails to be read and is handled as unreadable. So is
    // valid JSON that isn't an object, such as [1, 2].
    const auto read = readWholeFile(path_);
    if (const auto* bytes = std::get_if<QByteArray>(&read)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            values_ = document.object();
            return;
        }
    }
    // Starting empty and writing the next change over the file would lose every setting in it
    // without a word: it is kept aside, or at least never written over.
    if (const auto aside = moveAsideUnreadable(path_, QDateTime::currentSecsSinceEpoch())) {
        loadProblem_ = QStringLiteral(
                           "Your settings couldn't be read, so Talvane started with its defaults. "
                           "The unreadable file is at %1.")
                           .arg(*aside);
    } else {
        // From here on flush() refuses to write for as long as this object lives.
        keepFile_ = true;
        loadProblem_ = QStringLiteral(
                           "Your settings couldn't be read, so Talvane started with its defaults. "
                           "Changes aren't saved while %1 is in the way.")
                           .arg(path_);
    }
}

// A save error hides the load problem, which shows again once a save succeeds.
std::optional<QString> UserDefaults::problem() const { return saveError_ ? saveError_ : loadProblem_; }

void UserDefaults::setSaveError(std::optional<QString> error) {
    // The same error on repeated tries is announced once.
    if (error == saveError_) return;
    saveError_ = std::move(error);
    emit problemChanged();
}

bool UserDefaults::contains(const QString& key) const { return values_.contains(key); }

QVariant UserDefaults::value(const QString& key) const {
    const auto it = values_.constFind(key);
    return it == values_.constEnd() ? QVariant() : it->toVariant();
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    values_.insert(key, QJsonValue::fromVariant(value));
    changedNow(key);
}

void UserDefaults::remove(const QString& key) {
    values_.remove(key);
    changedNow(key);
}

// With a delay of 500 ms, changes at 0, 200 and 400 ms are all written together at 500 ms.
// `changed` is emitted at once, before the write, and also when the value is the same as before or
// the removed key wasn't there.
void UserDefaults::changedNow(const QString& key) {
    if (!path_.isEmpty()) {
        dirty_ = true;
        // Started by the first change only: a steady stream of changes is still written every
        // delay, not held back until it stops.
        if (!writeTimer_.isActive()) writeTimer_.start();
    }
    emit changed(key);
}

// True when nothing is left to save, false when changes exist in memory only.
bool UserDefaults::flush() {
    writeTimer_.stop();
    if (!dirty_) return true;
    if (keepFile_) return false;
    const QByteArray bytes = QJsonDocument(values_).toJson(QJsonDocument::Indented);
    if (const auto error = replaceFileAtomically(path_, bytes)) {
        // Still pending: the next change or flush tries again.
        setSaveError(QStringLiteral("Couldn't save the settings (%1).").arg(*error));
        return false;
    }
    // Cleared only after the file has been replaced, so a failed write leaves the changes pending.
    dirty_ = false;
    setSaveError(std::nullopt);
    return true;
}

// No conversion between types: a stored string "true" gives the fallback.
bool UserDefaults::boolValue(const QString& key, bool fallback) const {
    const QJsonValue v = values_.value(key);
    return v.isBool() ? v.toBool() : fallback;
}

// Whole numbers count as doubles in JSON, so a stored 3 gives 3.0.
double UserDefaults::doubleValue(const QString& key, double fallback) const {
    const QJsonValue v = values_.value(key);
    return v.isDouble() && std::isfinite(v.toDouble()) ? v.toDouble() : fallback;
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const {
    const QJsonValue v = values_.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

// Tells a missing key (nullopt) from one stored as JSON null, which comes back as a null value.
std::optional<QJsonValue> UserDefaults::jsonValue(const QString& key) const {
    const auto it = values_.constFind(key);
    if (it == values_.constEnd()) return std::nullopt;
    return *it;
}

}  // namespace talvane
