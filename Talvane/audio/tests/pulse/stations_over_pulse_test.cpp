// The computer as a station of the stand-in media server, on a private sound server: a tone
// spoken into the director's microphone goes through the duplex audio and its echo canceller to
// another station, and that station's tone comes out of the director's output.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/headless_station.hpp"
#include "audio/pulse_daemon.hpp"
#include "audio/pulse_duplex_backend.hpp"
#include "audio/pulse_echo_cancelling_duplex.hpp"
#include "audio/thread_hold.hpp"
#include "audio/wholeness.hpp"
#include "engine_bindings/engine.hpp"
#include "intercom_engine/intercom_engine.h"
#include "stand_in/server_process.hpp"

namespace talvane {
namespace {

using intercom_engine::ConnectionStatus;
using testing::HeadlessStation;
using testing::PulseDaemon;

template <class Condition>
bool eventually(Condition condition, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool isConnected(intercom_engine::Engine& engine) {
    return std::holds_alternative<ConnectionStatus::connected>(engine.snapshot().status.value);
}

// The director's engine joined to the stand-in server, with its duplex audio on the sound
// server's devices, not yet started.
struct Director {
    Director(PulseDaemon& daemon, const std::string& address)
        : audio(makePulseDuplexBackend(daemon.server())) {
        engine.setRoute("Mac");
        engine.connect(address, "Director", "Director", std::nullopt, std::nullopt);
    }
    intercom_engine::Engine engine;
    PulseEchoCancellingDuplex audio;
};

// The director speaking 660 Hz into its microphone and talking on "stage", its duplex audio
// started, and Ben, who talks 880 Hz, listening there.
struct DirectorTalkingToBen {
    DirectorTalkingToBen(PulseDaemon& daemon, const std::string& address)
        : microphone(daemon.speakIntoMicrophone(660)),
          director(daemon, address),
          ben(address, "Ben", 880) {}

    // False when the audio did not start or a station did not join.
    bool joined() {
        if (!microphone || director.audio.start(director.engine.audioHandle())) return false;
        if (!eventually([&] { return isConnected(director.engine) && isConnected(ben.engine()); }))
            return false;
        director.engine.setKeys({"stage"}, {"stage"});
        ben.engine().setKeys({}, {"stage"});
        return true;
    }

    std::unique_ptr<PulseDaemon::Microphone> microphone;
    Director director;
    HeadlessStation ben;
};

using StationsOnPulse = testing::OnPrivateSoundServer;

TEST_F(StationsOnPulse, DirectorTalksAndListensThroughTheComputersAudio) {
    DirectorTalkingToBen stations(*daemon_, server_.address());
    ASSERT_TRUE(stations.joined());
    Director& director = stations.director;
    HeadlessStation& ben = stations.ben;

    double frequency = 0;
    ASSERT_TRUE(eventually([&] {
        auto heard = ben.heard();
        if (heard.size() < 24000) return false;
        frequency = testing::dominantFrequency(heard, 48000);
        return std::abs(frequency - 660) < 10;
    })) << "Ben last heard "
        << frequency << " Hz";

    // Ben talks back: his tone comes out of the director's output.
    ben.engine().setKeys({"stage"}, {"stage"});
    ASSERT_TRUE(eventually([&] {
        frequency = testing::dominantFrequency(daemon_->recordSinkMonitor(0.3), 48000);
        return std::abs(frequency - 880) < 10;
    })) << "the director's output last carried "
        << frequency << " Hz";
    director.audio.stop();
    director.engine.disconnect();
}

// PipeWire made to run in larger cycles, as people do against crackling and as a device with a
// large period does: the director's audio runs in 10 ms cycles all the same, so what the server
// hands over of the microphone at once is heard whole, and so is what it takes of the headset.
// Each test hears the tone at the graph's own cycle first, then at the cycle forced.
class DirectorOnPipeWire : public testing::OnPrivateSoundServer,
                           public ::testing::WithParamInterface<std::uint32_t> {
  protected:
    testing::PulseDaemon::Kind soundServerKind() const override {
        return testing::PulseDaemon::Kind::pipewire;
    }
};

TEST_P(DirectorOnPipeWire, TheCrewHearsTheDirectorWhole) {
    const auto microphone = daemon_->speakIntoMicrophone(660);
    ASSERT_TRUE(microphone);
    Director director(*daemon_, server_.address());
    ASSERT_FALSE(director.audio.start(director.engine.audioHandle()));
    // Ben talks too, so the director's headset plays what the echo canceller must tell apart
    // from the director's own voice.
    HeadlessStation ben(server_.address(), "Ben", 880, 3);
    ASSERT_TRUE(
        eventually([&] { return isConnected(director.engine) && isConnected(ben.engine()); }));
    director.engine.setKeys({"stage"}, {"stage"});
    ben.engine().setKeys({"stage"}, {"stage"});
    ASSERT_TRUE(eventually([&] {
        return std::abs(testing::dominantFrequency(ben.heard(), 48000) - 660) < 10;
    })) << "Ben never heard the director";

    // What Ben hears over the next `seconds`; a stretch in which the director lost microphone
    // counts as broken, however it sounded.
    auto listen = [&](double seconds) {
        const std::uint64_t lostBefore = director.audio.microphonePace().lost;
        const std::uint64_t from = ben.heardInAll();
        EXPECT_TRUE(eventually([&] {
            return ben.heardInAll() >= from + static_cast<std::uint64_t>(seconds * 48000);
        }));
        auto heard = ben.heard();
        heard.erase(heard.begin(), heard.end() - std::min<std::ptrdiff_t>(
                                                     static_cast<std::ptrdiff_t>(heard.size()),
                                                     static_cast<std::ptrdiff_t>(seconds * 48000)));
        return director.audio.microphonePace().lost == lostBefore ? testing::wholeness(heard)
                                                                  : testing::Wholeness{};
    };
    // The microphone's gain control settles within its first seconds.
    listen(3);
    const auto own = testing::hearUntilWhole([&] { return listen(3); });
    ASSERT_TRUE(own.back().whole())
        << "not whole at the graph's own cycle:" << testing::describe(own);
    const MicrophonePace before = director.audio.microphonePace();

    ASSERT_TRUE(daemon_->forceQuantum(GetParam()));
    listen(1);
    const MicrophonePace from = director.audio.microphonePace();
    const auto forced = testing::hearUntilWhole([&] { return listen(3); }, own.back());
    const MicrophonePace to = director.audio.microphonePace();
    EXPECT_TRUE(forced.back().wholeLike(own.back()))
        << "at the graph's own cycle " << own.back() << "; forced:" << testing::describe(forced);
    const auto waitedMs = [](const MicrophonePace& a, const MicrophonePace& b) {
        return double(b.waitedNs - a.waitedNs) / 1e6 /
               double(std::max<std::uint64_t>(b.cycles - a.cycles, 1));
    };
    std::cout << "cycles of " << GetParam() << " frames: " << forced.back()
              << " (own cycle: " << own.back() << "); a block waits " << waitedMs(from, to)
              << " ms on average (own cycle: " << waitedMs(MicrophonePace{}, before) << " ms), "
              << to.standIns - from.standIns << " silent cycles stood in, "
              << to.heldUp - from.heldUp << " gaps of the computer, " << to.brokenUp - from.brokenUp
              << " of the server's cycles, " << to.dropped - from.dropped << " blocks left out, "
              << to.lost - from.lost << " lost, in " << to.cycles - from.cycles << " cycles\n";
    director.audio.stop();
    director.engine.disconnect();
}

TEST_P(DirectorOnPipeWire, TheDirectorHearsTheCrewWhole) {
    Director director(*daemon_, server_.address());
    ASSERT_FALSE(director.audio.start(director.engine.audioHandle()));
    HeadlessStation ben(server_.address(), "Ben", 880);
    ASSERT_TRUE(
        eventually([&] { return isConnected(director.engine) && isConnected(ben.engine()); }));
    director.engine.setKeys({}, {"stage"});
    ben.engine().setKeys({"stage"}, {"stage"});
    ASSERT_TRUE(eventually([&] {
        return std::abs(testing::dominantFrequency(daemon_->recordSinkMonitor(0.3), 48000) - 880) <
               10;
    })) << "the director's output never carried Ben";

    auto listen = [&] { return testing::wholeness(daemon_->recordSinkMonitor(3)); };
    daemon_->recordSinkMonitor(1);
    const auto own = testing::hearUntilWhole(listen);
    ASSERT_TRUE(own.back().whole())
        << "not whole at the graph's own cycle:" << testing::describe(own);
    ASSERT_TRUE(daemon_->forceQuantum(GetParam()));
    daemon_->recordSinkMonitor(1);
    const auto forced = testing::hearUntilWhole(listen, own.back());
    EXPECT_TRUE(forced.back().wholeLike(own.back()))
        << "at the graph's own cycle " << own.back() << "; forced:" << testing::describe(forced);
    // Whole stretches can still hide a gap that comes back every second or two. A busy machine
    // breaks a few seconds of real audio once now and then; such a gap breaks every few seconds
    // twice and more. What a recording brings before its first piece of sound is left out.
    std::vector<double> breaks;
    for (int stretch = 0; stretch < 4; ++stretch) {
        breaks = testing::breaks(daemon_->recordSinkMonitor(5), 48000 / 5);
        if (breaks.size() <= 1) break;
    }
    EXPECT_LE(breaks.size(), 1u) << "breaks at " << ::testing::PrintToString(breaks) << " ms";
    std::cout << "cycles of " << GetParam() << " frames: " << forced.back()
              << " (own cycle: " << own.back() << "), " << breaks.size()
              << " breaks in 5 s\n";
    director.audio.stop();
    director.engine.disconnect();
}

// A machine busy with other work holds the director's audio loop up for 150, 300 and 1000 ms:
// what the server handed over meanwhile is left out rather than sent late, no cycle is caught up,
// and a second later the microphone's blocks wait no longer than before and the crew hear the
// director whole. Once the server has been on time for ten seconds, they wait no longer than its
// pace needs.
class HeldOnPipeWire : public testing::OnPrivateSoundServer {
  protected:
    testing::PulseDaemon::Kind soundServerKind() const override {
        return testing::PulseDaemon::Kind::pipewire;
    }
};

TEST_F(HeldOnPipeWire, AHeldAudioLoopLeavesNoDelayBehind) {
    using namespace std::chrono_literals;
    DirectorTalkingToBen stations(*daemon_, server_.address());
    ASSERT_TRUE(stations.joined());
    Director& director = stations.director;
    HeadlessStation& ben = stations.ben;
    ASSERT_TRUE(eventually([&] {
        return std::abs(testing::dominantFrequency(ben.heard(), 48000) - 660) < 10;
    })) << "Ben never heard the director";

    // What a block waited for its cycle on average, from one reading to the next.
    const auto waitedMs = [](const MicrophonePace& a, const MicrophonePace& b) {
        return double(b.waitedNs - a.waitedNs) / 1e6 /
               double(std::max<std::uint64_t>(b.cycles - a.cycles, 1));
    };
    const auto heardWhole = [&] {
        return testing::hearUntilWhole([&] {
            const std::uint64_t from = ben.heardInAll();
            EXPECT_TRUE(eventually([&] { return ben.heardInAll() >= from + 48000; }));
            auto heard = ben.heard();
            heard.erase(heard.begin(),
                        heard.end() - std::min<std::ptrdiff_t>(
                                          static_cast<std::ptrdiff_t>(heard.size()), 48000));
            return testing::wholeness(heard);
        });
    };
    std::this_thread::sleep_for(2s);
    for (const auto held : {150ms, 300ms, 1000ms}) {
        SCOPED_TRACE(::testing::Message() << "held " << held.count() << " ms");
        const MicrophonePace settled = director.audio.microphonePace();
        std::this_thread::sleep_for(1s);
        const MicrophonePace before = director.audio.microphonePace();
        ASSERT_TRUE(testing::ThreadHold::hold(audioThreadName, held))
            << "this machine lets no process stop a thread of another";
        std::this_thread::sleep_for(held + 1s);
        const MicrophonePace after = director.audio.microphonePace();
        std::this_thread::sleep_for(1s);
        const MicrophonePace later = director.audio.microphonePace();

        EXPECT_GE(after.heldUp, before.heldUp + 1) << "the hold is counted as a break";
        // What piled up at the server is left out: caught up, it would have gone late.
        EXPECT_GE(after.dropped - before.dropped, static_cast<std::uint64_t>((held - 50ms) / 10ms));
        // The delay within a second of the hold is what it was before it, and stays so: part of
        // a block more at most, and the two blocks kept for a server that a busy machine makes
        // late again and again (the delay ridden out for an uneven server that hands its blocks
        // over one by one). Delay the hold left behind would be the hold's own, 150 ms and more.
        const double allowed = waitedMs(settled, before) + 30;
        EXPECT_LE(waitedMs(before, after), allowed)
            << "a block waited " << waitedMs(settled, before) << " ms before the hold";
        EXPECT_LE(waitedMs(after, later), allowed)
            << "a block waited " << waitedMs(settled, before) << " ms before the hold";
        const auto heard = heardWhole();
        EXPECT_TRUE(heard.back().whole()) << "after the hold:" << testing::describe(heard);
        std::cout << "held " << held.count() << " ms: a block waited " << waitedMs(settled, before)
                  << " ms before, " << waitedMs(before, after) << " ms in the second after, "
                  << waitedMs(after, later) << " ms in the one after that; "
                  << after.dropped - before.dropped << " blocks left out\n";
    }

    // Within ten seconds of a late hand-over the delay that covers a server late again may be
    // kept, two blocks where it hands them over one at a time; eleven seconds after the server
    // was last late, and the cycles last held up, none is. What is left is less than a block
    // short of a whole one, which is taken out, and what the server's pieces' unevenness adds:
    // 15 ms in all, where two blocks kept for good would be 20 ms and more. A machine too busy
    // to let the server be on time for that long leaves nothing to judge in the time given.
    using Clock = std::chrono::steady_clock;
    const auto quietFor = 11s;
    const auto end = Clock::now() + 30s;
    auto quietSince = Clock::now();
    MicrophonePace last = director.audio.microphonePace();
    std::vector<double> judged;
    while (judged.size() < 3 && Clock::now() < end) {
        const auto from = Clock::now();
        std::this_thread::sleep_for(1s);
        const MicrophonePace now = director.audio.microphonePace();
        if (now.late != last.late || now.standIns != last.standIns ||
            now.heldUp != last.heldUp) {
            quietSince = Clock::now();
        } else if (from - quietSince >= quietFor) {
            judged.push_back(waitedMs(last, now));
            EXPECT_LE(judged.back(), 15) << "a block waited this long on average in a second "
                                         << "the server had been on time for eleven before";
        }
        last = now;
    }
    std::cout << "once the server had been on time for " << quietFor.count()
              << " s, a block waited";
    for (double ms : judged) std::cout << " " << ms;
    std::cout << (judged.empty() ? " (never on time for so long)" : " ms") << "\n";
    director.audio.stop();
    director.engine.disconnect();
}

// The power of `hz` in the 10 ms of `heard` from `from` on.
double powerAt(const std::vector<float>& heard, std::size_t from, double hz) {
    const double w = 2 * M_PI * hz / 48000;
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = from; i < from + 480; ++i) {
        const double s0 = heard[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

// Where in `heard`, from `from` on, the tone is first `to` rather than the other of 880 and 1320 Hz
// (in seconds), if it comes to be.
std::optional<double> toneBecomes(const std::vector<float>& heard, double to, double from = 0) {
    const double other = to == 880 ? 1320 : 880;
    for (auto i = static_cast<std::size_t>(from * 48000) / 480 * 480; i + 480 <= heard.size();
         i += 480) {
        if (powerAt(heard, i, to) > 1 && powerAt(heard, i, to) > 4 * powerAt(heard, i, other))
            return double(i) / 48000;
    }
    return std::nullopt;
}

// The crew heard in the director's headset: what Ben says while the director's loop is held
// waits at the director's engine meanwhile. A second after the hold the director hears Ben as soon
// as before it, not the hold's length later until the delay is given back frame by frame.
TEST_F(HeldOnPipeWire, AHeldAudioLoopLeavesTheCrewNoLaterInTheHeadset) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    DirectorTalkingToBen stations(*daemon_, server_.address());
    ASSERT_TRUE(stations.joined());
    HeadlessStation& ben = stations.ben;
    ben.engine().setKeys({"stage"}, {"stage"});
    ASSERT_TRUE(eventually([&] { return toneBecomes(daemon_->recordSinkMonitor(0.3), 880); }))
        << "the director never heard Ben";

    for (const auto held : {150ms, 300ms, 1000ms}) {
        SCOPED_TRACE(::testing::Message() << "held " << held.count() << " ms");
        // One recording of the director's speaker across the hold: Ben's tone changes pitch
        // before it and again 1.5 s after it. Heard as far apart as they were made, the delay
        // after the hold is what it was before. A hold's pile left in place is heard late in
        // every try; a machine loaded past its cores (a sanitizer build beside busy processes)
        // now and then shifts the whole chain by a hundred milliseconds, in one try.
        std::string tries;
        bool onTime = false;
        for (int attempt = 0; attempt < 3 && !onTime; ++attempt) {
            ben.changeTone(880);
            std::this_thread::sleep_for(500ms);
            Clock::time_point firstChange;
            Clock::time_point secondChange;
            bool heldUp = false;
            std::thread ben_([&] {
                std::this_thread::sleep_for(500ms);
                firstChange = Clock::now();
                ben.changeTone(1320);
                std::this_thread::sleep_for(500ms);
                heldUp = testing::ThreadHold::hold(audioThreadName, held);
                std::this_thread::sleep_for(held + 1500ms);
                secondChange = Clock::now();
                ben.changeTone(880);
            });
            const auto heard =
                daemon_->recordSinkMonitor(3.5 + std::chrono::duration<double>(held).count());
            ben_.join();
            ASSERT_TRUE(heldUp) << "this machine lets no process stop a thread of another";
            const auto first = toneBecomes(heard, 1320);
            const auto second = first ? toneBecomes(heard, 880, *first) : std::nullopt;
            const double made = std::chrono::duration<double>(secondChange - firstChange).count();
            if (!first || !second) {
                tries += first ? " the second change not heard;" : " the first change not heard;";
                continue;
            }
            // A block of either change's later at most; the hold's own length would be 150 ms
            // and more. Much sooner, the buffer cut what Ben said, as a buffer that kept piles
            // until it overflowed and started afresh does.
            onTime = *second - *first <= made + 0.03 && *second - *first >= made - 0.1;
            const std::string figures =
                "made " + std::to_string(std::lround(made * 1000)) + " ms apart and heard " +
                std::to_string(std::lround((*second - *first) * 1000)) + " ms apart";
            tries += " " + figures + ";";
            std::cout << "held " << held.count() << " ms: Ben's changes were " << figures << "\n";
        }
        EXPECT_TRUE(onTime) << "the director did not hear Ben as before the hold in any try:"
                            << tries;
    }
    stations.director.audio.stop();
    stations.director.engine.disconnect();
}

std::string cycleName(const ::testing::TestParamInfo<std::uint32_t>& info) {
    return "Cycle" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Cycles, DirectorOnPipeWire, ::testing::Values(256u, 1024u, 2048u, 4096u),
                         cycleName);

}  // namespace
}  // namespace talvane
