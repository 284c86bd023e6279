#include "platform/user_defaults.hpp"

#include <QDir>
#include <QStandardPaths>

namespace talvane {

UserDefaults::UserDefaults() = default;

UserDefaults::UserDefaults(const QString& path)
    : file_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {
    for (const QString& key : file_->allKeys()) values_.insert(key, file_->value(key));
}

UserDefaults::~UserDefaults() = default;

std::unique_ptr<UserDefaults> UserDefaults::forCurrentUser() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QDir().mkpath(folder + QStringLiteral("/Talvane"));
    return std::make_unique<UserDefaults>(folder + QStringLiteral("/Talvane/Talvane.conf"));
}

bool UserDefaults::contains(const QString& key) const { return values_.contains(key); }

QVariant UserDefaults::value(const QString& key) const { return values_.value(key); }

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    values_.insert(key, value);
    if (file_) {
        file_->setValue(key, value);
        file_->sync();
    }
    emit changed(key);
}

void UserDefaults::remove(const QString& key) {
    values_.remove(key);
    if (file_) {
        file_->remove(key);
        file_->sync();
    }
    emit changed(key);
}

// INI files give every value back as text, so "true" and "0.5" are read as what they spell.
bool UserDefaults::boolValue(const QString& key, bool fallback) const {
    const QVariant v = values_.value(key);
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (v.typeId() == QMetaType::QString) {
        const QString text = v.toString();
        if (text == QLatin1String("true")) return true;
        if (text == QLatin1String("false")) return false;
    }
    return fallback;
}

double UserDefaults::doubleValue(const QString& key, double fallback) const {
    const QVariant v = values_.value(key);
    bool ok = false;
    double number = 0;
    switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return v.toDouble();
        case QMetaType::QString:
            number = v.toString().toDouble(&ok);
            return ok ? number : fallback;
        default:
            return fallback;
    }
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const {
    const QVariant v = values_.value(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

}  // namespace talvane
