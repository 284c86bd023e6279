#pragma once

// The real stand-in media server as the supervisor's tests run it: guests allowed to ask to join,
// a quick status poll, and nothing of other runs' processes killed.

#include <QFile>
#include <QIODevice>
#include <QString>
#include <chrono>
#include <string>
#include <vector>

#include "proto/client_msg.hpp"
#include "server/server_controller.hpp"

namespace talvane::testing {

// Guests ask to join and wait for the operator. False when the auth file could not be written.
inline bool letGuestsAskToJoin(const QString& dataFolder) {
    QFile auth(dataFolder + QStringLiteral("/auth.json"));
    if (!auth.open(QIODevice::WriteOnly)) return false;
    auth.write(R"({"guests": true, "public_key": "key", "server_id": "server-1"})");
    return true;
}

inline ServerController::Options standInServerOptions(const QString& dataFolder, PowerActivity& power) {
    using namespace std::chrono_literals;
    ServerController::Options options;
    options.executable = INTERCOM_SERVER_PATH;
    options.dataFolder = dataFolder;
    options.timings.pollInterval = 100ms;
    options.timings.pollTimeout = 300ms;
    options.power = &power;
    options.killStale = [](const QString&, const std::vector<qint64>&) {};
    return options;
}

// A guest's join, as a phone without an account sends it.
inline proto::ClientMsg guestJoin(std::string name, std::string guestId = "guest-1") {
    proto::ClientMsg::Join join;
    join.version = 2;
    join.name = std::move(name);
    join.role = "Crew";
    join.guest_id = std::move(guestId);
    return join;
}

}  // namespace talvane::testing
