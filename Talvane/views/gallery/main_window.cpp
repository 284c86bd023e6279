// Gallery entries of the main window ("talvane", with its sidebar, on the fixture's section), of one
// section alone at its natural height ("section"), and of the menu-bar window ("menu").

#include <QVBoxLayout>

#include "gallery.hpp"
#include "main_window/crew_view.hpp"
#include "main_window/feeds_view.hpp"
#include "main_window/overview_view.hpp"
#include "main_window/settings_view.hpp"
#include "main_window/talvane_window.hpp"
#include "menu_window/menu_view.hpp"
#include "setup/parties_roles_view.hpp"
#include "setup/tally_view.hpp"
#include "views_testing/main_rig.hpp"
#include "views_testing/setup_rig.hpp"

namespace talvane::gallery {
namespace {

std::shared_ptr<testing::MainRig> rigFor(const QJsonObject& fixture, std::vector<std::shared_ptr<void>>& keepAlive) {
    auto rig = std::make_shared<testing::MainRig>(fixture);
    keepAlive.push_back(rig);
    return rig;
}

// Pinned so that pictures do not depend on the machine's language.
const QLocale kLocale(QLocale::English, QLocale::UnitedStates);

// The whole main window, its Parties & roles and Tally sections the real ones over the fixture's
// show ("show", "teams") and status.
const Registration window(QStringLiteral("talvane"), [](const QJsonObject& fixture, auto& keepAlive) -> QWidget* {
    auto rig = rigFor(fixture, keepAlive);
    auto setup = std::make_shared<testing::SetupRig>();
    keepAlive.push_back(setup);
    QJsonObject setupFixture;
    for (const char* key : {"show", "teams", "lastError", "loadMessage"})
        if (fixture.contains(key)) setupFixture.insert(key, fixture.value(key));
    if (fixture.value("linked").isObject()) setupFixture.insert("linked", true);
    setup->apply(setupFixture);
    // The server runs the fixture's show unless the fixture says otherwise.
    std::optional<TalvaneStatus> status = rig->host->status();
    if (status && !fixture.value("otherShowRunning").toBool()) {
        status->parties.clear();
        for (const ShowConfig::Party& p : setup->show.config().parties)
            status->parties.push_back({p.id, p.name, p.color, p.program});
    }
    setup->host.setStatus(status);
    const TalvaneWindow::SectionMaker setupSections = [setup](TalvaneSection which, TalvaneHost&) -> QWidget* {
        if (which == TalvaneSection::parties) return new PartiesRolesView(setup->host);
        if (which == TalvaneSection::tally) return new TallyView(setup->host);
        return nullptr;
    };
    return new TalvaneWindow(*rig->host, true, setupSections);
}, {{980, 680}, {1180, 820}, {}});

const Registration section(QStringLiteral("section"), [](const QJsonObject& fixture, auto& keepAlive) -> QWidget* {
    auto rig = rigFor(fixture, keepAlive);
    auto* frame = new QWidget;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(40, 40, 40, 40);
    const TalvaneSection which = shared_view::currentSection(fixture.value("section").toString());
    QWidget* view = nullptr;
    switch (which) {
        case TalvaneSection::crew: view = new CrewView(*rig->host); break;
        case TalvaneSection::feeds: view = new FeedsView(*rig->host); break;
        case TalvaneSection::settings: view = new SettingsView(*rig->host, kLocale); break;
        default: view = new OverviewView(*rig->host, [](TalvaneSection) {}); break;
    }
    layout->addWidget(view);
    layout->addStretch(1);
    return frame;
}, {{detailAreaSizes.minimum.width(), 0}, {detailAreaSizes.standard.width(), 0}, {}});

// The menu-bar window is only ever shown at its own size: as wide as it is made and as tall as
// its blocks ask, up to its limit.
const Registration menu(QStringLiteral("menu"), [](const QJsonObject& fixture, auto& keepAlive) -> QWidget* {
    auto rig = rigFor(fixture, keepAlive);
    return new MenuView(*rig->host, kLocale);
});

}  // namespace
}  // namespace talvane::gallery
