#pragma once

// The updater of this build: it reads a small version feed, {"version": "2.2", "build": "60"},
// from an address fixed when the application is built, and announces a newer version. It never
// downloads or runs anything. With no address built in (the default) it never checks.

#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/http_client.hpp"
#include "platform/updater.hpp"
#include "platform/updates.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {

class VersionFeedUpdater final : public Updater {
    Q_OBJECT
  public:
    struct Timings {
        std::chrono::milliseconds firstCheck{std::chrono::minutes(1)};
        std::chrono::milliseconds checkInterval{std::chrono::hours(24)};
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(20)};
    };
    // Shows an announcement (a message and a detail line) in the updater's own window.
    using Announce = std::function<void(const QString& message, const QString& detail)>;

    // The address built in with TALVANE_UPDATE_FEED_URL; empty unless configured.
    static QUrl builtInFeedAddress();

    // Checks only when `feed` is a valid https or http address. `announce` empty: nothing shown.
    VersionFeedUpdater(HttpClient& http, UserDefaults& defaults, QUrl feed, AppVersion current,
                       Timings timings, Announce announce = {}, QObject* parent = nullptr);
    VersionFeedUpdater(HttpClient& http, UserDefaults& defaults, AppVersion current,
                       Announce announce, QObject* parent = nullptr);

    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;
    bool hasUpdateSource() const override { return !feed_.isEmpty(); }
    bool canCheckForUpdates() const override;
    bool sessionInProgress() const override { return checking_ || pending_.has_value(); }
    void checkForUpdates() override;

    // The newer of the feed's version and ours, or nothing. Versions compare by their dotted
    // numbers, then by build; an entry that is not made of numbers is never newer.
    static std::optional<UpdateItem> newerItem(const QByteArray& feedBody,
                                               const AppVersion& current);

    // The user-default key of the automatic-check setting.
    static inline const QString automaticChecksKey = QStringLiteral("updateAutomaticChecks");

  private:
    void check(bool userInitiated);
    void finished(bool userInitiated, const HttpResponse& response);
    void scheduleChecks();
    void show(const UpdateItem& item);

    HttpClient& http_;
    UserDefaults& defaults_;
    QUrl feed_;
    AppVersion current_;
    Timings timings_;
    Announce announce_;
    QTimer schedule_;
    bool checking_ = false;
    std::optional<UpdateItem> pending_;  // found by a scheduled check and not shown yet
};

}  // namespace talvane
