// The director talks, locked, on a party through a real engine, a crew station listens to it on
// the real stand-in media server, and the server goes: it dies and is launched again, or the
// station is renamed and the server restarted under the new name. As soon as the next launch
// answers, the crew hear the director again, without anyone touching a key, and the director's mix
// and messages are as they were; a message the director writes to one crew member reaches them
// under the number the new server gives them, or no one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "audio/headless_station.hpp"
#include "audio/pulse_daemon.hpp"
#include "audio/wholeness.hpp"
#include "intercom_engine/intercom_engine.h"
#include "model/stations_on_stand_in.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

// The director's microphone hears a steady tone, handed to the engine every 10 ms as a sound
// card's thread does; what the engine plays goes nowhere.
class ToneMicrophone final : public DuplexAudio {
  public:
    ~ToneMicrophone() override { stop(); }
    std::optional<AudioStartFailure> start(std::uint64_t handle) override {
        stop();
        running_ = true;
        thread_ = std::thread([this, handle] {
            testing::scheduleAsAudioDevice();
            std::vector<float> tone(480);
            std::vector<float> played(480);
            double phase = 0;
            auto next = std::chrono::steady_clock::now();
            while (running_.load()) {
                for (float& sample : tone) {
                    phase += 2 * M_PI * 440 / 48000;
                    sample = static_cast<float>(0.3 * std::sin(phase));
                }
                intercom_audio_process(handle, tone.data(), played.data(), 480);
                next += 10ms;
                std::this_thread::sleep_until(next);  // the device's clock, not a test wait
            }
        });
        return std::nullopt;
    }
    void stop() override {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    bool isStereo() const override { return false; }
    bool failed() const override { return false; }
    MicrophoneBreaks microphoneBreaks() const override { return {}; }

  private:
    std::atomic<bool> running_{false};
    std::thread thread_;
};

using testing::ServerGoes;

class DirectorOnAirTest : public testing::StationsOnStandIn,
                          public ::testing::WithParamInterface<ServerGoes> {
  protected:
    DirectorOnAirTest() {
        directorAudio = [] { return std::make_unique<ToneMicrophone>(); };
    }

    // The crew station's message as the director's engine lists it.
    std::optional<intercom_engine::TextMessage> messageToDirector() const {
        const auto& snapshot = model->director().snapshot();
        if (!snapshot) return std::nullopt;
        for (const auto& message : snapshot->messages)
            if (!message.mine && message.text == "Ready on 2") return message;
        return std::nullopt;
    }

    static bool connected(testing::HeadlessStation& station) {
        return std::holds_alternative<intercom_engine::ConnectionStatus::connected>(
            station.engine().snapshot().status.value);
    }

    // The director's tone, heard by `crew` over its last second, all of it heard after `since`
    // samples.
    static bool hears(testing::HeadlessStation& crew, std::uint64_t since = 0) {
        return crew.heardInAll() >= since + 48000 && testing::wholeness(crew.heard()).levelDb > -30;
    }
};

TEST_P(DirectorOnAirTest, ACrewStationHearsTheDirectorsLockedTalkAgainOnceTheServerIsBack) {
    model->startDirector();
    DirectorStation& director = model->director();
    ASSERT_TRUE(
        waitUntil([&] { return director.connected() && !director.crewParties().empty(); }, 30s))
        << model->server().log().join("\n").toStdString();
    const std::string party = director.crewParties().front().id;
    director.toggleTalk(party);
    director.setLevel(party, 0.5f);
    const std::set<std::string> listen = director.listen();

    testing::HeadlessStation crew(model->localServer().address().toStdString(), "Camera 1",
                                  std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return connected(crew); }, 30s));
    crew.engine().setKeys({}, {party});
    ASSERT_TRUE(waitUntil([&] { return hears(crew); }, 30s)) << testing::wholeness(crew.heard());
    crew.engine().sendText({intercom_engine::SignalTarget::party{party}}, party, "Ready on 2");
    ASSERT_TRUE(waitUntil([&] { return messageToDirector(); }, 30s));
    const intercom_engine::TextMessage message = *messageToDirector();

    const qint64 pid = model->server().processId();
    ASSERT_GT(pid, 0);
    if (GetParam() == ServerGoes::dies)
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    else
        model->rename(QStringLiteral("Main Campus"));

    // The next launch answers; the crew station joins it by itself, and the director talks again
    // where it talked before: the crew hear the tone in a second that began after the answer.
    ASSERT_TRUE(waitUntil(
        [&] { return model->server().state().isRunning() && model->server().processId() != pid; },
        30s))
        << model->server().log().join("\n").toStdString();
    const std::uint64_t back = crew.heardInAll();
    EXPECT_TRUE(waitUntil([&] { return hears(crew, back); }, 30s))
        << testing::wholeness(crew.heard());
    EXPECT_TRUE(
        waitUntil([&] { return directorTalking().contains(QString::fromStdString(party)); }, 30s))
        << directorTalking().join(",").toStdString();
    EXPECT_EQ(director.talk(), std::set<std::string>{party});
    EXPECT_EQ(director.listen(), listen);
    // The engine kept the director's mix and messages through it: the message is listed as it
    // was, and was spoken once.
    ASSERT_TRUE(messageToDirector());
    EXPECT_EQ(messageToDirector()->id, message.id);
    EXPECT_EQ(
        std::count(stationParts.announcer->spoken.begin(), stationParts.announcer->spoken.end(),
                   "ping:Camera 1, " + director.crewParties().front().name + ": Ready on 2"),
        1);
    const auto parties = director.crewParties();
    const auto talkedOn = std::find_if(parties.begin(), parties.end(),
                                       [&](const auto& listed) { return listed.id == party; });
    ASSERT_NE(talkedOn, parties.end());
    EXPECT_EQ(talkedOn->level, 0.5f);
}

