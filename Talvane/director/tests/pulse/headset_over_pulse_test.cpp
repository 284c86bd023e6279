// The director station on a private sound server whose only output and input, the "headset",
// go away in the middle of a show and come back: the director window is told at once, and the
// station hears and is heard again by itself, on the same connection and with the same keys.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/headless_station.hpp"
#include "audio/pulse_daemon.hpp"
#include "audio/pulse_duplex_backend.hpp"
#include "audio/thread_hold.hpp"
#include "director/director_fakes.hpp"
#include "director/director_station.hpp"
#include "engine_bindings/station_engine.hpp"
#include "platform/qt_wait.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using intercom_engine::ConnectionStatus;
using testing::PulseDaemon;

constexpr auto deadline = 30s;
// The daemon's sine source, the director's microphone.
constexpr double microphoneTone = 440;
constexpr double crewTone = 880;

// A director station with a real engine and the computer's audio on the test's private sound
// server; the rest fakes. Made at the set-up with the timings and stream sizes a test asks for,
// stopped at the end.
class StationOnSoundServer : public testing::OnPrivateSoundServer {
  protected:
    virtual DirectorStation::Timings timings() const { return {}; }
    virtual PulseDuplexSizes sizes() const { return {}; }

    void SetUp() override {
        testing::OnPrivateSoundServer::SetUp();
        if (!daemon_) return;
        DirectorStation::Parts parts = testing::FakeStationParts(log_).take();
        auto engine = std::make_unique<IntercomStationEngine>();
        engine_ = &engine->engine();
        parts.engine = std::move(engine);
        parts.audio = makeComputerAudio(daemon_->server(), sizes());
        audio_ = parts.audio.get();
        parts.timers = std::make_unique<QtTimerFactory>();
        parts.clock = std::make_unique<SteadyMonotonicClock>();
        parts.timings = timings();
        station_ = std::make_unique<DirectorStation>(defaults_, std::move(parts));
    }
    void TearDown() override {
        if (station_) station_->stop();
    }

    // Starts the station on the stand-in server with no message standing, and gives the word the
    // application gives once it has checked the server holds its port.
    void startJoined() {
        station_->start(QString::fromStdString(server_.address()));
        ASSERT_EQ(station_->error(), std::nullopt);
        HeldJoins holds;
        station_->addHeldJoins(holds);
        holds.allow();
    }

    UserDefaults defaults_;
    testing::CallLog log_;
    intercom_engine::Engine* engine_ = nullptr;
    // The station's own, as long as the station is there.
    const DuplexAudio* audio_ = nullptr;
    std::unique_ptr<DirectorStation> station_;
};

class HeadsetOnPulse : public StationOnSoundServer {
  protected:
    DirectorStation::Timings timings() const override {
        DirectorStation::Timings tried;
        tried.audioRetry = 500ms;
        return tried;
    }

    // The headset: the daemon's only sink and source. Pulling both leaves the server with no
    // device at all, as unplugging the only headset does.
    void unplug() {
        ASSERT_TRUE(daemon_->unplug(PulseDaemon::Device::output));
        ASSERT_TRUE(daemon_->unplug(PulseDaemon::Device::microphone));
    }
    void plugIn() {
        ASSERT_TRUE(daemon_->plugIn(PulseDaemon::Device::output));
        ASSERT_TRUE(daemon_->plugIn(PulseDaemon::Device::microphone));
    }

    bool crewHears(testing::HeadlessStation& crew, double frequency) {
        return testing::waitUntil(
            [&] {
                const auto heard = crew.heard();
                return heard.size() >= 24000 &&
                       std::abs(testing::dominantFrequency(heard, 48000) - frequency) < 10;
            },
            deadline);
    }
    bool headsetPlays(double frequency) {
        return testing::waitUntil(
            [&] {
                const auto played = daemon_->recordSinkMonitor(0.3);
                return std::abs(testing::dominantFrequency(played, 48000) - frequency) < 10;
            },
            deadline);
    }
};

