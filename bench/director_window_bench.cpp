// The director window at show size: one refresh of the whole panel from a changed engine snapshot
// with 60 crew stations, 20 crew parties and 100 messages, timed, and the widgets each refresh
// creates. Most ticks only move meters and ages (levels and delays); those must create nothing.
// A new message must create just its row. The station's own tick without a window is measured
// too, so the window's share is the difference.
//
// Then the window's first opening with the largest show the rules allow, beside opening Parties &
// roles with the same show: the director's may stall the main thread no longer than that. Each is
// timed as the main thread spends it, from the window's making until its first picture.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include "largest_show.hpp"
#include "setup/parties_roles_view.hpp"
#include "show/show_template.hpp"
#include "views_testing/director_rig.hpp"
#include "views_testing/setup_rig.hpp"
#include "widget_creations.hpp"

namespace {

using talvane::DirectorPanel;
using talvane::testing::DirectorRig;

constexpr int crewStations = 60;
constexpr int crewParties = 20;
constexpr int messages = 100;

struct ShownWindow {
    DirectorRig rig;
    intercom_engine::EngineSnapshot snapshot =
        talvane::testing::largeShowSnapshot(crewStations, crewParties, messages);
    std::unique_ptr<DirectorPanel> panel;

    explicit ShownWindow(bool withPanel) {
        rig.run(snapshot);
        if (!withPanel) return;
        panel = std::make_unique<DirectorPanel>(rig.host, true, false);
        panel->resize(1600, 900);
        panel->show();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
};

// One changed snapshot through the station's tick; with a window, the window redraws its state.
template <typename Change>
void measure(benchmark::State& state, bool withPanel, Change change) {
    ShownWindow window(withPanel);
    int step = 0;
    // First a pass that counts what a refresh creates, outside the timed loop.
    {
        bench::WidgetCreations created;
        constexpr int rounds = 50;
        for (int i = 0; i < rounds; ++i) {
            change(window.snapshot, ++step);
            window.rig.deliver(window.snapshot);
        }
        state.counters["widgets_created_per_refresh"] = static_cast<double>(created.count) / rounds;
    }
    for (auto _ : state) {
        change(window.snapshot, ++step);
        window.rig.deliver(window.snapshot);
    }
    if (!(window.rig.station->snapshot() == window.snapshot))
        state.SkipWithError("the snapshot was not taken");
    // Layout passes run later in the event loop; they are not part of the refresh itself.
    QApplication::processEvents();
}

void levelsAndDelays(intercom_engine::EngineSnapshot& s, int step) {
    talvane::testing::advanceLevelsAndDelays(s, step);
}

// A newer message arrives and the oldest of the hundred goes, as the engine keeps them.
void newMessage(intercom_engine::EngineSnapshot& s, int step) {
    talvane::testing::advanceLevelsAndDelays(s, step);
    intercom_engine::TextMessage m = s.messages.back();
    m.id += 1;
    m.mine = false;
    m.text = "Message number " + std::to_string(m.id);
    s.messages.erase(s.messages.begin());
    s.messages.push_back(m);
}

void BM_DirectorWindowRefresh_LevelsAndDelays(benchmark::State& state) {
    measure(state, true, levelsAndDelays);
}
void BM_DirectorWindowRefresh_NewMessage(benchmark::State& state) {
    measure(state, true, newMessage);
}
void BM_StationTickWithoutWindow_LevelsAndDelays(benchmark::State& state) {
    measure(state, false, levelsAndDelays);
}

void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The engine's parties for a show: what the station's first snapshot lists after joining it.
intercom_engine::EngineSnapshot snapshotOf(const talvane::ShowConfig& show, bool grouped) {
    intercom_engine::EngineSnapshot s = talvane::testing::largeShowSnapshot(20, 0, 20);
    s.parties.clear();
    for (const auto& p : show.parties) {
        intercom_engine::PartyState party;
        party.id = p.id.toStdString();
        party.name = p.name.toStdString();
        party.color = p.color.toStdString();
        party.level = 1.0f;
        party.canTalk = true;
        party.program = p.program;
        if (grouped && p.group) party.group = p.group->toStdString();
        s.parties.push_back(party);
    }
    return s;
}

// state.range(0): 0 the Broadcast template (the floor), 1 the largest show with its groups, 2 the
// same parties for everyone. The window opens as the application opens it: shown first, then the
// station's first snapshot on its first tick.
void BM_OpenDirectorWindow(benchmark::State& state) {
    const talvane::ShowConfig& show =
        state.range(0) ? bench::largestShow() : talvane::ShowTemplate::builtIn().front().config;
    const intercom_engine::EngineSnapshot snapshot = snapshotOf(show, state.range(0) != 2);
    std::uint64_t widgets = 0;
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<DirectorRig>();
        rig->host.state = talvane::ServerController::State::stopped();
        state.ResumeTiming();
        bench::WidgetCreations created;
        QElapsedTimer block;
        block.start();
        auto panel = std::make_unique<DirectorPanel>(rig->host, true, false);
        panel->resize(1280, 820);
        panel->show();
        settle();
        const double opened = static_cast<double>(block.nsecsElapsed()) / 1e6;
        // The server turns running: the station starts and its first tick brings the show.
        block.restart();
        rig->run(snapshot);
        settle();
        const double firstTick = static_cast<double>(block.nsecsElapsed()) / 1e6;
        longest = std::max({longest, opened, firstTick});
        widgets = created.count;
        state.PauseTiming();
        panel.reset();
        rig.reset();
        settle();
        state.ResumeTiming();
    }
    state.counters["parties"] = static_cast<double>(show.parties.size());
    state.counters["widgets"] = static_cast<double>(widgets);
    state.counters["longest_block_ms"] = longest;
}
BENCHMARK(BM_OpenDirectorWindow)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Parties & roles opened with the same largest show, in the same process: the bound above.
void BM_OpenPartiesAndRoles(benchmark::State& state) {
    talvane::testing::SetupRig rig;
    rig.show.setConfig(bench::largestShow());
    for (auto _ : state) {
        auto view = std::make_unique<talvane::PartiesRolesView>(rig.host);
        view->resize(1100, 800);
        view->show();
        settle();
        state.PauseTiming();
        view.reset();
        settle();
        state.ResumeTiming();
    }
    state.counters["parties"] = static_cast<double>(bench::largestShow().parties.size());
}
BENCHMARK(BM_OpenPartiesAndRoles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK(BM_DirectorWindowRefresh_LevelsAndDelays)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectorWindowRefresh_NewMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StationTickWithoutWindow_LevelsAndDelays)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The window is drawn off screen unless a display is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
