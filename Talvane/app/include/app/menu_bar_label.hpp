#pragma once

// What the tray icon announces: a call, a ping, a join request, or nothing but whether the media
// server is up. Pure choices; the tray applies them.

#include <QString>
#include <optional>
#include <vector>

#include "engine_bindings/records.hpp"
#include "server/server_controller.hpp"
#include "server/talvane_status.hpp"

namespace talvane {

struct MenuBarSignal {
    enum class Kind { Call, Ping, Request, None };
    Kind kind = Kind::None;
    QString from;  // the caller's, pinger's or asker's name

    bool operator==(const MenuBarSignal&) const = default;
};

// The first that applies: a call, a ping, (with a status) a join request, else nothing.
MenuBarSignal menuSignal(const std::vector<intercom_engine::IncomingSignal>& calls,
                         const std::vector<intercom_engine::IncomingSignal>& pings,
                         const std::optional<TalvaneStatus>& status);

// The server is starting or running.
bool menuBarOk(const ServerController::State& state);

enum class MenuBarIcon { Call, Ping, Request, Headset, Warning };

struct MenuBarLook {
    MenuBarIcon icon = MenuBarIcon::Headset;
    QString accessibilityLabel;
    bool operator==(const MenuBarLook&) const = default;
};

MenuBarLook menuBarLook(bool ok, const MenuBarSignal& signal);

}  // namespace talvane