TEST_F(HeadsetOnPulse, AHeadsetThatGoesIsReportedAndComesBackWithTheSameConnectionAndKeys) {
    ASSERT_NO_FATAL_FAILURE(startJoined());
    testing::HeadlessStation ben(server_.address(), "Ben", crewTone);
    ben.engine().setKeys({"stage"}, {"stage"});
    ASSERT_TRUE(testing::waitUntil([&] { return station_->crew().size() == 1; }, deadline));
    station_->toggleTalk("stage");
    ASSERT_TRUE(crewHears(ben, microphoneTone)) << "Ben never heard the director";
    ASSERT_TRUE(headsetPlays(crewTone)) << "the director never heard Ben";
    const auto me = engine_->snapshot().stationId;
    ASSERT_TRUE(me.has_value());

    unplug();
    // A machine busy enough to break the microphone up may say so first; the headset's going
    // takes its place, and the audio stops.
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            return station_->error() == DirectorStation::headsetGone &&
                   !station_->audioRunning();
        },
        deadline))
        << "nothing told the director that the headset went; said: "
        << station_->error().value_or(QStringLiteral("nothing")).toStdString()
        << (station_->audioRunning() ? ", the audio running" : ", the audio stopped");
    // Retries meanwhile find no device and keep saying so.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    testing::waitUntil([&] { return std::chrono::steady_clock::now() > until; }, 3s);
    EXPECT_EQ(station_->error(), DirectorStation::headsetGone);

    plugIn();
    ASSERT_TRUE(testing::waitUntil([&] { return station_->audioRunning(); }, deadline))
        << "the station did not take the headset back";
    EXPECT_EQ(station_->error(), std::nullopt);
    // Same connection, same keys: nothing was set again, and both ways carry sound.
    EXPECT_EQ(engine_->snapshot().stationId, me);
    EXPECT_EQ(station_->talk(), std::set<std::string>{"stage"});
    EXPECT_TRUE(
        std::holds_alternative<ConnectionStatus::connected>(engine_->snapshot().status.value));
    EXPECT_TRUE(crewHears(ben, microphoneTone)) << "Ben no longer hears the director";
    EXPECT_TRUE(headsetPlays(crewTone)) << "the director no longer hears Ben";
}

// A sound server that hands the microphone over in larger blocks than the station carries loses
// some of every one: the window says the crew hear the director broken up, rather than show the
// director live, and says nothing more once the server's blocks are small again. Here the station
// carries 125 ms, and PipeWire is made to run in 170 ms cycles: back at its own cycle, the server
// has 100 ms to spare. A machine loaded far past its cores can hold the server's own threads up
// longer than that, and the microphone then truly breaks up at any cycle: the message may stand
// only while it does.
class MicrophoneCarried : public StationOnSoundServer {
  protected:
    PulseDaemon::Kind soundServerKind() const override { return PulseDaemon::Kind::pipewire; }
    PulseDuplexSizes sizes() const override {
        PulseDuplexSizes carried;
        carried.carriedFrames = 6000;
        return carried;
    }
};

