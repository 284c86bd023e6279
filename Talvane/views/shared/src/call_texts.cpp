/*
 * Turns the state of calls and pings into the words and symbol names shown on screen. The
 * functions keep no state and work only from their arguments. One function decides whether an
 * outgoing call can still be cancelled, and the symbol choice builds on it, so the two agree.
 */
#include "shared/call_texts.hpp"

#include <QStringList>
#include <variant>

#include "kit/text_parts.hpp"

namespace talvane::shared_view {
namespace {

const QString separator = QStringLiteral(" · ");

// Merges several lambdas into one visitor by inheriting the call operator of each. No deduction
// guide is declared here, so the braces in std::visit rely on C++20 deduction for aggregates.
template <typename... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

QString outgoingCallText(const intercom_engine::OutgoingCall& call) {
    using S = intercom_engine::OutgoingCallState;
    const QString to = toQString(call.toName);
    // There is no catch-all lambda, so a state added to the variant stops the build until it gets
    // a text here.
    return std::visit(overloaded{
                          [&](const S::placing&) { return QStringLiteral("Calling ") + to + QChar(0x2026); },
                          [&](const S::ringing&) { return QStringLiteral("Calling ") + to + QChar(0x2026); },
                          [&](const S::answered& a) { return toQString(a.byName) + QStringLiteral(" picked up"); },
                          [&](const S::declined& d) { return toQString(d.byName) + QStringLiteral(" can't talk right now"); },
                          [&](const S::cancelled&) { return QStringLiteral("Call cancelled"); },
                          [&](const S::noAnswer&) { return to + QStringLiteral(" didn't answer"); },
                          [&](const S::unavailable&) { return to + QStringLiteral(" isn't available"); },
                      },
                      call.state.value);
}

bool outgoingCallCancellable(const intercom_engine::OutgoingCallState& state) {
    using S = intercom_engine::OutgoingCallState;
    return std::holds_alternative<S::placing>(state.value) || std::holds_alternative<S::ringing>(state.value);
}

QString outgoingCallSymbol(const intercom_engine::OutgoingCallState& state) {
    using S = intercom_engine::OutgoingCallState;
    // Placing and ringing are settled here; of the remaining states only an answered call keeps a
    // connected symbol.
    if (outgoingCallCancellable(state)) return QStringLiteral("phone.arrow.up.right");
    if (std::holds_alternative<S::answered>(state.value)) return QStringLiteral("phone.connection");
    return QStringLiteral("phone.down");
}

QString callDetail(const std::string& fromRole, const std::optional<std::string>& partyName) {
    // Empty parts are left out so that the separator stands only between two texts: "Camera" and
    // "Stage" give "Camera · Stage", "Camera" alone stays "Camera".
    QStringList parts;
    if (!fromRole.empty()) parts << toQString(fromRole);
    if (partyName && !partyName->empty()) parts << toQString(*partyName);
    return parts.join(separator);
}

// Unlike callDetail, a party name replaces the role here instead of joining it.
QString pingDetail(const std::string& fromRole, const std::optional<std::string>& partyName) {
    return partyName ? toQString(*partyName) : toQString(fromRole);
}

// Zero takes the plural form, "0 calls waiting".
QString callsWaitingText(std::size_t calls) {
    return calls == 1 ? QStringLiteral("1 call waiting")
                      : QStringLiteral("%1 calls waiting").arg(calls);
}

}  // namespace talvane::shared_view
