/*
 * Chooses what the menu bar shows in two steps: menuSignal picks the one most pressing thing from
 * calls, pings and join requests, and menuBarLook turns it into an icon and a spoken label. Server
 * health matters only when nothing is waiting.
 */
#include "app/menu_bar_label.hpp"

namespace talvane {

MenuBarSignal menuSignal(const std::vector<intercom_engine::IncomingSignal>& calls,
                         const std::vector<intercom_engine::IncomingSignal>& pings,
                         const std::optional<TalvaneStatus>& status) {
    using Kind = MenuBarSignal::Kind;
    // The order is the priority, and only the first entry is named: two pings and a call show the
    // call alone.
    if (!calls.empty()) return {Kind::Call, QString::fromStdString(calls.front().fromName)};
    if (!pings.empty()) return {Kind::Ping, QString::fromStdString(pings.front().fromName)};
    if (!status) return {};
    // A missing request list and an empty one both mean nobody is waiting.
    if (status->requests && !status->requests->empty())
        return {Kind::Request, status->requests->front().name};
    return {};
}

bool menuBarOk(const ServerController::State& state) {
    return state.isStarting() || state.isRunning();
}

MenuBarLook menuBarLook(bool ok, const MenuBarSignal& signal) {
    using Kind = MenuBarSignal::Kind;
    switch (signal.kind) {
        case Kind::Call:
            return {MenuBarIcon::Call, QStringLiteral("Talvane, call from ") + signal.from};
        case Kind::Ping:
            return {MenuBarIcon::Ping,
                    QStringLiteral("Talvane, ") + signal.from + QStringLiteral(" needs you")};
        case Kind::Request:
            return {MenuBarIcon::Request,
                    QStringLiteral("Talvane, ") + signal.from + QStringLiteral(" wants to join")};
        case Kind::None:
            break;
    }
    return {ok ? MenuBarIcon::Headset : MenuBarIcon::Warning, QStringLiteral("Talvane")};
}

}  // namespace talvane