TEST_F(MicrophoneCarried, AServerCycleLargerThanTheStationCarriesIsSaidWhileItLasts) {
    station_->start(QString::fromStdString(server_.address()));
    ASSERT_EQ(station_->error(), std::nullopt);
    ASSERT_TRUE(station_->audioRunning());

    ASSERT_TRUE(daemon_->forceQuantum(8192));
    // The first gaps after the switch may come before the server's new cycle is seen, and on a
    // machine loaded past its cores be taken for the computer's; the large cycle is named once
    // the server has handed over in it.
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            return station_->microphoneLate() &&
                   station_->error() == DirectorStation::microphoneTooLate;
        },
        deadline))
        << "nothing told the director that the server's cycle breaks the microphone up; said: "
        << station_->error().value_or(QStringLiteral("nothing")).toStdString();
    EXPECT_TRUE(station_->audioRunning()) << "the audio goes on as well as it can";

    ASSERT_TRUE(daemon_->forceQuantum(0));
    MicrophoneBreaks breaks = audio_->microphoneBreaks();
    auto lastBreak = std::chrono::steady_clock::now();
    auto breakBefore = lastBreak - 1s;
    const bool cleared = testing::waitUntil(
        [&] {
            if (audio_->microphoneBreaks() != breaks) {
                breaks = audio_->microphoneBreaks();
                breakBefore = std::exchange(lastBreak, std::chrono::steady_clock::now());
            }
            return !station_->microphoneLate();
        },
        deadline);
    if (cleared) {
        EXPECT_EQ(station_->error(), std::nullopt);
    } else {
        // The station's hold after breaks that far apart, its tick and a margin for a late turn
        // of the event loop.
        const auto hold = std::clamp<std::chrono::steady_clock::duration>(
            (lastBreak - breakBefore) * 3 / 2, 3s, 15s);
        EXPECT_LT(std::chrono::steady_clock::now() - lastBreak, hold + 1s)
            << "the message stayed after the server's cycle was small again, with the "
               "microphone whole";
    }
    EXPECT_TRUE(station_->audioRunning());
}

// A computer too busy for the station, with PipeWire at its own small cycle: the station's audio
// loop is woken late again and again and reads two or three blocks at once, and every 0.7 s the
// server is held up for longer than the crew hear. The window names the busy computer, never the
// buffer size, which made smaller would make the server late more often.
class BusyComputer : public StationOnSoundServer {
  protected:
    PulseDaemon::Kind soundServerKind() const override { return PulseDaemon::Kind::pipewire; }

    // Waits for `span` while the station's timers run.
    static void spend(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        testing::waitUntil([&] { return std::chrono::steady_clock::now() > until; }, span + 5s);
    }
};

TEST_F(BusyComputer, AServerOfSmallCyclesHeldUpIsSaidAsABusyComputer) {
    station_->start(QString::fromStdString(server_.address()));
    ASSERT_EQ(station_->error(), std::nullopt);
    ASSERT_TRUE(station_->audioRunning());
    spend(2s);

    std::set<QString> said;
    for (int gap = 0; gap < 12; ++gap) {
        for (int late = 0; late < 15; ++late) {
            ASSERT_TRUE(testing::ThreadHold::hold(audioThreadName, 15ms))
                << "this machine lets no process stop a thread of another";
            spend(40ms);
            if (station_->error()) said.insert(*station_->error());
        }
        ASSERT_TRUE(daemon_->holdUp(true));
        spend(80ms);
        ASSERT_TRUE(daemon_->holdUp(false));
        spend(20ms);
        if (station_->error()) said.insert(*station_->error());
    }
    const MicrophoneBreaks breaks = audio_->microphoneBreaks();
    EXPECT_TRUE(said.contains(DirectorStation::microphoneHeldUp))
        << breaks.heldUp << " breaks of the computer, " << breaks.oversized << " of the server";
    EXPECT_FALSE(said.contains(DirectorStation::microphoneTooLate))
        << breaks.heldUp << " breaks of the computer, " << breaks.oversized << " of the server";
    EXPECT_TRUE(station_->audioRunning());
}

