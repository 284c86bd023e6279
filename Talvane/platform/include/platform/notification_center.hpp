#pragma once

// The seam to the desktop's notification service: post, replace, list and remove delivered
// notifications, and hear the operator's responses. The real one speaks to the freedesktop
// notification service over D-Bus; tests use a fake.

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

namespace talvane {

struct NotificationAction {
    QString identifier;
    QString title;
    bool destructive = false;
    bool foreground = false;  // brings the application to the front

    bool operator==(const NotificationAction&) const = default;
};

struct NotificationCategory {
    QString identifier;
    QList<NotificationAction> actions;

    bool operator==(const NotificationCategory&) const = default;
};

struct NotificationRequest {
    QString identifier;  // posting the same identifier again replaces the delivered one
    QString category;
    QString title;  // plain text
    QString body;   // plain text; the centre escapes it where the service reads markup
    QMap<QString, QString> userInfo;

    bool operator==(const NotificationRequest&) const = default;
};

struct NotificationResponse {
    QString identifier;
    QMap<QString, QString> userInfo;
    // One of the category's action identifiers, or `defaultAction` for a click on the
    // notification itself.
    QString actionIdentifier;

    bool operator==(const NotificationResponse&) const = default;
};

class NotificationCenter : public QObject {
    Q_OBJECT
  public:
    // The action identifier of a click on the notification's body.
    static inline const QString defaultAction = QStringLiteral("default");

    using QObject::QObject;

    virtual void setCategories(const QList<NotificationCategory>& categories) = 0;
    // The desktop has no permission to ask for; kept so that callers read the same everywhere.
    virtual void requestAuthorization() {}
    // Delivered at once; a failure to post is ignored.
    virtual void add(const NotificationRequest& request) = 0;
    // The identifiers of the notifications posted here that are still shown.
    virtual QStringList deliveredIdentifiers() const = 0;
    virtual void removeDelivered(const QStringList& identifiers) = 0;

  signals:
    // On the thread the centre lives on (the main thread).
    void responded(const talvane::NotificationResponse& response);
};

}  // namespace talvane
