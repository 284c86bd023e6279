#include "platform/user_defaults.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace talvane {

UserDefaults::UserDefaults() = default;

UserDefaults::UserDefaults(const QString& path) : path_(path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (doc.isObject()) values_ = doc.object();
}

UserDefaults::~UserDefaults() = default;

std::unique_ptr<UserDefaults> UserDefaults::forCurrentUser() {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Talvane");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return std::make_unique<UserDefaults>(folder + QStringLiteral("/settings.json"));
}

bool UserDefaults::contains(const QString& key) const { return values_.contains(key); }

QVariant UserDefaults::value(const QString& key) const {
    const auto it = values_.constFind(key);
    return it == values_.constEnd() ? QVariant() : it->toVariant();
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    values_.insert(key, QJsonValue::fromVariant(value));
    write();
    emit changed(key);
}

void UserDefaults::remove(const QString& key) {
    values_.remove(key);
    write();
    emit changed(key);
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const {
    const QJsonValue v = values_.value(key);
    return v.isBool() ? v.toBool() : fallback;
}

double UserDefaults::doubleValue(const QString& key, double fallback) const {
    const QJsonValue v = values_.value(key);
    return v.isDouble() ? v.toDouble() : fallback;
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const {
    const QJsonValue v = values_.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<QJsonValue> UserDefaults::jsonValue(const QString& key) const {
    const auto it = values_.constFind(key);
    if (it == values_.constEnd()) return std::nullopt;
    return *it;
}

// Settings are written for convenience: a failed write leaves the old file and is not reported.
void UserDefaults::write() const {
    if (path_.isEmpty()) return;
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QJsonDocument(values_).toJson(QJsonDocument::Indented));
    file.commit();
}

}  // namespace talvane
