// The show-setup sections ("Parties & roles", "Tally") from fixtures, inside the main window's
// detail margins and scrolling.

#include <QCoreApplication>
#include <QVBoxLayout>

#include "gallery.hpp"
#include "kit/scroll_area.hpp"
#include "setup/parties_roles_view.hpp"
#include "setup/tally_view.hpp"
#include "views_testing/setup_rig.hpp"

namespace talvane::gallery {
namespace {

// The scroll area paints nothing of its own: the window under it gives the detail area's fill.
QWidget* inDetailArea(QWidget* view) {
    auto* scroll = new ScrollArea;
    auto* page = new QWidget;
    auto* margins = new QVBoxLayout(page);
    margins->setContentsMargins(40, 40, 40, 40);
    margins->addWidget(view);
    scroll->setWidget(page);
    auto* area = new QWidget;
    auto* fill = new QVBoxLayout(area);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(scroll);
    return area;
}

std::shared_ptr<testing::SetupRig> rigFor(const QJsonObject& fixture,
                                          std::vector<std::shared_ptr<void>>& keepAlive) {
    auto rig = std::make_shared<testing::SetupRig>();
    keepAlive.push_back(rig);
    rig->apply(fixture);
    return rig;
}

// Extra fixture keys: "addRole" and "addPartyTo" (a group) make a draft, as those buttons do.
QWidget* partiesView(const QJsonObject& fixture, std::vector<std::shared_ptr<void>>& keepAlive) {
    auto rig = rigFor(fixture, keepAlive);
    auto* view = new PartiesRolesView(rig->host);
    if (fixture.value("addRole").toBool()) view->addRole();
    if (fixture.contains("addPartyTo")) view->addParty(fixture.value("addPartyTo").toString());
    QCoreApplication::processEvents();
    return inDetailArea(view);
}

// Extra fixture key: "typed", the address field's text.
QWidget* tallyView(const QJsonObject& fixture, std::vector<std::shared_ptr<void>>& keepAlive) {
    auto rig = rigFor(fixture, keepAlive);
    auto* view = new TallyView(rig->host);
    if (fixture.contains("typed")) view->addressField()->setText(fixture.value("typed").toString());
    return inDetailArea(view);
}

const Registration parties("parties", partiesView, detailAreaSizes);
const Registration tally("tally", tallyView, detailAreaSizes);

}  // namespace
}  // namespace talvane::gallery
