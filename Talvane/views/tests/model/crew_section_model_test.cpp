// The crew section over the application model: a move chosen from a menu that was opened before
// the show lost the role reaches the model's rule, and no command goes to the server.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "main/crew_view.hpp"
#include "main/model_host.hpp"
#include "main/person_menu.hpp"
#include "main_rig.hpp"
#include "model/model_fixture.hpp"

namespace talvane {
namespace {

using testing::Journal;
using testing::waitUntil;

class CrewSectionModelTest : public testing::ModelFixture {
  protected:
    static QAction* moveTo(QMenu* menu, const QString& role) {
        for (QAction* entry : menu->actions())
            if (entry->menu())
                for (QAction* action : entry->menu()->actions())
                    if (action->text() == role) return action;
        return nullptr;
    }

    testing::MainRig rig;
};

TEST_F(CrewSectionModelTest, AMoveToARoleTheShowNoLongerHasSendsNothing) {
    status.crew = 2;
    create();
    ASSERT_TRUE(waitForRunning());
    services.answerAtOnce();
    applyRoles({"Camera", "Lighting", "Audio"});
    ModelTalvaneHost host(*model, ModelTalvaneHost::Services{*rig.feeds, *rig.director.station, *rig.quorvel,
                                                             *rig.voice, rig.defaults, {}, {}, {}});
    CrewView view(host);
    ASSERT_TRUE(waitUntil([&] { return view.table()->personMenu(2) != nullptr; }));
    std::unique_ptr<QMenu> menu(view.table()->personMenu(2)->buildMenu());

    // The menu stays open while the show loses "Lighting".
    applyRoles({"Camera", "Audio"});
    const std::size_t mark = recorded().size();
    QAction* lighting = moveTo(menu.get(), "Lighting");
    ASSERT_NE(lighting, nullptr);
    lighting->trigger();
    EXPECT_EQ(since(mark), Journal{});
    moveTo(menu.get(), "Audio")->trigger();
    EXPECT_EQ(since(mark), Journal{"http POST /stations/2/move"});
}

}  // namespace
}  // namespace talvane
