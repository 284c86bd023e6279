#pragma once

// The application's settings ("user defaults"): small typed values under lower-camel-case keys.
// A normal run keeps them in a JSON file in the user's configuration folder, so a value keeps its
// type (a number is never read back as text) and an absent key stays distinct from an empty
// value. Tests use a store in memory.
//
// Changes are gathered and the whole file is written a moment after the first of them (dragging
// a fader changes a level dozens of times a second), and always by `flush` and on destruction, so
// no change is lost at quit. Each write replaces the file in one step once the disk has taken it.

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <chrono>
#include <memory>
#include <optional>

namespace talvane {

class UserDefaults : public QObject {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kWriteDelay{500};

    // Kept in memory only: nothing is read or written on disk.
    UserDefaults();
    // Kept in the JSON file at `path`, read at once. A file there that cannot be used (unreadable,
    // not JSON, not a JSON object, a directory) is moved aside and the store starts empty; if it
    // cannot be moved it is never written over. Either way `problem` says so.
    explicit UserDefaults(const QString& path, std::chrono::milliseconds writeDelay = kWriteDelay);
    // Writes what is still pending.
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

    // Writes the pending changes now. True when the file holds every change (always for a store in
    // memory).
    bool flush();

    // A sentence for the person at the computer about the settings file: it could not be read at
    // start (said for the whole run), or the last write failed (until a write succeeds).
    std::optional<QString> problem() const;

  signals:
    // After every setValue or remove, whether or not the value differs.
    void changed(const QString& key);
    void problemChanged();

  private:
    void load();
    void changedNow(const QString& key);
    void setSaveError(std::optional<QString> error);

    QJsonObject values_;
    QString path_;
    QTimer writeTimer_;
    bool dirty_ = false;
    // The file at `path_` is the only copy of settings that could not be read: never replaced.
    bool keepFile_ = false;
    std::optional<QString> loadProblem_;
    std::optional<QString> saveError_;
};

}  // namespace talvane
