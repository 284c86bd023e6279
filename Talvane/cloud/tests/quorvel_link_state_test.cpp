/*
 * Checks the state QuorvelLink keeps in a UserDefaults store: what a new object reads, repairs or
 * removes while it is built, and what its setters write back. A restart is simulated by building
 * another link over the same store or settings file. Signal spies count store writes and link
 * notifications separately, because the two follow different rules. The last two tests cover how
 * positions are picked from the team list and which errors end the link.
 */
#include "cloud/quorvel_link.hpp"
#include "records_printing.hpp"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "platform/fake_http_client.hpp"

namespace talvane {
namespace {

using Link = QuorvelLink::Link;
using Team = QuorvelLink::Team;
using Position = QuorvelLink::Position;

// The members outlive the links that tests hold as locals. make() without arguments shares
// defaults between calls, while the overload takes a separate store, so cases in a loop don't see
// each other's values.
class QuorvelLinkState : public ::testing::Test {
  protected:
    std::unique_ptr<QuorvelLink> make(UserDefaults& store) {
        return std::make_unique<QuorvelLink>(store, http, folder.path(), QuorvelConfig{});
    }
    std::unique_ptr<QuorvelLink> make() { return make(defaults); }

    QTemporaryDir folder;
    UserDefaults defaults;
    testing::FakeHttpClient http;
};

TEST_F(QuorvelLinkState, InstallationIdIsMadeOnceAndKept) {
    // The temporary link is gone after this statement, so the later make() can return the same id
    // only by reading the store.
    const QString first = make()->installationId();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(defaults.stringValue("quorvelInstallationId"), first);
    EXPECT_EQ(make()->installationId(), first);

    UserDefaults odd;
    odd.setValue("quorvelInstallationId", QString());
    EXPECT_EQ(make(odd)->installationId(), "");
    EXPECT_EQ(odd.stringValue("quorvelInstallationId"), "");
}

TEST_F(QuorvelLinkState, DefaultsWithNothingStored) {
    // Attached before make(), so that writes done while the link is being built are counted too.
    QSignalSpy writes(&defaults, &UserDefaults::changed);
    const auto link = make();
    EXPECT_FALSE(link->link());
    EXPECT_TRUE(link->teams().empty());
    EXPECT_FALSE(link->busy());
    EXPECT_FALSE(link->lastError());
    EXPECT_FALSE(link->lastHeartbeat());
    EXPECT_TRUE(link->guestsAllowed());
    EXPECT_FALSE(link->remoteAccess());
    EXPECT_FALSE(link->serverRelay().has_value());
    // Only the new installation id is written.
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0][0].toString(), "quorvelInstallationId");
    EXPECT_EQ(link->authPath(), folder.filePath("auth.json"));
    EXPECT_EQ(link->relayPath(), folder.filePath("relay.json"));
}

TEST_F(QuorvelLinkState, StoredSwitchesAreReadOnlyWhenBoolean) {
    // A rejected value falls back to guests true and remote false. The text and number cases show
    // this through guests: Qt would convert both "false" and 0 to false, yet guestsAllowed() stays
    // true.
    const struct {
        const char* name;
        QVariant stored;
        bool guests;
        bool remote;
    } cases[] = {
        {"absent", QVariant(), true, false},
        {"stored false / true", QVariant(false), false, false},
        {"stored true", QVariant(true), true, true},
        {"text false", QVariant(QString("false")), true, false},
                {"a number", QVariant(0), true, false},
    };
    for (const auto& c : cases) {
        UserDefaults store;
        if (c.stored.isValid()) {
            store.setValue("guestsAllowed", c.stored);
            store.setValue("remoteAccess", c.stored);
        }
        const auto link = make(store);
        EXPECT_EQ(link->guestsAllowed(), c.guests) << c.name;
        EXPECT_EQ(link->remoteAccess(), c.remote) << c.name;
    }
}

TEST_F(QuorvelLinkState, AStoredLinkIsReadAndWrittenBack) {
    // Decoding drops the unknown member x, and the reduced record is stored again. The check below
    // compares parsed objects, so key order and spacing in the stored bytes don't matter.
    defaults.setValue("quorvelLink", QByteArray(R"({"publicKey":"k","serverId":"s","organizationName":"Grace","x":1})"));
    QSignalSpy writes(&defaults, &UserDefaults::changed);
    const auto link = make();
    EXPECT_EQ(link->link(), (Link{"s", "Grace", "k"}));
    EXPECT_TRUE(writes.contains(QVariantList{QString("quorvelLink")}));
    EXPECT_EQ(QJsonDocument::fromJson(defaults.value("quorvelLink").toByteArray()).object(),
              quorvel::toJson(Link{"s", "Grace", "k"}));
}

TEST_F(QuorvelLinkState, AStoredLinkThatDoesNotDecodeIsRemoved) {
    // Four ways to fail: text that isn't JSON, an object without organizationName, an array, and a
    // value that isn't bytes. Each one leaves the key deleted.
    for (const QVariant& stored : {QVariant(QByteArray("not json")),
                                   QVariant(QByteArray(R"({"serverId":"s","publicKey":"k"})")),
                                   QVariant(QByteArray(R"(["s","o","k"])")), QVariant(7)}) {
        UserDefaults store;
        store.setValue("quorvelLink", stored);
        const auto link = make(store);
        EXPECT_FALSE(link->link()) << stored.toString().toStdString();
        EXPECT_FALSE(store.contains("quorvelLink")) << stored.toString().toStdString();
    }
}

