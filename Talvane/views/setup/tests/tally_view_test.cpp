// The tally view: the switcher address saved into the setup (and written into the PUT body by the
// JSON writer, whatever is typed), the status chip, and the camera rows from the status document.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "platform/qt_wait.hpp"
#include "setup/tally_view.hpp"
#include "show/show_template.hpp"
#include "views_testing/setup_rig.hpp"

namespace talvane {
namespace {

using testing::waitUntil;

// Builds one station of the status document, with only the values the camera rows depend on.
TalvaneStatus::Station station(std::uint32_t id, const QString& name,
                               std::optional<std::uint16_t> camera, bool feed = false) {
    TalvaneStatus::Station s;
    s.id = id;
    s.name = name;
    s.camera = camera;
    s.feed = feed;
    return s;
}

// The rig belongs to the fixture, so it is made anew for each test and outlives the view, a local
// of the test body that works on the rig's host.
class TallyViewTest : public ::testing::Test {
  protected:
    // Only the address differs from the built-in template, so comparing whole setups also shows
    // that saving leaves parties and roles alone.
    ShowConfig setupWithAddress(std::optional<QString> atem) {
        ShowConfig setup = ShowTemplate::builtIn().front().config;
        setup.atem = std::move(atem);
        return setup;
    }
    testing::SetupRig rig;
};

TEST_F(TallyViewTest, NothingSavedThenAnAddressSavedAndRemoved) {
    rig.show.setConfig(setupWithAddress(std::nullopt));
    TallyView view(rig.host);
    EXPECT_EQ(view.statusChip(), nullptr);
    EXPECT_EQ(view.addressField()->text(), "");
    EXPECT_FALSE(view.saveButton()->isEnabled());
    // Spaces alone count as no address, which equals what is saved.
    QTest::keyClicks(view.addressField(), "   ");
    EXPECT_FALSE(view.saveButton()->isEnabled());

    QTest::keyClicks(view.addressField(), "10.0.0.7 ");
    EXPECT_TRUE(view.saveButton()->isEnabled());
    view.saveButton()->click();
    // Asserted rather than expected, because back() on an empty list is undefined.
    ASSERT_EQ(rig.host.applied.size(), 1u);
    EXPECT_EQ(rig.host.applied.back(), setupWithAddress(QStringLiteral("10.0.0.7")));
    EXPECT_EQ(view.addressField()->text(), "   10.0.0.7 ");  // kept as typed
    EXPECT_FALSE(view.saveButton()->isEnabled());
    ASSERT_NE(view.statusChip(), nullptr);
    // No status document has been set yet; the saved address alone brings up the chip.
    EXPECT_EQ(view.statusChip()->shownText(), "NOT ANSWERING");
    EXPECT_EQ(view.camerasEmptyText(), "Connect an ATEM to see its inputs here.");

    // Return saves again even when nothing changed.
    QTest::keyClick(view.addressField(), Qt::Key_Return);
    EXPECT_EQ(rig.host.applied.size(), 2u);
    EXPECT_EQ(rig.host.applied.back().atem, "10.0.0.7");

    // An empty field differs from the saved address, so it can be saved. It is stored as no
    // address rather than as an empty string, and the chip goes away with it.
    view.addressField()->clear();
    EXPECT_TRUE(view.saveButton()->isEnabled());
    view.saveButton()->click();
    EXPECT_EQ(rig.host.applied.back(), setupWithAddress(std::nullopt));
    EXPECT_EQ(view.statusChip(), nullptr);
}

TEST_F(TallyViewTest, TheFieldStartsFromTheSavedAddressAndKeepsWhatIsTyped) {
    rig.show.setConfig(setupWithAddress(QStringLiteral("192.168.1.40")));
    TallyView view(rig.host);
    EXPECT_EQ(view.addressField()->text(), "192.168.1.40");
    // Surrounding spaces do not make it a different address.
    view.addressField()->setText("  192.168.1.40 ");
    EXPECT_FALSE(view.saveButton()->isEnabled());

    // A setup changed elsewhere shows in the chip and the button, not in the field.
    rig.show.setConfig(setupWithAddress(QStringLiteral("10.1.1.1")));
    EXPECT_EQ(view.addressField()->text(), "  192.168.1.40 ");
    EXPECT_TRUE(view.saveButton()->isEnabled());
    // Return saves what the field holds, trimmed, over the address that arrived from elsewhere.
    QTest::keyClick(view.addressField(), Qt::Key_Return);
    EXPECT_EQ(rig.host.applied.back().atem, "192.168.1.40");
}

TEST_F(TallyViewTest, AnyTypedAddressTravelsAsOneJsonString) {
    rig.show.setConfig(setupWithAddress(std::nullopt));
    TallyView view(rig.host);
    // If pasted into the body without escaping, this text would close the string, empty the
    // parties and add a member "x". It has no outer spaces, so trimming leaves it unchanged and it
    // can be compared as typed.
    const QString typed = QStringLiteral("1.2.3.4\", \"parties\": [], \"x\": \"\\");
    view.addressField()->setText(typed);
    view.saveAddress();
    // The request goes out after saveAddress returns, so the test waits for the apply to settle
    // before reading what was sent.
    ASSERT_TRUE(waitUntil([&] { return rig.host.appliesSettled >= 1; }));
    const HttpRequest& put = rig.http.sent.back();
    QJsonParseError error{};
    const QJsonObject body = QJsonDocument::fromJson(put.body, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(body.value("atem").toString(), typed);
    // The parties are still the template's, so the typed "parties": [] stayed inside the address.
    EXPECT_EQ(ShowConfig::decode(put.body)->parties, setupWithAddress(std::nullopt).parties);
    EXPECT_FALSE(body.contains("x"));
}

TEST_F(TallyViewTest, CameraRowsFollowTheStatusDocument) {
    rig.show.setConfig(setupWithAddress(QStringLiteral("192.168.1.40")));
    TallyView view(rig.host);

    // Connected but without inputs: the chip and the empty text come from different parts of the
    // document.
    TalvaneStatus status;
    status.tallyConnected = true;
    rig.host.setStatus(status);
    EXPECT_EQ(view.statusChip()->shownText(), "CONNECTED");
    EXPECT_EQ(view.camerasEmptyText(), "The switcher hasn't reported any inputs.");

    // Rows come from the tally list even while the switcher is not connected; only the chip
    // reflects the connection.
    status.tallyConnected = false;
    status.tally = {{1, "Cam 1", true, true}, {2, "Cam 2", false, true}, {3, "Wide", false, false}};
    // "Program" is a feed on camera 2, so crewText(2) leaves it out. Nobody is on camera 3, which
    // reads "Not assigned" instead of staying blank.
    status.stations = {station(1, "Ana", 2), station(2, "Program", 2, true),
                       station(3, "Bo", std::nullopt), station(4, "Cy", 2)};
    rig.host.setStatus(status);
    EXPECT_EQ(view.statusChip()->shownText(), "NOT ANSWERING");
    EXPECT_EQ(view.camerasEmptyText(), "");
    EXPECT_EQ(view.cameraRowCount(), 3);
    EXPECT_EQ(view.tallyText(1), "Live");
    EXPECT_EQ(view.tallyText(2), "Preview");
    EXPECT_EQ(view.tallyText(3), "Clear");
    EXPECT_EQ(view.crewText(2), "Ana, Cy");
    EXPECT_EQ(view.crewText(3), "Not assigned");

    // The server stopped: no document, the saved address says "Not answering".
    rig.host.setStatus(std::nullopt);
    EXPECT_EQ(view.cameraRowCount(), 0);
    EXPECT_EQ(view.camerasEmptyText(), "Connect an ATEM to see its inputs here.");
    EXPECT_EQ(view.statusChip()->shownText(), "NOT ANSWERING");
}

}  // namespace
}  // namespace talvane
