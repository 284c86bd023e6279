#include "platform/freedesktop_notification_center.hpp"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace talvane {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// Reasons of NotificationClosed. An expired notification may still sit in the desktop's list,
// so it stays ours to remove; the others are gone.
constexpr uint closedExpired = 1;

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

}  // namespace

// Receives the answer to one Notify call.
class NotifyReply : public QObject {
    Q_OBJECT
  public:
    NotifyReply(FreedesktopNotificationCenter* center, QString identifier, quint64 serial)
        : QObject(center), center_(center), identifier_(std::move(identifier)), serial_(serial) {}

  public slots:
    void answered(uint serviceId) {
        center_->posted(identifier_, serial_, serviceId);
        deleteLater();
    }
    void failed(const QDBusError&) {
        center_->posted(identifier_, serial_, std::nullopt);
        deleteLater();
    }

  private:
    FreedesktopNotificationCenter* center_;
    QString identifier_;
    quint64 serial_;
};

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QDBusConnection connection,
                                                             QString applicationName,
                                                             QObject* parent)
    : NotificationCenter(parent),
      connection_(std::move(connection)),
      applicationName_(std::move(applicationName)) {
    connection_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString)));
    connection_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                        SLOT(onNotificationClosed(uint, uint)));

    auto* watcher = new QDBusPendingCallWatcher(
        connection_.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError()) onCapabilities(reply.value());
        w->deleteLater();
    });
}

void FreedesktopNotificationCenter::setCategories(const QList<NotificationCategory>& categories) {
    categories_.clear();
    for (const NotificationCategory& c : categories) categories_.insert(c.identifier, c);
}

void FreedesktopNotificationCenter::add(const NotificationRequest& request) {
    // Posting an identifier that is shown already replaces that notification in place.
    const uint replaces = delivered_.value(request.identifier).serviceId;
    const quint64 serial = ++postSerial_;
    delivered_.insert(request.identifier, Delivered{replaces, request, serial});

    QStringList actions{NotificationCenter::defaultAction, QStringLiteral("Open")};
    for (const NotificationAction& a : categories_.value(request.category).actions)
        actions << a.identifier << a.title;
    const QVariantMap hints{{QStringLiteral("suppress-sound"), true}};
    // The body may be read as markup by the service; names typed on phones must show as typed.
    const QString body = bodyMarkup_ ? request.body.toHtmlEscaped() : request.body;

    QDBusMessage message = call(QStringLiteral("Notify"));
    message << applicationName_ << replaces << QString() << request.title << body << actions
            << hints << -1;
    // A callback per call, not a pending-call watcher: its answer is delivered in order with the
    // service's signals, so a click or a close that follows the answer never overtakes it.
    auto* reply = new NotifyReply(this, request.identifier, serial);
    if (!connection_.callWithCallback(message, reply, SLOT(answered(uint)),
                                      SLOT(failed(QDBusError)))) {
        reply->failed(QDBusError());
    }
}

void FreedesktopNotificationCenter::posted(const QString& identifier, quint64 serial,
                                           std::optional<uint> serviceId) {
    const auto entry = delivered_.find(identifier);
    const bool current = entry != delivered_.end() && entry->serial == serial;
    if (!serviceId) {
        if (current) delivered_.erase(entry);  // a failure to post is ignored
        return;
    }
    if (current) {
        entry->serviceId = *serviceId;
    } else if (entry == delivered_.end() || entry->serviceId != *serviceId) {
        // Removed, or posted again, while this one was on its way: it must not linger.
        closeOnService(*serviceId);
    }
}

QStringList FreedesktopNotificationCenter::deliveredIdentifiers() const {
    return delivered_.keys();
}

void FreedesktopNotificationCenter::removeDelivered(const QStringList& identifiers) {
    for (const QString& identifier : identifiers) {
        const auto entry = delivered_.find(identifier);
        if (entry == delivered_.end()) continue;
        // Still on its way (no id yet): the answer to the post closes it.
        if (entry->serviceId != 0) closeOnService(entry->serviceId);
        delivered_.erase(entry);
    }
}

void FreedesktopNotificationCenter::closeOnService(uint serviceId) {
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << serviceId;
    connection_.asyncCall(message);
}

std::optional<QString> FreedesktopNotificationCenter::identifierFor(uint serviceId) const {
    if (serviceId == 0) return std::nullopt;
    for (auto it = delivered_.cbegin(); it != delivered_.cend(); ++it)
        if (it->serviceId == serviceId) return it.key();
    return std::nullopt;
}

void FreedesktopNotificationCenter::onActionInvoked(uint serviceId, const QString& actionKey) {
    // The signal goes to every client of the service; other applications' ids are not ours.
    const std::optional<QString> identifier = identifierFor(serviceId);
    if (!identifier) return;
    emit responded(NotificationResponse{*identifier, delivered_.value(*identifier).request.userInfo,
                                        actionKey});
}

void FreedesktopNotificationCenter::onNotificationClosed(uint serviceId, uint reason) {
    if (reason == closedExpired) return;
    if (const std::optional<QString> identifier = identifierFor(serviceId))
        delivered_.remove(*identifier);
}

void FreedesktopNotificationCenter::onCapabilities(const QStringList& capabilities) {
    bodyMarkup_ = capabilities.contains(QStringLiteral("body-markup"));
}

}  // namespace talvane

#include "freedesktop_notification_center.moc"
