// The windows' host over the application model: a move chosen from the crew section's menu, or a
// person let in from a card, with a role the show lost meanwhile reaches the model's rule, and no
// command goes to the server; the director window's station joins the local media server only
// while it runs.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "main_window/crew_view.hpp"
#include "app/app_host.hpp"
#include "shared/join_requests.hpp"
#include "shared/person_menu.hpp"
#include "views_testing/main_rig.hpp"
#include "views_testing/view_fixtures.hpp"
#include "model/model_fixture.hpp"

namespace talvane {
namespace {

using testing::Journal;
using testing::moveTo;
using testing::waitUntil;

class AppHostTest : public testing::ModelFixture {
  protected:
    testing::MainRig rig;
};

TEST_F(AppHostTest, AMoveToARoleTheShowNoLongerHasSendsNothing) {
    status.crew = 2;
    create();
    ASSERT_TRUE(waitForRunning());
    services.answerAtOnce();
    applyRoles({"Camera", "Lighting", "Audio"});
    AppHost host(*model, AppHost::Services{*rig.voice,
                                           rig.defaults, {}, {}, {}, {}});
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

TEST_F(AppHostTest, LettingSomeoneInAsksTheModelWhichRolesTheShowStillHas) {
    status.requests = {{7, "Ana"}};
    create();
    ASSERT_TRUE(waitForRunning());
    services.answerAtOnce();
    applyRoles({"Camera", "Lighting", "Audio"});
    AppHost host(*model, AppHost::Services{*rig.voice, rig.defaults, {}, {}, {}, {}});
    JoinRequestsPanel panel(host, JoinRequestsPanel::Arrangement::column);
    ASSERT_TRUE(waitUntil([&] { return panel.row(7) != nullptr; }));
    JoinRequestRow* row = panel.row(7);
    row->chooseRole("Lighting");
    EXPECT_TRUE(row->letInButton()->isEnabled());

    // The card stays open while the show loses "Lighting".
    applyRoles({"Camera", "Audio"});
    EXPECT_FALSE(row->letInButton()->isEnabled());
    const std::size_t mark = recorded().size();
    emit row->letInButton()->clicked();
    host.approveRequest(7, "Lighting");
    EXPECT_EQ(since(mark), Journal{});

    row->chooseRole("Audio");
    ASSERT_TRUE(row->letInButton()->isEnabled());
    row->letInButton()->click();
    EXPECT_EQ(since(mark), Journal{"http POST /requests/7/approve"});
}

TEST_F(AppHostTest, TheDirectorStationJoinsTheLocalServerOnlyWhileItRuns) {
    serverAnswers = false;
    create();
    AppHost host(*model, AppHost::Services{*rig.voice,
                                           rig.defaults, {}, {}, {}, {}});
    host.startDirector();
    EXPECT_EQ(model->director().timer(), nullptr) << "no server to join yet";

    serverAnswers = true;
    ASSERT_TRUE(waitForRunning());
    host.startDirector();
    EXPECT_NE(model->director().timer(), nullptr);
    host.stopDirector();
    EXPECT_EQ(model->director().timer(), nullptr);
}

}  // namespace
}  // namespace talvane
