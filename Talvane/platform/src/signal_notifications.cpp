/*
 * Posts desktop notifications for signals and requests, and turns the user's responses back into
 * ids and actions. Each id travels twice: in the identifier, where its prefix lets clearSignals
 * pick out signals, and as text in userInfo, where handleResponse finds it again. The category set
 * when posting selects the buttons registered by the constructor. Responses reach onAction and
 * onRequest through the event loop.
 */
#include "platform/signal_notifications.hpp"

#include <QMetaObject>
#include <QPointer>
#include <array>
#include <limits>

#include "platform/freedesktop_notification_center.hpp"

namespace talvane {

namespace {

// The order must follow the values of Action, because rawValue uses the action as an index and
// actionFromRawValue casts the index back.
constexpr std::array<const char*, 5> actionRawValues{"answer", "decline", "callBack", "dismiss",
                                                     "open"};

const QString signalPrefix = QStringLiteral("signal-");

// The first text of each button has to be one of actionRawValues; an unlisted one would come back
// as open in handleResponse.
QList<NotificationCategory> categories() {
    return {
        {"call", {{"answer", "Answer", false, false}, {"decline", "Decline", true, false}}},
        {"ping", {{"callBack", "Call back", false, false}, {"dismiss", "Dismiss", false, false}}},
        {"request", {{"open", "Review", false, true}}},
    };
}

}  // namespace

QString SignalNotifications::rawValue(Action action) {
    return QString::fromLatin1(actionRawValues[static_cast<std::size_t>(action)]);
}

std::optional<SignalNotifications::Action> SignalNotifications::actionFromRawValue(
    const QString& rawValue) {
    for (std::size_t i = 0; i < actionRawValues.size(); ++i)
        if (rawValue == QLatin1String(actionRawValues[i])) return static_cast<Action>(i);
    return std::nullopt;
}

SignalNotifications::SignalNotifications(NotificationCenter& center, QObject* parent)
    : QObject(parent), center_(center) {
    // Registered before anything can be posted through this object, so that the categories its
    // notifications name already exist.
    center_.setCategories(categories());
    connect(&center_, &NotificationCenter::responded, this, &SignalNotifications::handleResponse);
}

SignalNotifications& SignalNotifications::shared() {
    // Both live until the process ends, as the desktop may answer a notification at any time.
    static auto* center = new FreedesktopNotificationCenter();
    // Must come after the centre, which it holds by reference.
    static auto* instance = new SignalNotifications(*center);
    return *instance;
}

QString SignalNotifications::signalIdentifier(std::uint64_t signalId) {
    return signalPrefix + QString::number(signalId);
}

QString SignalNotifications::requestIdentifier(std::uint64_t requestId) {
    return QStringLiteral("request-") + QString::number(requestId);
}

void SignalNotifications::postSignal(std::uint64_t signalId, bool isCall, const QString& title,
                                     const QString& body) {
    NotificationRequest request;
    request.identifier = signalIdentifier(signalId);
    request.category = isCall ? QStringLiteral("call") : QStringLiteral("ping");
    request.title = title;
    request.body = body;
    // This entry's key tells handleResponse that the id belongs to a signal; postRequest uses
    // another key for the same purpose.
    request.userInfo.insert(QStringLiteral("signal"), QString::number(signalId));
    center_.add(request);
}

void SignalNotifications::postRequest(std::uint64_t requestId, const QString& title,
                                      const QString& body) {
    NotificationRequest request;
    request.identifier = requestIdentifier(requestId);
    request.category = QStringLiteral("request");
    request.title = title;
    request.body = body;
    request.userInfo.insert(QStringLiteral("request"), QString::number(requestId));
    center_.add(request);
}

void SignalNotifications::clearSignals() {
    clearSignals(center_.deliveredIdentifiers());
}

void SignalNotifications::clearSignals(const QStringList& deliveredIdentifiers) {
    QStringList signalIds;
    // Notifications of requests don't have the prefix and stay on screen.
    for (const QString& identifier : deliveredIdentifiers)
        if (identifier.startsWith(signalPrefix)) signalIds.append(identifier);
    if (!signalIds.isEmpty()) center_.removeDelivered(signalIds);
}

// Reads a decimal id with an optional sign. Empty text, a lone sign, spaces, other characters and
// values beyond 64 bits give no id rather than a wrong one.
std::optional<std::uint64_t> SignalNotifications::parseId(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - u'0');
        // Tested before multiplying, since unsigned overflow would wrap round silently. After
        // 1844674407370955161 a 5 still fits and gives the largest value, 18446744073709551615,
        // but a 6 is turned away.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // "-0" is zero; any other negative number is out of range.
    if (negative && value != 0) return std::nullopt;
    return value;
}

void SignalNotifications::handleResponse(const NotificationResponse& response) {
    // A missing key and an unreadable number both give no id, so the matching callback below isn't
    // run.
    const auto idFor = [&response](const QString& key) -> std::optional<std::uint64_t> {
        const auto found = response.userInfo.constFind(key);
        if (found == response.userInfo.constEnd()) return std::nullopt;
        return parseId(*found);
    };
    const std::optional<std::uint64_t> signalId = idFor(QStringLiteral("signal"));
    const std::optional<std::uint64_t> requestId = idFor(QStringLiteral("request"));
    // An action that isn't in the table counts as opening the notification.
    const Action action = actionFromRawValue(response.actionIdentifier).value_or(Action::open);

    // Queued: the callbacks may post or remove notifications, and the centre is still inside its
    // own signal here.
    QMetaObject::invokeMethod(
        this,
        [this, signalId, requestId, action] {
            // The callbacks are looked up when the queued call runs, so one set or cleared in the
            // meantime takes effect. A request's callback gets no action, only the id.
            if (signalId && onAction) onAction(*signalId, action);
            if (requestId && onRequest) onRequest(*requestId);
        },
        Qt::QueuedConnection);
}

}  // namespace talvane
