#pragma once

// Notifications through the desktop's org.freedesktop.Notifications service. The service only
// knows its own numeric ids, so this keeps the map from our identifiers to them: that is what
// makes replacing, listing and removing delivered notifications work.

#include <QDBusConnection>
#include <QHash>
#include <QMap>
#include <optional>

#include "platform/notification_center.hpp"

namespace talvane {

class NotifyReply;

class FreedesktopNotificationCenter final : public NotificationCenter {
    Q_OBJECT
  public:
    explicit FreedesktopNotificationCenter(
        QDBusConnection connection = QDBusConnection::sessionBus(),
        QString applicationName = QStringLiteral("Talvane"), QObject* parent = nullptr);

    void setCategories(const QList<NotificationCategory>& categories) override;
    void add(const NotificationRequest& request) override;
    QStringList deliveredIdentifiers() const override;
    void removeDelivered(const QStringList& identifiers) override;

  private slots:
    void onActionInvoked(uint serviceId, const QString& actionKey);
    void onNotificationClosed(uint serviceId, uint reason);
    void onCapabilities(const QStringList& capabilities);

  private:
    friend class NotifyReply;
    // The service's answer to a post: its id, or nothing when posting failed.
    void posted(const QString& identifier, quint64 serial, std::optional<uint> serviceId);

    struct Delivered {
        uint serviceId = 0;  // 0 while the post is on its way
        NotificationRequest request;
        quint64 serial = 0;  // which post this entry is waiting for
    };
    std::optional<QString> identifierFor(uint serviceId) const;
    void closeOnService(uint serviceId);

    QDBusConnection connection_;
    QString applicationName_;
    QHash<QString, NotificationCategory> categories_;
    QMap<QString, Delivered> delivered_;
    // Until the service says otherwise, bodies are escaped: a name like "<b>" must show as typed.
    bool bodyMarkup_ = true;
    quint64 postSerial_ = 0;
};

}  // namespace talvane