// The server that comes back numbers its stations afresh, in the order they join: the director's
// message to Ben goes to Ben under his new number, or, while he is not on, to no one, and the
// station says why; never to whoever has his old number now.
TEST_P(DirectorOnAirTest, AMessageToACrewMemberReachesThemOrNoOneOnceTheServerIsBack) {
    model->startDirector();
    DirectorStation& director = model->director();
    ASSERT_TRUE(
        waitUntil([&] { return director.connected() && !director.crewParties().empty(); }, 30s))
        << model->server().log().join("\n").toStdString();
    const std::string address = model->localServer().address().toStdString();
    const auto numberOf = [&](const std::string& name) -> std::optional<std::uint32_t> {
        for (const auto& station : director.crew())
            if (station.name == name) return station.id;
        return std::nullopt;
    };
    const auto received = [](testing::HeadlessStation& crew, const std::string& text) {
        for (const auto& message : crew.engine().snapshot().messages)
            if (!message.mine && message.text == text) return true;
        return false;
    };
    std::map<std::string, std::unique_ptr<testing::HeadlessStation>> crew;
    const auto join = [&](const std::string& name) {
        crew[name] = std::make_unique<testing::HeadlessStation>(address, name, std::nullopt);
        return waitUntil([&] { return numberOf(name).has_value(); }, 30s);
    };
    ASSERT_TRUE(join("Ana"));
    ASSERT_TRUE(join("Ben"));
    const std::uint32_t benBefore = *numberOf("Ben");
    director.setMessageTarget(DirectorStation::MessageTarget::forStation(benBefore));
    // Everyone leaves with the server, and comes back when the test says.
    crew.clear();

    const qint64 pid = model->server().processId();
    ASSERT_GT(pid, 0);
    if (GetParam() == ServerGoes::dies)
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    else
        model->rename(QStringLiteral("Main Campus"));
    ASSERT_TRUE(waitUntil(
        [&] { return model->server().state().isRunning() && model->server().processId() != pid; },
        30s))
        << model->server().log().join("\n").toStdString();
    ASSERT_TRUE(waitUntil([&] { return director.connected(); }, 30s));
    // The feeds, the director and three crew: Ben's old number is someone else's.
    for (const char* name : {"Cy", "Ana", "Dee"}) ASSERT_TRUE(join(name));
    ASSERT_TRUE(waitUntil([&] { return allJoined(); }, 30s));
    const auto crewNow = director.crew();
    ASSERT_TRUE(std::any_of(crewNow.begin(), crewNow.end(),
                            [&](const auto& station) { return station.id == benBefore; }))
        << "no one took Ben's number " << benBefore;

    const QString notOn = QStringLiteral("Ben is not on; choose who to write to");
    EXPECT_EQ(director.messageTarget(), std::nullopt);
    EXPECT_EQ(director.messageTargetNotice(), notOn);
    EXPECT_EQ(director.sendMessage(QStringLiteral("Cam 2 wider")), notOn);

    ASSERT_TRUE(join("Ben"));
    ASSERT_TRUE(waitUntil([&] { return director.messageTarget().has_value(); }, 30s));
    EXPECT_EQ(director.messageTarget(),
              DirectorStation::MessageTarget::forStation(*numberOf("Ben")));
    EXPECT_NE(*numberOf("Ben"), benBefore);
    EXPECT_EQ(director.messageTargetNotice(), std::nullopt);
    EXPECT_EQ(director.sendMessage(QStringLiteral("Cam 2 wider")), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return received(*crew["Ben"], "Cam 2 wider"); }, 30s));
    for (const char* name : {"Cy", "Ana", "Dee"})
        EXPECT_FALSE(received(*crew[name], "Cam 2 wider")) << name;
}

INSTANTIATE_TEST_SUITE_P(ServerGoes, DirectorOnAirTest,
                         ::testing::Values(ServerGoes::dies, ServerGoes::renamed),
                         testing::serverGoesName);

}  // namespace
}  // namespace talvane