// PulseAudio's sine source, the microphone here, hands two seconds over at a time, more than the
// station carries: the crew hear 0.68 s of every two. The window says so while it lasts, without
// a pause between the breaks, and names the source's large pieces. On a machine busy enough to
// hold the audio up as well, the words follow that cause for a while too, as they should; the
// source's come back with its next piece.
TEST_F(StationOnSoundServer, AMicrophoneHandedOverSecondsAtATimeIsSaidBrokenUpWhileItLasts) {
    station_->start(QString::fromStdString(server_.address()));
    ASSERT_EQ(station_->error(), std::nullopt);
    ASSERT_TRUE(testing::waitUntil([&] { return station_->microphoneLate(); }, deadline))
        << "nothing told the director that the crew hear the microphone broken up";
    const auto until = std::chrono::steady_clock::now() + 6s;
    bool keptSaying = true;
    bool namedTheSource = false;
    testing::waitUntil(
        [&] {
            keptSaying = keptSaying && station_->microphoneLate();
            namedTheSource =
                namedTheSource || station_->error() == DirectorStation::microphoneTooLate;
            return std::chrono::steady_clock::now() > until;
        },
        10s);
    EXPECT_TRUE(keptSaying) << "the message gave way between two breaks";
    EXPECT_TRUE(namedTheSource) << "the source's large pieces were never named";
    EXPECT_TRUE(station_->audioRunning()) << "the audio goes on as well as it can";
}

// --- On the sound servers desktops run ---

// Which part of the headset is pulled.
enum class Pulled { both, microphone, output };

struct Desktop {
    PulseDaemon::Kind server;
    Pulled pulled;
};

std::string describe(const ::testing::TestParamInfo<Desktop>& info) {
    const char* server = PulseDaemon::identifier(info.param.server);
    const char* pulled = info.param.pulled == Pulled::both         ? "Both"
                         : info.param.pulled == Pulled::microphone ? "Microphone"
                                                                   : "Output";
    return std::string(server) + "_" + pulled;
}

// Desktop sound servers seldom end a stream whose device went: they move the playback to a dummy
// output and the recording to the monitor of what plays. Whichever way a server goes, the
// director is told, and the streams are back on the headset once it is, within the application's
// own retry interval.
class HeadsetOnDesktops : public StationOnSoundServer,
                          public ::testing::WithParamInterface<Desktop> {
  protected:
    PulseDaemon::Kind soundServerKind() const override { return GetParam().server; }

    std::vector<PulseDaemon::Device> pulledDevices() const {
        switch (GetParam().pulled) {
            case Pulled::both:
                return {PulseDaemon::Device::output, PulseDaemon::Device::microphone};
            case Pulled::microphone:
                return {PulseDaemon::Device::microphone};
            case Pulled::output:
                return {PulseDaemon::Device::output};
        }
        return {};
    }

    PulseDaemon::Placement onTheHeadset() const {
        return {{PulseDaemon::sinkName}, {PulseDaemon::toneName}};
    }
};

TEST_P(HeadsetOnDesktops, APulledHeadsetIsSaidAndTheStreamsAreBackOnItOnceItReturns) {
    const std::string director = "Talvane director";
    ASSERT_NO_FATAL_FAILURE(startJoined());
    ASSERT_TRUE(station_->audioRunning());
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            return std::holds_alternative<ConnectionStatus::connected>(
                engine_->snapshot().status.value);
        },
        deadline));
    station_->toggleTalk("stage");
    ASSERT_TRUE(testing::waitUntil([&] { return daemon_->placementOf(director) == onTheHeadset(); },
                                   deadline))
        << daemon_->placementOf(director);

    for (auto device : pulledDevices()) ASSERT_TRUE(daemon_->unplug(device));
    ASSERT_TRUE(testing::waitUntil([&] { return station_->error().has_value(); }, deadline))
        << "nothing told the director; the streams are " << daemon_->placementOf(director);
    EXPECT_EQ(*station_->error(), DirectorStation::headsetGone);
    EXPECT_FALSE(station_->audioRunning());
    // Nothing of the director plays into the dummy output or records the monitor meanwhile.
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    testing::waitUntil([&] { return std::chrono::steady_clock::now() > until; }, 5s);
    EXPECT_EQ(station_->error(), DirectorStation::headsetGone);
    EXPECT_FALSE(station_->audioRunning());
    const auto meanwhile = daemon_->placementOf(director);
    for (const auto& output : meanwhile.outputs) EXPECT_EQ(output, PulseDaemon::sinkName);
    for (const auto& input : meanwhile.inputs) EXPECT_EQ(input, PulseDaemon::toneName);

    const auto back = std::chrono::steady_clock::now();
    for (auto device : pulledDevices()) ASSERT_TRUE(daemon_->plugIn(device));
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            return station_->audioRunning() && daemon_->placementOf(director) == onTheHeadset();
        },
        deadline))
        << "the streams are " << daemon_->placementOf(director);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - back);
    std::cout << PulseDaemon::name(GetParam().server) << ": back on the headset after "
              << took.count() << " ms\n";
    EXPECT_EQ(station_->error(), std::nullopt);
    EXPECT_EQ(station_->talk(), std::set<std::string>{"stage"});
    EXPECT_TRUE(
        std::holds_alternative<ConnectionStatus::connected>(engine_->snapshot().status.value));
}

