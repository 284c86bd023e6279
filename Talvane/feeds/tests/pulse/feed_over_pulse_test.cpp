// A program feed end to end on a private sound server: a tone played into one of the
// computer's inputs is captured by the feed runner, goes out through the stand-in media server
// on the program party named after the feed and is heard by a crew station listening to it.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "audio/headless_station.hpp"
#include "audio/pulse_daemon.hpp"
#include "audio/wholeness.hpp"
#include "engine_bindings/engine.hpp"
#include "engine_bindings/station_engine.hpp"
#include "feeds/feed_runner.hpp"
#include "platform/network_http_client.hpp"
#include "platform/qt_wait.hpp"
#include "server/local_server.hpp"
#include "show/show_config_store.hpp"
#include "stand_in/server_process.hpp"

namespace talvane {
namespace {

using testing::PulseDaemon;

constexpr auto deadline = std::chrono::seconds(30);
constexpr double feedTone = 660;

// A feed named Program on the given input.
FeedConfig programFeedFrom(const char* deviceUID, const char* deviceName) {
    FeedConfig config;
    config.id = QUuid::createUuid();
    config.name = "Program";
    config.deviceUID = deviceUID;
    config.deviceName = deviceName;
    return config;
}

bool isLive(FeedRunner& runner) {
    // The word the application gives once it has checked the server holds its port.
    HeldJoins holds;
    holds.add(runner.capture().engine());
    holds.allow();
    return std::holds_alternative<FeedRunner::State::live>(runner.state().value);
}

// The feed's tone on an input named talvane_feed_in: a paced player into a null sink, whose
// monitor a remapped source turns into an input like a real one (monitors themselves are not
// offered as feed inputs). Nothing when the server refused either.
std::unique_ptr<PulseDaemon::Microphone> toneOnAFeedInput(PulseDaemon& daemon) {
    auto player = daemon.speakIntoMicrophone(feedTone);
    if (!player || !daemon.loadModule("module-remap-source",
                                      "master=talvane_test_mic.monitor "
                                      "source_name=talvane_feed_in"))
        return nullptr;
    return player;
}

// A private sound server on which a test starts a feed.
class FeedOnSoundServer : public testing::OnPrivateSoundServer {
  protected:
    // A feed named Program on the input, started.
    std::unique_ptr<FeedRunner> startedFeed(const char* deviceUID, const char* deviceName) {
        auto runner = std::make_unique<FeedRunner>(programFeedFrom(deviceUID, deviceName),
                                                   FeedEnvironment::system(daemon_->server()));
        runner->start(QString::fromStdString(server_.address()));
        return runner;
    }
};

using FeedOnPulse = FeedOnSoundServer;

TEST_F(FeedOnPulse, ToneFromAnInputReachesACrewStationOnTheProgramParty) {
    const auto player = toneOnAFeedInput(*daemon_);
    ASSERT_TRUE(player);

    testing::HeadlessStation ben(server_.address(), "Ben", std::nullopt);
    // The crew role hears the program party on joining; say so plainly all the same.
    ben.engine().setKeys({}, {"stage", "program"});

    const auto runner = startedFeed("talvane_feed_in", "Test input");

    ASSERT_TRUE(testing::waitUntil([&] { return isLive(*runner); }, deadline))
        << "the feed did not go live";

    // The crew sees the feed as a station talking on the program party.
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            for (const auto& station : ben.engine().snapshot().stations) {
                if (station.feed && station.name == "Program" &&
                    station.talking == std::vector<std::string>{"program"})
                    return true;
            }
            return false;
        },
        deadline));

    double frequency = 0;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            const auto heard = ben.heard();
            if (heard.size() < 24000) return false;
            frequency = testing::dominantFrequency(heard, 48000);
            return std::abs(frequency - feedTone) < 10;
        },
        deadline))
        << "Ben last heard " << frequency << " Hz";
    // The operator's meter shows the audio sent.
    EXPECT_TRUE(testing::waitUntil([&] { return runner->level() > 0.1f; }, deadline))
        << "the feed's level stayed at " << runner->level();

    runner->stop();
    EXPECT_TRUE(std::holds_alternative<FeedRunner::State::off>(runner->state().value));
}

// The show the application starts with when none is saved has no program party; a feed on it is
// heard all the same, on the listen-only party the server gives it.
TEST_F(FeedOnPulse, ACrewStationHearsAFeedWithTheApplicationsOwnShow) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ShowConfigStore show(folder.path());
    NetworkHttpClient http;
    bool applied = false;
    show.apply(show.config(), LocalServer(http, server_.port()), [&] { applied = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return applied; }, deadline));
    ASSERT_EQ(show.lastError(), std::nullopt) << show.lastError()->toStdString();
    ASSERT_FALSE(std::any_of(show.config().parties.begin(), show.config().parties.end(),
                             [](const ShowConfig::Party& p) { return p.program; }));

    const auto player = toneOnAFeedInput(*daemon_);
    ASSERT_TRUE(player);
    testing::HeadlessStation ben(server_.address(), "Ben", std::nullopt);
    const auto runner = startedFeed("talvane_feed_in", "Test input");
    ASSERT_TRUE(testing::waitUntil([&] { return isLive(*runner); }, deadline))
        << "the feed did not go live";

    // The crew are told of a program party named after the feed, which they may hear but not
    // talk on.
    std::optional<intercom_engine::PartyState> party;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            for (const auto& p : ben.engine().snapshot().parties) {
                if (p.program && p.name == "Program") party = p;
            }
            return party.has_value();
        },
        deadline))
        << "no party for the feed";
    EXPECT_FALSE(party->canTalk);
    ben.engine().setKeys({}, {"production", party->id});

    ASSERT_TRUE(testing::waitUntil(
        [&] {
            for (const auto& station : ben.engine().snapshot().stations) {
                if (station.feed && station.talking == std::vector<std::string>{party->id})
                    return true;
            }
            return false;
        },
        deadline))
        << "the feed does not talk on " << party->id;
    double frequency = 0;
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            const auto heard = ben.heard();
            if (heard.size() < 24000) return false;
            frequency = testing::dominantFrequency(heard, 48000);
            return std::abs(frequency - feedTone) < 10;
        },
        deadline))
        << "Ben last heard " << frequency << " Hz";
    runner->stop();
}

