// The director window at show size: one refresh of the whole panel from a changed engine snapshot
// with 60 crew stations, 20 crew parties and 100 messages, timed, and the widgets each refresh
// creates. Most ticks only move meters and ages (levels and delays); those must create nothing.
// A new message must create just its row. The station's own tick without a window is measured
// too, so the window's share is the difference.

#include <benchmark/benchmark.h>

#include <QApplication>

#include "views_testing/director_rig.hpp"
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