TEST_P(HeadsetOnDesktops, OpenedWithTheHeadsetOutTheWindowSaysSoAndTakesItWhenItComes) {
    for (auto device : pulledDevices()) ASSERT_TRUE(daemon_->unplug(device));
    station_->start(QString::fromStdString(server_.address()));
    // A server left with no device of a kind refuses the stream outright, others put it on a
    // dummy output or a monitor; either way the station says what the director can do about it,
    // joins, and tries again.
    ASSERT_TRUE(station_->error().has_value());
    EXPECT_EQ(station_->error()->toStdString(), DirectorStation::headsetGone.toStdString());
    EXPECT_FALSE(station_->audioRunning());
    for (auto device : pulledDevices()) ASSERT_TRUE(daemon_->plugIn(device));
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            return station_->audioRunning() &&
                   daemon_->placementOf("Talvane director") == onTheHeadset();
        },
        deadline))
        << "the streams are " << daemon_->placementOf("Talvane director");
    EXPECT_EQ(station_->error(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HeadsetOnDesktops,
    ::testing::Values(Desktop{PulseDaemon::Kind::bare, Pulled::both},
                      Desktop{PulseDaemon::Kind::bare, Pulled::microphone},
                      Desktop{PulseDaemon::Kind::bare, Pulled::output},
                      Desktop{PulseDaemon::Kind::packaged, Pulled::both},
                      Desktop{PulseDaemon::Kind::packaged, Pulled::microphone},
                      Desktop{PulseDaemon::Kind::packaged, Pulled::output},
                      Desktop{PulseDaemon::Kind::pipewire, Pulled::both},
                      Desktop{PulseDaemon::Kind::pipewire, Pulled::microphone},
                      Desktop{PulseDaemon::Kind::pipewire, Pulled::output},
                      Desktop{PulseDaemon::Kind::pipewireWithoutDummyOutput, Pulled::both},
                      Desktop{PulseDaemon::Kind::pipewireWithoutDummyOutput, Pulled::microphone},
                      Desktop{PulseDaemon::Kind::pipewireWithoutDummyOutput, Pulled::output}),
    describe);

// Servers remember where a person or a mixer last put an application's recording and put every
// new one there. A recording moved onto an output's monitor must not lock the director out: the
// station puts it back on the microphone, at once and at every later start.
// A director station with the computer's audio on the sound server the test's parameter names.
template <class Param>
class StationOnServer : public StationOnSoundServer, public ::testing::WithParamInterface<Param> {
  protected:
    // The recording on the microphone, the playback on the headset, the audio running and no
    // message about the headset standing. A machine loaded past what the audio carries may
    // truly break the microphone up and say so; that is not a placement's doing.
    bool onTheHeadset() {
        return station_->audioRunning() && !saysHeadsetFault(station_->error()) &&
               daemon_->placementOf(director) ==
                   PulseDaemon::Placement{{PulseDaemon::sinkName}, {PulseDaemon::toneName}};
    }

    static bool saysHeadsetFault(const std::optional<QString>& error) {
        return error.has_value() && *error != DirectorStation::microphoneTooLate &&
               *error != DirectorStation::microphoneHeldUp;
    }

    // Waits at most `limit` for the headset, then sees it kept for `kept`: past the station's
    // retry interval, a stream the station merely gave up on and started afresh would show.
    void expectBackWithin(std::chrono::milliseconds limit, const std::string& after,
                          std::chrono::milliseconds kept = 2500ms) {
        const auto from = std::chrono::steady_clock::now();
        ASSERT_TRUE(testing::waitUntil([&] { return onTheHeadset(); }, limit))
            << after << ": the streams are " << daemon_->placementOf(director) << ", message "
            << station_->error().value_or("none").toStdString();
        std::cout << PulseDaemon::name(this->soundServerKind()) << ": on the microphone " << after
                  << " after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - from)
                         .count()
                  << " ms\n";
        // The station's ticks run meanwhile; the first moment off the headset ends the wait.
        const auto until = std::chrono::steady_clock::now() + kept;
        testing::waitUntil(
            [&] { return !onTheHeadset() || std::chrono::steady_clock::now() > until; },
            kept + 10s);
        EXPECT_TRUE(onTheHeadset()) << after << ": left the headset again; the streams are "
                                    << daemon_->placementOf(director) << ", message "
                                    << station_->error().value_or("none").toStdString();
    }

    const std::string director = "Talvane director";
    const std::string monitor = std::string(PulseDaemon::sinkName) + ".monitor";
};

class RememberedPlaces : public StationOnServer<PulseDaemon::Kind> {
  protected:
    PulseDaemon::Kind soundServerKind() const override { return GetParam(); }
};

TEST_P(RememberedPlaces, ARecordingMovedOntoAMonitorIsBackOnTheMicrophoneAlsoAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(startJoined());
    ASSERT_TRUE(testing::waitUntil([&] { return onTheHeadset(); }, deadline))
        << daemon_->placementOf(director);

    ASSERT_TRUE(daemon_->moveRecordingOf(director, monitor));
    expectBackWithin(3s, "moved onto the monitor");
    EXPECT_TRUE(
        std::holds_alternative<ConnectionStatus::connected>(engine_->snapshot().status.value));

    // A new start's recording is put where the server remembers the application's last one.
    station_->stop();
    if (GetParam() != PulseDaemon::Kind::bare) {
        ASSERT_TRUE(daemon_->rememberRecordingPlace(director, "phone", monitor))
            << "the server did not remember the monitor";
    }
    station_->start(QString::fromStdString(server_.address()));
    EXPECT_EQ(station_->error().value_or("none").toStdString(), "none");
    expectBackWithin(3s, "restarted onto the monitor");
}

std::string describeServer(const ::testing::TestParamInfo<PulseDaemon::Kind>& server) {
    return std::string(PulseDaemon::identifier(server.param)) + "_Monitor";
}

INSTANTIATE_TEST_SUITE_P(Servers, RememberedPlaces,
                         ::testing::Values(PulseDaemon::Kind::bare, PulseDaemon::Kind::packaged,
                                           PulseDaemon::Kind::pipewire,
                                           PulseDaemon::Kind::pipewireWithoutDummyOutput),
                         describeServer);

// A second real device beside the headset, as a mixing desk's input that a program feed takes or
// the venue's speakers. While the headset is pulled the director's stream may go there, but it is
// the headset's again once that is back, and at every later start: the server must not keep it
// where the station put it for the while. A computer that streams the show may have the output's
// monitor for its default input; the station then picks the desk's input itself.
struct Beside {
    PulseDaemon::Kind server;
    PulseDaemon::Device pulled;
    bool monitorIsDefault = false;
};

void PrintTo(const Beside& beside, std::ostream* out) {
    *out << PulseDaemon::name(beside.server) << ", the "
         << (beside.pulled == PulseDaemon::Device::microphone ? "microphone" : "output")
         << " pulled" << (beside.monitorIsDefault ? ", a monitor the default input" : "");
}

class BesideAnotherDevice : public StationOnServer<Beside> {
  protected:
    PulseDaemon::Kind soundServerKind() const override { return GetParam().server; }

    // A real device of the pulled kind that is not the server's default.
    bool addSecondDevice() {
        const bool pulseAudio = GetParam().server == PulseDaemon::Kind::bare ||
                                GetParam().server == PulseDaemon::Kind::packaged;
        if (GetParam().pulled == PulseDaemon::Device::output) {
            return daemon_->loadModule("module-null-sink", "rate=48000 sink_name=talvane_test_hall")
                       .has_value() &&
                   daemon_->setDefaultSink(PulseDaemon::sinkName);
        }
        return daemon_
                   ->loadModule(pulseAudio ? "module-sine-source" : "module-null-sink",
                                pulseAudio
                                    ? "rate=48000 frequency=880 source_name=talvane_test_desk"
                                    : "rate=48000 media.class=Audio/Source/Virtual "
                                      "sink_name=talvane_test_desk")
                   .has_value() &&
               daemon_->setDefaultSource(GetParam().monitorIsDefault ? monitor
                                                                     : PulseDaemon::toneName);
    }

    // The station joined with its streams on the headset beside the second device, then the
    // headset's pulled kind taken away.
    void startOnTheHeadsetAndPullIt() {
        ASSERT_TRUE(addSecondDevice());
        ASSERT_NO_FATAL_FAILURE(startJoined());
        ASSERT_TRUE(testing::waitUntil([&] { return onTheHeadset(); }, deadline))
            << daemon_->placementOf(director);
        ASSERT_TRUE(daemon_->unplug(GetParam().pulled));
    }

    // The streams with the pulled kind on the second device and the other on the headset.
    PulseDaemon::Placement onTheSecondDevice() const {
        if (GetParam().pulled == PulseDaemon::Device::output)
            return {{"talvane_test_hall"}, {PulseDaemon::toneName}};
        return {{PulseDaemon::sinkName}, {"talvane_test_desk"}};
    }
};

TEST_P(BesideAnotherDevice, APulledHeadsetIsTheDirectorsAgainOnceBackAlsoAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(startOnTheHeadsetAndPullIt());
    // Wherever it goes meanwhile, the station has its say before the headset returns.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    testing::waitUntil([&] { return std::chrono::steady_clock::now() > until; }, 5s);
    std::cout << PulseDaemon::name(GetParam().server) << ": pulled, the streams are "
              << daemon_->placementOf(director) << "\n";

    ASSERT_TRUE(daemon_->plugIn(GetParam().pulled));
    expectBackWithin(5s, "the headset back");
    station_->stop();
    station_->start(QString::fromStdString(server_.address()));
    expectBackWithin(3s, "restarted");
}

// The server remembers the station's move onto the second device as a person's pick and puts the
// next stream there too: that is still a stand-in, and the headset is taken again once back.
TEST_P(BesideAnotherDevice, AStreamRestartedWhileTheHeadsetIsOutLeavesTheStandInOnceItIsBack) {
    ASSERT_NO_FATAL_FAILURE(startOnTheHeadsetAndPullIt());
    const auto onTheStandIn = [&] {
        return station_->audioRunning() && daemon_->placementOf(director) == onTheSecondDevice();
    };
    ASSERT_TRUE(testing::waitUntil(onTheStandIn, 5s)) << daemon_->placementOf(director);
    station_->stop();
    station_->start(QString::fromStdString(server_.address()));
    ASSERT_TRUE(testing::waitUntil(onTheStandIn, 5s))
        << "restarted: the streams are " << daemon_->placementOf(director);

    ASSERT_TRUE(daemon_->plugIn(GetParam().pulled));
    expectBackWithin(5s, "the headset back");
}

std::string describeBeside(const ::testing::TestParamInfo<Beside>& info) {
    return std::string(PulseDaemon::identifier(info.param.server)) +
           (info.param.pulled == PulseDaemon::Device::microphone ? "_BesideADesksInput"
                                                                 : "_BesideTheHallsSpeakers") +
           (info.param.monitorIsDefault ? "WithAMonitorTheDefault" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, BesideAnotherDevice,
    ::testing::Values(Beside{PulseDaemon::Kind::bare, PulseDaemon::Device::microphone},
                      Beside{PulseDaemon::Kind::packaged, PulseDaemon::Device::microphone},
                      Beside{PulseDaemon::Kind::packaged, PulseDaemon::Device::microphone, true},
                      Beside{PulseDaemon::Kind::packaged, PulseDaemon::Device::output},
                      Beside{PulseDaemon::Kind::pipewire, PulseDaemon::Device::microphone},
                      Beside{PulseDaemon::Kind::pipewire, PulseDaemon::Device::microphone, true},
                      Beside{PulseDaemon::Kind::pipewire, PulseDaemon::Device::output},
                      Beside{PulseDaemon::Kind::pipewireWithoutDummyOutput,
                             PulseDaemon::Device::microphone, true}),
    describeBeside);

// A person moves the director's recording onto a monitor in a mixer, again and again over a
// show, a moment apart or long apart: each time the station puts it back on the microphone, and
// it never takes the headset for gone.
struct Moves {
    PulseDaemon::Kind server;
    int count;
    std::chrono::milliseconds apart;
};

void PrintTo(const Moves& moves, std::ostream* out) {
    *out << moves.count << " moves " << moves.apart.count() << " ms apart on "
         << PulseDaemon::name(moves.server);
}

class MovedInAMixer : public StationOnServer<Moves> {
  protected:
    PulseDaemon::Kind soundServerKind() const override { return GetParam().server; }
};

TEST_P(MovedInAMixer, EachMoveOntoAMonitorIsUndoneAndTheHeadsetNeverTakenForGone) {
    ASSERT_NO_FATAL_FAILURE(startJoined());
    ASSERT_TRUE(testing::waitUntil([&] { return onTheHeadset(); }, deadline))
        << daemon_->placementOf(director);
    // Whatever the window is told of the headset, however briefly.
    std::vector<std::string> said;
    QObject::connect(station_.get(), &DirectorStation::errorChanged, [&] {
        if (saysHeadsetFault(station_->error())) said.push_back(station_->error()->toStdString());
    });
    for (int move = 1; move <= GetParam().count; ++move) {
        const auto movedAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(daemon_->moveRecordingOf(director, monitor));
        const auto kept = GetParam().apart - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - movedAt);
        expectBackWithin(3s, "move " + std::to_string(move), std::max(kept, 0ms));
        ASSERT_EQ(said, std::vector<std::string>{}) << "after move " << move;
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
}

std::string describeMoves(const ::testing::TestParamInfo<Moves>& info) {
    return std::string(PulseDaemon::identifier(info.param.server)) + "_" +
           std::to_string(info.param.count) + "MovesEvery" +
           std::to_string(info.param.apart.count()) + "ms";
}

INSTANTIATE_TEST_SUITE_P(Servers, MovedInAMixer,
                         ::testing::Values(Moves{PulseDaemon::Kind::pipewire, 5, 700ms},
                                           Moves{PulseDaemon::Kind::pipewire, 10, 700ms},
                                           Moves{PulseDaemon::Kind::pipewire, 5, 3000ms},
                                           Moves{PulseDaemon::Kind::pipewire, 10, 3000ms},
                                           Moves{PulseDaemon::Kind::packaged, 5, 700ms},
                                           Moves{PulseDaemon::Kind::packaged, 10, 700ms},
                                           Moves{PulseDaemon::Kind::packaged, 5, 3000ms},
                                           Moves{PulseDaemon::Kind::packaged, 10, 3000ms}),
                         describeMoves);

}  // namespace
}  // namespace talvane
