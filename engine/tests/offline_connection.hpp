#pragma once

// A station's connection without a network, on a fake clock: it has no WebSocket, so nothing is
// sent, and no offer is pending. Tests hand it server messages and read what changed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "../src/connection.hpp"
#include "engine/shared.hpp"

namespace engine::net::test {

// Moves only when a test moves it.
inline Instant fake_now = Instant{} + std::chrono::hours(10);
inline Instant fake_clock() {
    return fake_now;
}

inline Connection offline_connection() {
    Media media{rtc::Session::create({}, fake_now).value(),
                std::make_unique<paths::Paths>(rtc::SocketAddr::v4({127, 0, 0, 1}, 7700), 0,
                                               std::make_shared<std::atomic<bool>>(false)),
                {},
                "0",
                {}};
    Connection c({}, std::move(media), std::nullopt, {}, nullptr, nullptr, std::nullopt, fake_now);
    c.pending_offer.reset();  // no offer went out
    return c;
}

class OfflineConnectionTest : public ::testing::Test {
  protected:
    OfflineConnectionTest() : shared(&fake_clock), c(offline_connection()) {}

    StepResult handle(proto::ServerMsg msg) { return handle_server_msg(c, std::move(msg), shared); }

    shared::Shared shared;
    Connection c;
};

}  // namespace engine::net::test
