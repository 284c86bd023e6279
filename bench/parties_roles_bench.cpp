// Parties & roles at the largest show the show rules allow (its file just under 1 MiB): opening
// the section, and one keystroke in a party's name, each timed as the main thread spends it. A
// run above 100 ms is a stall a person notices while typing. The widgets the open creates are
// counted too: they are what the section costs in memory.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "setup/party_editor_row.hpp"
#include "setup/parties_roles_view.hpp"
#include "show/show_template.hpp"
#include "views_testing/setup_rig.hpp"
#include "largest_show.hpp"
#include "widget_creations.hpp"

namespace {

using bench::largestShow;
using talvane::ShowConfig;

void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// state.range(0): 1 for the largest show, 0 for the Broadcast template (the floor).
void BM_OpenPartiesAndRoles(benchmark::State& state) {
    talvane::testing::SetupRig rig;
    const ShowConfig& shown =
        state.range(0) ? largestShow() : talvane::ShowTemplate::builtIn().front().config;
    rig.show.setConfig(shown);
    std::uint64_t widgets = 0;
    for (auto _ : state) {
        bench::WidgetCreations created;
        auto view = std::make_unique<talvane::PartiesRolesView>(rig.host);
        view->resize(1100, 800);
        view->show();
        settle();
        widgets = created.count;
        state.PauseTiming();
        view.reset();
        settle();
        state.ResumeTiming();
    }
    state.counters["parties"] = static_cast<double>(shown.parties.size());
    state.counters["widgets"] = static_cast<double>(widgets);
}
BENCHMARK(BM_OpenPartiesAndRoles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TypeInAPartyName(benchmark::State& state) {
    talvane::testing::SetupRig rig;
    rig.show.setConfig(largestShow());
    talvane::PartiesRolesView view(rig.host);
    view.resize(1100, 800);
    view.show();
    settle();
    talvane::PartyEditorRow* row = view.partyRow(largestShow().parties.front().id);
    if (!row) {
        state.SkipWithError("no row for the first party");
        return;
    }
    QLineEdit* field = row->nameField();
    int n = 0;
    for (auto _ : state) {
        const char letter = static_cast<char>('a' + n++ % 26);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (letter - 'a'), Qt::NoModifier,
                        QString(QChar(letter)));
        QApplication::sendEvent(field, &press);
        settle();
    }
}
BENCHMARK(BM_TypeInAPartyName)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
