/*
 * Fetches a JSON feed over HTTP, compares the version it offers with the running one and announces
 * a newer one. The timer and the user's own request both lead to check(), where checking_ lets one
 * request run at a time; the reply passes through newerItem() in finished(), which treats the two
 * kinds of check differently. An empty feed_ switches everything off: no timer is started and no
 * request is sent.
 */
#include "platform/version_feed_updater.hpp"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVersionNumber>

namespace talvane {

namespace {

// Dotted numbers only ("2", "2.1", "10.0.3"); anything else gives nothing.
std::optional<QVersionNumber> parseVersion(const QString& text) {
    // Parsing stops at the first character that doesn't fit and `suffix` says where: "2.1-beta"
    // stops at 3 of 8 characters and is refused.
    qsizetype suffix = 0;
    const QVersionNumber v = QVersionNumber::fromString(text, &suffix);
    if (v.isNull() || suffix != text.size()) return std::nullopt;
    return v;
}

// Empty text or "12a" gives nothing rather than 0, so a missing build can't take part in a
// comparison.
std::optional<qulonglong> parseBuild(const QString& text) {
    bool ok = false;
    const qulonglong build = text.toULongLong(&ok);
    if (!ok) return std::nullopt;
    return build;
}

}  // namespace

QUrl VersionFeedUpdater::builtInFeedAddress() {
#ifdef TALVANE_UPDATE_FEED_URL
    return QUrl(QStringLiteral(TALVANE_UPDATE_FEED_URL));
#else
    return {};
#endif
}

VersionFeedUpdater::VersionFeedUpdater(HttpClient& http, UserDefaults& defaults, AppVersion current,
                                       Announce announce, QObject* parent)
    : VersionFeedUpdater(http, defaults, builtInFeedAddress(), std::move(current), Timings{},
                         std::move(announce), parent) {}

// A null `announce` is replaced by one that does nothing, so announce_ can be called without a
// test.
VersionFeedUpdater::VersionFeedUpdater(HttpClient& http, UserDefaults& defaults, QUrl feed,
                                       AppVersion current, Timings timings, Announce announce,
                                       QObject* parent)
    : Updater(parent),
      http_(http),
      defaults_(defaults),
      feed_(std::move(feed)),
      current_(std::move(current)),
      timings_(timings),
      announce_(announce ? std::move(announce) : Announce([](const QString&, const QString&) {})) {
    // Any address that isn't http or https with a host becomes the empty URL, so the other methods
    // need only test isEmpty().
    const QString scheme = feed_.scheme();
    if (!feed_.isValid() || feed_.host().isEmpty() || (scheme != u"https" && scheme != u"http"))
        feed_ = QUrl();
    // Single-shot because the first delay and the later interval differ; the handler starts it
    // again as soon as the check is sent, without waiting for the reply.
    schedule_.setSingleShot(true);
    connect(&schedule_, &QTimer::timeout, this, [this] {
        check(false);
        schedule_.start(timings_.checkInterval);
    });
    scheduleChecks();
}

bool VersionFeedUpdater::automaticallyChecksForUpdates() const {
    return defaults_.boolValue(automaticChecksKey, true);
}

void VersionFeedUpdater::setAutomaticallyChecksForUpdates(bool on) {
    // Stored first, because scheduleChecks() reads the setting back.
    defaults_.setValue(automaticChecksKey, on);
    scheduleChecks();
}

bool VersionFeedUpdater::canCheckForUpdates() const {
    return !feed_.isEmpty() && !checking_;
}

void VersionFeedUpdater::checkForUpdates() {
    if (canCheckForUpdates()) check(true);
}

void VersionFeedUpdater::scheduleChecks() {
    if (feed_.isEmpty() || !automaticallyChecksForUpdates()) {
        schedule_.stop();
        return;
    }
    // A running timer is left alone, so switching on twice doesn't put off the next check.
    if (!schedule_.isActive()) schedule_.start(timings_.firstCheck);
}

void VersionFeedUpdater::check(bool userInitiated) {
    if (feed_.isEmpty() || checking_) return;
    // Set before the signal, so a listener that asks canCheckForUpdates() already gets the new
    // answer.
    checking_ = true;
    emit canCheckForUpdatesChanged();
    HttpRequest request;
    request.url = feed_;
    request.timeout = timings_.requestTimeout;
    http_.send(request, this, [this, userInitiated](const HttpResponse& response) {
        // Cleared before finished() runs, so a callback from there can start another check.
        checking_ = false;
        emit canCheckForUpdatesChanged();
        finished(userInitiated, response);
    });
}

std::optional<UpdateItem> VersionFeedUpdater::newerItem(const QByteArray& feedBody,
                                                        const AppVersion& current) {
    const QJsonDocument document = QJsonDocument::fromJson(feedBody);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject o = document.object();
    const QJsonValue versionValue = o.value(QStringLiteral("version"));
    if (!versionValue.isString()) return std::nullopt;
    // A build that is absent or not a JSON string becomes empty text; the version can still win
    // without it.
    const QString buildText = o.value(QStringLiteral("build")).toString();
    const std::optional<QVersionNumber> offered = parseVersion(versionValue.toString());
    if (!offered) return std::nullopt;
    const UpdateItem item{versionValue.toString(), buildText};

    const std::optional<QVersionNumber> mine =
        current.shortVersion ? parseVersion(*current.shortVersion) : std::nullopt;
    if (!mine) return std::nullopt;  // without our own version nothing can be called newer
    const int order = QVersionNumber::compare(*offered, *mine);
    if (order != 0) return order > 0 ? std::optional(item) : std::nullopt;
    const std::optional<qulonglong> offeredBuild = parseBuild(buildText);
    const std::optional<qulonglong> myBuild =
        current.build ? parseBuild(*current.build) : std::nullopt;
    if (offeredBuild && myBuild && *offeredBuild > *myBuild) return item;
    return std::nullopt;
}

void VersionFeedUpdater::finished(bool userInitiated, const HttpResponse& response) {
    const std::optional<UpdateItem> item =
        response.succeeded() ? newerItem(response.body, current_) : std::optional<UpdateItem>();
    if (userInitiated) {
        if (item) {
            pending_ = item;
            show(*item);
        } else if (!response.succeeded()) {
            announce_(QStringLiteral("Couldn't check for updates (%1).")
                          .arg(response.failure ? response.failureText
                                                : QString::number(response.status)),
                      QString());
        } else {
            announce_(QStringLiteral("Talvane is up to date."),
                      QStringLiteral("You have version %1.").arg(Updates::versionString(current_)));
        }
        return;
    }
    // A scheduled check stays silent unless it found something and there is a delegate to decide
    // about it.
    if (!item || !delegate_) return;
    pending_ = item;
    const bool inFocus = QGuiApplication::focusWindow() != nullptr;
    const bool mayShow = delegate_->mayShowScheduledUpdate(inFocus);
    // The delegate hears the decision before anything is shown. If it refused, pending_ keeps the
    // item.
    delegate_->willHandleScheduledUpdate(mayShow, *item);
    if (mayShow) show(*item);
}

void VersionFeedUpdater::show(const UpdateItem& item) {
    announce_(QStringLiteral("Talvane %1 is available.").arg(item.displayVersion),
              QStringLiteral("You have version %1.").arg(Updates::versionString(current_)));
    // `item` must not refer into pending_, since it is still used after this reset; both callers
    // pass their own copy.
    pending_.reset();
    if (delegate_) {
        delegate_->didAttendToUpdate(item);
        delegate_->willFinishUpdateSession();
    }
}

}  // namespace talvane