TEST_F(QuorvelLinkState, TheLinkSurvivesARestartThroughTheSettingsFile) {
    const QString path = folder.filePath("settings.json");
    {
        // This store goes out of scope before the file is opened again, so the link read below
        // must come from disk.
        UserDefaults store(path);
        make(store)->setLink(Link{"s/1", "Grace & Co", "key=="});
    }
    UserDefaults reopened(path);
    EXPECT_EQ(make(reopened)->link(), (Link{"s/1", "Grace & Co", "key=="}));
}

TEST_F(QuorvelLinkState, AssignmentsStoreEveryTimeButNotifyOnlyOnChange) {
    const auto link = make();
    // Attached after make(), so the installation id isn't counted: the three setters below give
    // exactly three writes although no value changes.
    QSignalSpy writes(&defaults, &UserDefaults::changed);
    QSignalSpy guests(link.get(), &QuorvelLink::guestsAllowedChanged);
    QSignalSpy remote(link.get(), &QuorvelLink::remoteAccessChanged);
    QSignalSpy links(link.get(), &QuorvelLink::linkChanged);
    QSignalSpy teams(link.get(), &QuorvelLink::teamsChanged);

    link->setGuestsAllowed(true);  // as it was
    link->setRemoteAccess(false);  // as it was
    link->setLink(std::nullopt);   // as it was
    EXPECT_EQ(writes.size(), 3);
    EXPECT_EQ(guests.size() + remote.size() + links.size(), 0);
    EXPECT_EQ(defaults.value("guestsAllowed"), QVariant(true));
    EXPECT_EQ(defaults.value("remoteAccess"), QVariant(false));

    link->setGuestsAllowed(false);
    link->setRemoteAccess(true);
    // The first call differs from having no link and notifies; the second is equal and doesn't, so
    // links stands at 1.
    link->setLink(Link{"s", "", "k"});
    link->setLink(Link{"s", "", "k"});
    EXPECT_EQ(guests.size(), 1);
    EXPECT_EQ(remote.size(), 1);
    EXPECT_EQ(links.size(), 1);
    EXPECT_EQ(defaults.value("guestsAllowed"), QVariant(false));

    link->setLink(std::nullopt);
    EXPECT_EQ(links.size(), 2);
    EXPECT_FALSE(defaults.contains("quorvelLink"));

    const std::vector<Team> some{Team{"t", "T", std::nullopt, {}}};
    link->setTeams(some);
    link->setTeams(some);
    EXPECT_EQ(teams.size(), 1);
}

TEST_F(QuorvelLinkState, PositionsUnderATeam) {
    const Team a{"A", "Audio", std::nullopt, {Position{"a1", "A1"}, Position{"a2", "A2"}}};
    const Team b{"B", "Band", std::nullopt, {}};
    const Team c{"C", "Cameras", std::nullopt, {Position{"c1", "C1"}}};
    const Team t{"T", "Top", std::nullopt, {Position{"t1", "T1"}}};
    const Team u{"U", "Under", QString("T"), {Position{"u1", "U1"}}};
    const Team v{"V", "Deeper", QString("U"), {Position{"v1", "V1"}}};
    const Team orphan{"O", "Orphan", QString("gone"), {Position{"o1", "O1"}}};
    using Pairs = std::vector<std::pair<Team, Position>>;

    const auto link = make();
    link->setTeams({a, b, c});
    // Without an id, the positions of every team come out in team order, then position order. B
    // has none and adds no pair.
    EXPECT_EQ(link->positions(std::nullopt), (Pairs{{a, a.positions[0]}, {a, a.positions[1]}, {c, c.positions[0]}}));
    EXPECT_EQ(link->positions(QString("B")), Pairs{});
    EXPECT_EQ(link->positions(QString("a")), Pairs{});  // case matters

    link->setTeams({t, u, v, orphan});
    // A team id gives its own positions and those of its direct children. V lies under U, one
    // level further down, so v1 is left out.
    EXPECT_EQ(link->positions(QString("T")), (Pairs{{t, t.positions[0]}, {u, u.positions[0]}}));
    // No team has the id "gone"; the orphan is found through its parentId alone.
    EXPECT_EQ(link->positions(QString("gone")), (Pairs{{orphan, orphan.positions[0]}}));
}

TEST_F(QuorvelLinkState, UnlinkRule) {
    // Both fields count: the same removal sentence unlinks with true and doesn't with false, and
    // true beside an unrelated text doesn't unlink either.
    const struct {
        QuorvelError error;
        bool unlinks;
    } cases[] = {
        {{"This Talvane was removed from the organization.", true}, true},
        {{"This Talvane isn't set up in any organization.", true}, true},
        {{"Removed", true}, false},  // case matters
        {{"Something went wrong. Try again.", true}, false},
        {{"", true}, false},
        // Failures on this computer never unlink, whatever they say.
        {{quorvel_texts::notSetUp, false}, false},
        {{quorvel_texts::unreachable, false}, false},
        {{"This Talvane was removed from the organization.", false}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuorvelLink::isUnlinkError(c.error), c.unlinks) << c.error.message.toStdString();
}

}  // namespace
}  // namespace talvane
