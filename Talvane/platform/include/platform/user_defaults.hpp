#pragma once

// The application's settings ("user defaults"): small typed values under lower-camel-case keys.
// A normal run keeps them in a JSON file in the user's configuration folder, written whole and
// atomically on every change, so a value keeps its type (a number is never read back as text)
// and an absent key stays distinct from an empty value. Tests use a store in memory.

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace talvane {

class UserDefaults : public QObject {
    Q_OBJECT
  public:
    // Kept in memory only: nothing is read or written on disk.
    UserDefaults();
    // Kept in the JSON file at `path`: read at once (an unreadable file gives no values and is
    // left untouched until the first change), written on every change.
    explicit UserDefaults(const QString& path);
    ~UserDefaults() override;

    // The store of a normal run: "Talvane/settings.json" in the user's configuration folder.
    static std::unique_ptr<UserDefaults> forCurrentUser();

    bool contains(const QString& key) const;
    // Absent keys give an invalid QVariant.
    QVariant value(const QString& key) const;
    // Stores a bool, number, text, or a JSON value (list or object) given as QJsonValue/QVariant.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Typed reads. A value of another type, or none, gives the fallback (or nothing).
    bool boolValue(const QString& key, bool fallback) const;
    double doubleValue(const QString& key, double fallback) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QJsonValue> jsonValue(const QString& key) const;

  signals:
    // After every setValue or remove, whether or not the value differs.
    void changed(const QString& key);

  private:
    void write() const;

    QJsonObject values_;
    QString path_;
};

}  // namespace talvane
