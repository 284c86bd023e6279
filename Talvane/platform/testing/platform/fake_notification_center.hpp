#pragma once

// A notification centre for tests: it keeps what is delivered, as the desktop would (posting an
// identifier again replaces it), records every call (into a journal too, when given one), and
// lets the test answer as the operator.

#include <QList>
#include <QStringList>

#include "platform/journal.hpp"
#include "platform/notification_center.hpp"

namespace talvane::testing {

class FakeNotificationCenter final : public NotificationCenter {
  public:
    explicit FakeNotificationCenter(Journal* journal = nullptr) : journal_(journal) {}
    void setCategories(const QList<NotificationCategory>& c) override { categories = c; }
    void requestAuthorization() override {
        ++authorizationRequests;
        note(journal_, QStringLiteral("notifications.authorize"));
    }
    void add(const NotificationRequest& request) override {
        note(journal_, "notifications.add " + request.identifier);
        posted.append(request);
        for (NotificationRequest& d : delivered)
            if (d.identifier == request.identifier) {
                d = request;
                return;
            }
        delivered.append(request);
    }
    QStringList deliveredIdentifiers() const override {
        QStringList ids;
        for (const NotificationRequest& d : delivered) ids << d.identifier;
        return ids;
    }
    void removeDelivered(const QStringList& identifiers) override {
        note(journal_, "notifications.remove " + identifiers.join(','));
        removals.append(identifiers);
        delivered.removeIf(
            [&](const NotificationRequest& d) { return identifiers.contains(d.identifier); });
    }

    // The operator answers the delivered notification `identifier` with `action`.
    void respond(const QString& identifier, const QString& action) {
        for (const NotificationRequest& d : delivered)
            if (d.identifier == identifier)
                emit responded(NotificationResponse{identifier, d.userInfo, action});
    }

    QList<NotificationCategory> categories;
    QList<NotificationRequest> posted;
    QList<NotificationRequest> delivered;
    QList<QStringList> removals;
    int authorizationRequests = 0;

  private:
    Journal* journal_;
};

}  // namespace talvane::testing
