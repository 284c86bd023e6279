// The director window from a fixture.

#include "director_window/headset_mix.hpp"
#include "gallery.hpp"
#include "views_testing/director_rig.hpp"

namespace talvane::gallery {
namespace {

// Both builders fill a rig from the fixture and return a view that reads from it, so the rig goes
// into keepAlive, which must outlive the widget.
QWidget* directorWindow(const QJsonObject& fixture, std::vector<std::shared_ptr<void>>& keepAlive) {
    auto rig = std::make_shared<testing::DirectorRig>();
    keepAlive.push_back(rig);
    rig->apply(fixture);
    return new DirectorPanel(rig->host, true, fixture.value("forceWide").toBool());
}

// The headset-mix popover's content as it opens below the Mix button.
QWidget* mixPopover(const QJsonObject& fixture, std::vector<std::shared_ptr<void>>& keepAlive) {
    auto rig = std::make_shared<testing::DirectorRig>();
    keepAlive.push_back(rig);
    rig->apply(fixture);
    // Without the key the rig's own level stays; reading it anyway would give 0.
    if (fixture.contains("masterLevel"))
        rig->station->setMasterLevel(static_cast<float>(fixture.value("masterLevel").toDouble()));
    if (fixture.contains("duckProgram"))
        rig->station->setDuckProgram(fixture.value("duckProgram").toBool());
    return new DirectorMixPopover(*rig->station);
}

const Registration registration("director", directorWindow, {{1000, 640}, {1280, 820}, screenSize});
// With no sizes given, every QSize is invalid (-1 by -1), so sizeFor uses the popover's own size.
const Registration mixRegistration("mix", mixPopover);

}  // namespace
}  // namespace talvane::gallery
