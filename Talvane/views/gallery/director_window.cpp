// The director window from a fixture.

#include "director_rig.hpp"
#include "gallery.hpp"

namespace talvane::gallery {
namespace {

QWidget* directorWindow(const QJsonObject& fixture, std::vector<std::shared_ptr<void>>& keepAlive) {
    auto rig = std::make_shared<testing::DirectorRig>();
    keepAlive.push_back(rig);
    rig->apply(fixture);
    return new DirectorPanel(rig->host, *rig->station, true, fixture.value("forceWide").toBool());
}

const Registration registration("director", directorWindow);

}  // namespace
}  // namespace talvane::gallery
