#pragma once

// The application's settings ("user defaults"): small values under lower-camel-case keys, kept in
// the user's configuration folder. Every model that keeps a setting is handed the one store of the
// process; tests hand theirs a store that lives in memory only.

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace talvane {

class UserDefaults : public QObject {
    Q_OBJECT
  public:
    // Kept in memory only: nothing is read or written on disk.
    UserDefaults();
    // Kept in an INI file at `path`, read at once and written on every change.
    explicit UserDefaults(const QString& path);
    ~UserDefaults() override;

    // The store of a normal run: the file "Talvane.conf" in the user's configuration folder.
    static std::unique_ptr<UserDefaults> forCurrentUser();

    bool contains(const QString& key) const;
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Typed reads. A value of another type, or none, gives the fallback (or nothing).
    bool boolValue(const QString& key, bool fallback) const;
    double doubleValue(const QString& key, double fallback) const;
    std::optional<QString> stringValue(const QString& key) const;

  signals:
    // After every setValue or remove, whether or not the value differs.
    void changed(const QString& key);

  private:
    QVariantMap values_;
    std::unique_ptr<QSettings> file_;
};

}  // namespace talvane
