#pragma once

// The station's notifications: a crew member calls or pings the director, somebody asks to join.
// Registers the "call", "ping" and "request" categories, posts and removes the notifications, and
// turns the operator's response into `onAction` or `onRequest` on the main thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/notification_center.hpp"

namespace talvane {

class SignalNotifications : public QObject {
    Q_OBJECT
  public:
    // Raw values are the action identifiers: "answer", "decline", "callBack", "dismiss", "open".
    enum class Action { answer, decline, callBack, dismiss, open };
    static QString rawValue(Action action);
    static std::optional<Action> actionFromRawValue(const QString& rawValue);

    // Registers the three categories with `center`, which must outlive this object.
    explicit SignalNotifications(NotificationCenter& center, QObject* parent = nullptr);

    // The one instance of the process, on the desktop's notification service; made on first use.
    static SignalNotifications& shared();

    NotificationCenter& center() const { return center_; }

    // For a response to a call or ping notification: the signal id and the chosen action (a click
    // on the notification itself gives `open`).
    std::function<void(std::uint64_t signalId, Action action)> onAction;
    // For a response to a join-request notification.
    std::function<void(std::uint64_t requestId)> onRequest;

    // A call ("call" category) when `isCall`, else a ping ("ping"); identifier "signal-<id>".
    void postSignal(std::uint64_t signalId, bool isCall, const QString& title, const QString& body);
    // Takes the engine's IncomingSignal (its `id` and `isCall`).
    template <typename IncomingSignal>
    void postSignal(const IncomingSignal& signal, const QString& title, const QString& body) {
        postSignal(signal.id, signal.isCall, title, body);
    }
    // Identifier "request-<id>".
    void postRequest(std::uint64_t requestId, const QString& title, const QString& body);

    // Removes every delivered call and ping notification; join-request ones stay.
    void clearSignals();
    // The same over a list of delivered identifiers the caller already has.
    void clearSignals(const QStringList& deliveredIdentifiers);

    // The operator's response, as the centre reports it. Callbacks run on a later turn of the
    // event loop, never inside this call.
    void handleResponse(const NotificationResponse& response);

    static QString signalIdentifier(std::uint64_t signalId);
    static QString requestIdentifier(std::uint64_t requestId);
    // Decimal, optionally after one sign; anything else, or beyond 64 bits, gives nothing.
    static std::optional<std::uint64_t> parseId(const QString& text);

  private:
    NotificationCenter& center_;
};

}  // namespace talvane