// A feed's capture is held to its device: when the input is pulled the feed stops and says so on
// every sound server, instead of being moved onto whatever source the server has left.
class FeedOnDesktops : public FeedOnSoundServer,
                       public ::testing::WithParamInterface<PulseDaemon::Kind> {
  protected:
    PulseDaemon::Kind soundServerKind() const override { return GetParam(); }
};

TEST_P(FeedOnDesktops, APulledInputStopsTheFeedAndItGoesLiveAgainWhenItIsBack) {
    const auto runner = startedFeed(PulseDaemon::toneName, "USB in");
    ASSERT_TRUE(testing::waitUntil([&] { return isLive(*runner); }, deadline))
        << "the feed did not go live";

    ASSERT_TRUE(daemon_->unplug(PulseDaemon::Device::microphone));
    const FeedRunner::State unplugged{FeedRunner::State::problem{"USB in isn't connected"}};
    ASSERT_TRUE(testing::waitUntil([&] { return runner->state() == unplugged; }, deadline))
        << "the feed still says it is "
        << (std::holds_alternative<FeedRunner::State::live>(runner->state().value) ? "live"
                                                                                   : "not live");
    EXPECT_FALSE(runner->capture().isCapturing());

    ASSERT_TRUE(daemon_->plugIn(PulseDaemon::Device::microphone));
    EXPECT_TRUE(testing::waitUntil([&] { return isLive(*runner); }, deadline))
        << "the feed did not take its input back";
    runner->stop();
}

std::string serverName(const ::testing::TestParamInfo<PulseDaemon::Kind>& info) {
    return PulseDaemon::identifier(info.param);
}

INSTANTIATE_TEST_SUITE_P(Servers, FeedOnDesktops,
                         ::testing::Values(PulseDaemon::Kind::bare, PulseDaemon::Kind::packaged,
                                           PulseDaemon::Kind::pipewire),
                         serverName);

// A feed's input on PipeWire made to run in larger cycles hands its audio over 40 or 80 ms at a
// time; the crew hear it whole all the same, at the level they heard it at the graph's own cycle.
class FeedOnPipeWire : public FeedOnSoundServer,
                       public ::testing::WithParamInterface<std::uint32_t> {
  protected:
    PulseDaemon::Kind soundServerKind() const override { return PulseDaemon::Kind::pipewire; }
};

TEST_P(FeedOnPipeWire, TheCrewHearsTheFeedWhole) {
    const auto player = toneOnAFeedInput(*daemon_);
    ASSERT_TRUE(player);
    testing::HeadlessStation ben(server_.address(), "Ben", std::nullopt, 3);
    ben.engine().setKeys({}, {"stage", "program"});
    const auto runner = startedFeed("talvane_feed_in", "Test input");
    ASSERT_TRUE(testing::waitUntil([&] { return isLive(*runner); }, deadline))
        << "the feed did not go live";
    ASSERT_TRUE(testing::waitUntil(
        [&] { return std::abs(testing::dominantFrequency(ben.heard(), 48000) - feedTone) < 10; },
        deadline))
        << "Ben never heard the feed";

    // What Ben hears over the next three seconds.
    auto listen = [&] {
        const std::uint64_t from = ben.heardInAll();
        EXPECT_TRUE(
            testing::waitUntil([&] { return ben.heardInAll() >= from + 3 * 48000; }, deadline));
        return testing::wholeness(ben.heard());
    };
    const auto own = testing::hearUntilWhole(listen);
    ASSERT_TRUE(own.back().whole())
        << "not whole at the graph's own cycle:" << testing::describe(own);
    ASSERT_TRUE(daemon_->forceQuantum(GetParam()));
    const auto forced = testing::hearUntilWhole(listen, own.back());
    EXPECT_TRUE(forced.back().wholeLike(own.back()))
        << "at the graph's own cycle " << own.back() << "; forced:" << testing::describe(forced);
    EXPECT_TRUE(std::holds_alternative<FeedRunner::State::live>(runner->state().value));
    std::cout << "cycles of " << GetParam() << " frames: " << forced.back()
              << " (own cycle: " << own.back() << ")\n";
    runner->stop();
}

std::string cycleName(const ::testing::TestParamInfo<std::uint32_t>& info) {
    return "Cycle" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Cycles, FeedOnPipeWire, ::testing::Values(2048u, 4096u), cycleName);

}  // namespace
}  // namespace talvane
