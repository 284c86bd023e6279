#pragma once

// Keeps the current show setup for the life of the application: loads it from "show.json" (or its
// backup, or the Broadcast template; never a setup the media server would refuse), and applies a
// changed setup by writing both files and sending it to the running media server. A file it
// did not load, whatever kept it from loading, is moved aside, never written over; one that
// cannot be moved stays where it is, and nothing is saved in its place.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

#include "platform/stored_file.hpp"
#include "server/local_server.hpp"
#include "show/show_config.hpp"

namespace talvane {

class ShowConfigStore : public QObject {
    Q_OBJECT
  public:
    // Seconds since 1970 (UTC), for the name of a show file moved aside.
    using UnixSeconds = std::function<qint64()>;

    // How the store reads a file and moves one aside. A seam for tests: a file this user cannot
    // read, or cannot move, cannot be made for a test that runs as root.
    struct FileAccess {
        std::function<std::variant<QByteArray, QString>(const QString& path)> read = readWholeFile;
        std::function<std::optional<QString>(const QString& path, qint64 secondsSince1970)>
            moveAside = [](const QString& path, qint64 seconds) {
                return moveAsideUnreadable(path, seconds, kAsideNames);
            };
    };
    // Names tried for one file moved aside in one second before it is kept where it is.
    static constexpr int kAsideNames = 100;

    // Loads at once from `folder` (created when missing); the store is ready on return.
    explicit ShowConfigStore(const QString& folder, QObject* parent = nullptr);
    ShowConfigStore(const QString& folder, UnixSeconds now, QObject* parent = nullptr);
    ShowConfigStore(const QString& folder, UnixSeconds now, FileAccess files,
                    QObject* parent = nullptr);

    const ShowConfig& config() const { return config_; }
    // Emits configChanged only when the setup differs.
    void setConfig(const ShowConfig& config);

    const std::optional<QString>& lastError() const { return lastError_; }
    void setLastError(const std::optional<QString>& error);

    // What loading left to say when the setup it loaded is not the saved one as it was (a
    // backup or the Broadcast template took its place, or its role names were trimmed), or when
    // it had to keep a file it did not load where it was, so that changes, or their backup, cannot
    // be saved: the start of `lastError` after loading. Kept until an apply makes another setup
    // current, so the windows can say that "ready" runs another show than the director saved,
    // while `lastError` follows each apply.
    const std::optional<QString>& loadMessage() const { return loadMessage_; }
    void setLoadMessage(const std::optional<QString>& message);

    // Full paths of "show.json" and "show.backup.json" (the media server gets the first with
    // --config; the cloud link keeps its files beside it).
    QString showURL() const { return showPath_; }
    QString backupURL() const { return backupPath_; }

    // Writes `config` to the show file and, once it reads back whole, the same bytes to the
    // backup, each replaced in one step. Returns the failure as a sentence, or nothing when both
    // were written. A failure keeps the old files.
    std::optional<QString> save();
    // Whether the show file holds the current setup, so that a media server started with it runs
    // the same show as the application.
    bool showFileCurrent() const { return showFileCurrent_; }

    // Makes `config` current, saves it and sends it to the media server; `lastError` follows the
    // outcome. `done` runs once that is settled. A setup that breaks a show rule is neither made
    // current nor saved nor sent; `lastError` says which rule.
    void apply(const ShowConfig& config, const LocalServer& server, std::function<void()> done = {});

    // Whether a setup is on its way to the media server: until it is answered, the server may
    // still report the one before.
    bool applying() const { return applying_ > 0; }

  signals:
    void configChanged();
    void lastErrorChanged();
    void loadMessageChanged();
    void applyingChanged();

  private:
    void load(const UnixSeconds& now);

    FileAccess files_;
    QString showPath_;
    QString backupPath_;
    ShowConfig config_;
    std::optional<QString> lastError_;
    std::optional<QString> loadMessage_;
    // A show file that could neither be read nor moved aside is never written over.
    bool keepUnreadableShowFile_ = false;
    // Nor is such a backup: it may be the last copy of a show.
    bool keepUnusableBackup_ = false;
    bool showFileCurrent_ = false;
    int applying_ = 0;
};

}  // namespace talvane
