#include <gtest/gtest.h>

#include <functional>

#include "platform/qt_print.hpp"
#include "show/show_rules.hpp"
#include "show/show_records.hpp"
#include "show/show_template.hpp"

namespace talvane {
namespace {

using testing::party;
using testing::role;

ShowConfig setupOf(QList<ShowConfig::Party> parties, QList<ShowConfig::Role> roles = {}) {
    ShowConfig setup;
    setup.parties = std::move(parties);
    setup.roles = std::move(roles);
    return setup;
}

ShowConfig numberedParties(int count) {
    ShowConfig setup;
    for (int i = 0; i < count; ++i) setup.parties.append(party(QStringLiteral("p%1").arg(i)));
    return setup;
}

// The most parties whose show file fits `bytes`.
int partiesFitting(qsizetype bytes) {
    int fits = 0, tooMany = 1;
    while (numberedParties(tooMany).encodeIndented().size() <= bytes) fits = tooMany, tooMany *= 2;
    while (tooMany - fits > 1) {
        const int middle = (fits + tooMany) / 2;
        (numberedParties(middle).encodeIndented().size() <= bytes ? fits : tooMany) = middle;
    }
    return fits;
}

TEST(ShowRules, FirstBrokenRuleOfEachKind) {
    const struct {
        const char* why;
        ShowConfig setup;
        std::optional<QString> text;
    } cases[] = {
        {"every template", ShowTemplate::builtIn().at(2).config, std::nullopt},
        {"empty setup", ShowConfig{}, std::nullopt},
        {"an empty party id", setupOf({party("a"), party("")}), "Party 2 has no id."},
        {"a party id twice", setupOf({party("a"), party("b"), party("a")}),
         "Two parties have the id \u201Ca\u201D."},
        {"ids differing in case are two ids", setupOf({party("a"), party("A")}), std::nullopt},
        {"an empty role name", setupOf({party("a")}, {role("Crew"), role("")}),
         "Role 2 has no name."},
        {"role names differing only in case", setupOf({}, {role("Crew"), role("crew")}),
         "Two roles are named \u201CCrew\u201D and \u201Ccrew\u201D: role names must differ "
         "in more than letter case."},
        {"the same role name twice", setupOf({}, {role("Crew"), role("Crew")}),
         "Two roles are named \u201CCrew\u201D."},
        // The media server folds ASCII letters only.
        {"non-ASCII letters in other case", setupOf({}, {role("\u00C9quipe"), role("\u00E9quipe")}),
         std::nullopt},
        {"party ids come first", setupOf({party(""), party("")}, {role("A"), role("a")}),
         "Party 1 has no id."},
        // The role lookup trims the name it is given of every Unicode white space.
        {"role names differing in a no-break space",
         setupOf({}, {role("Crew"), role("Crew\u00A0")}),
         "The role name \u201CCrew\u00A0\u201D begins or ends with a space."},
        {"a role name beginning with a tab", setupOf({}, {role("\tCrew")}),
         "The role name \u201C\tCrew\u201D begins or ends with a space."},
        {"a role name of an ideographic space", setupOf({}, {role("\u3000")}),
         "The role name \u201C\u3000\u201D begins or ends with a space."},
        {"white space inside a role name", setupOf({}, {role("Camera\u00A02"), role("Camera 2")}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto broken = firstBrokenShowRule(c.setup);
        EXPECT_EQ(broken ? std::optional(broken->text) : std::nullopt, c.text) << c.why;
    }
}

TEST(ShowRules, TheShowFileMayBeOneMebibyteAndNoMore) {
    EXPECT_FALSE(showFileSizeRule(kLargestShowBytes));
    EXPECT_EQ(showFileSizeRule(kLargestShowBytes + 1)->text,
              "The setup is larger than the media server takes (1 MiB).");

    const int most = partiesFitting(kLargestShowBytes);
    EXPECT_FALSE(firstBrokenShowRule(numberedParties(most)));
    const ShowConfig large = numberedParties(most + 1);
    EXPECT_EQ(firstBrokenShowRule(large), showFileSizeRule(kLargestShowBytes + 1));
    // The size is left out of the checks made while typing.
    EXPECT_FALSE(firstBrokenNamingRule(large));
}

TEST(ShowRules, ATypedRoleNameMustDifferFromTheOthersInMoreThanCase) {
    const QList<ShowConfig::Role> roles = {role("Director"), role("Camera"), role("Audio")};
    EXPECT_EQ(roleNameRule(roles, 1, "director")->text,
              "Another role is named \u201CDirector\u201D: role names must differ in more than "
              "letter case.");
    EXPECT_FALSE(roleNameRule(roles, 1, "CAMERA"));  // its own name, in another case
    EXPECT_FALSE(roleNameRule(roles, 1, "Camera 2"));
    EXPECT_TRUE(roleNameRule(roles, 3, "AUDIO"));  // a role not yet in the list
    // What the role lookup would take for another role's name, white space and all.
    EXPECT_TRUE(roleNameRule(roles, 1, "\u00A0director\u2028"));
    EXPECT_TRUE(roleNameRule(roles, 1, "Audio\u3000"));
    EXPECT_FALSE(roleNameRule(roles, 1, "\u00C9quipe"));
}

// The role lookup's comparison, as the media server and every phone make it, and the editor's trim.
TEST(ShowRules, RoleNamesCompareAsTheRoleLookupComparesThem) {
    const struct {
        QString name;
        QString wanted;
        bool matches;
    } cases[] = {
        {"Crew", "crew", true},
        {"Crew", "\u00A0Crew\u3000", true},
        {"Crew", "\u2029Crew\n", true},
        {"Crew\u00A0", "Crew\u00A0", false},  // a show's own name is not trimmed
        {"\u00C9quipe", "\u00E9quipe", false},
        {"Crew", "Crew\u200B", false},  // a zero width space is no white space
    };
    for (const auto& c : cases)
        EXPECT_EQ(roleNameMatches(c.name, c.wanted), c.matches) << c.wanted.toStdString();
    EXPECT_EQ(trimRoleName(" \t\u00A0Camera\u00A02\u3000\u2028"), "Camera\u00A02");
    EXPECT_EQ(trimRoleName("\u00A0 "), "");
    EXPECT_EQ(trimRoleName("Crew"), "Crew");
}

// Names an earlier editor saved with white space at an end: trimmed in place, every other field
// and every other role as it was; the trimmed setup is then checked by the rules like any other.
TEST(ShowRules, RoleNamesAreTrimmedInPlaceAndStillKeepTheRules) {
    ShowConfig::Role crew = role("Crew ");
    crew.listen = {"a"};
    crew.talk = QStringList{};
    crew.manages = false;
    const ShowConfig saved =
        setupOf({party("a")}, {role("Director"), crew, role("\u00A0Stage\u2028")});
    const std::optional<ShowConfig> trimmed = withRoleNamesTrimmed(saved);
    ASSERT_TRUE(trimmed);
    ShowConfig expected = saved;
    expected.roles[1].name = "Crew";
    expected.roles[2].name = "Stage";
    EXPECT_EQ(*trimmed, expected);
    EXPECT_FALSE(firstBrokenShowRule(*trimmed));

    const struct {
        const char* why;
        ShowConfig setup;
        std::optional<QString> rule;  // of the trimmed setup
    } cases[] = {
        {"a no-break-space twin", setupOf({}, {role("Crew"), role("Crew\u00A0")}),
         "Two roles are named \u201CCrew\u201D."},
        {"twins in letter case", setupOf({}, {role("\u3000crew"), role("Crew")}),
         "Two roles are named \u201Ccrew\u201D and \u201CCrew\u201D: role names must differ "
         "in more than letter case."},
        {"a name of white space only", setupOf({}, {role("Crew"), role("\t\u00A0")}),
         "Role 2 has no name."},
    };
    for (const auto& c : cases) {
        const std::optional<ShowConfig> t = withRoleNamesTrimmed(c.setup);
        ASSERT_TRUE(t) << c.why;
        const auto broken = firstBrokenShowRule(*t);
        EXPECT_EQ(broken ? std::optional(broken->text) : std::nullopt, c.rule) << c.why;
    }

    // Nothing to trim: inner white space and a zero width space are part of the name.
    EXPECT_FALSE(withRoleNamesTrimmed(setupOf({}, {role("Camera\u00A02"), role("Crew\u200B")})));
    EXPECT_FALSE(withRoleNamesTrimmed(ShowTemplate::builtIn().at(3).config));
}

TEST(ShowRules, TheServersPartiesAreComparedInOrderWithTheirTextsCutShort) {
    ShowConfig setup = setupOf({party("a"), party("b")});
    auto reported = [](const ShowConfig& s) {
        std::vector<TalvaneStatus::Party> out;
        for (const auto& p : s.parties) out.push_back({p.id, p.name, p.color, p.program});
        return out;
    };
    EXPECT_TRUE(serverRunsParties(setup, reported(setup)));

    auto differs = [&](auto change) {
        auto running = reported(setup);
        change(running);
        return !serverRunsParties(setup, running);
    };
    EXPECT_TRUE(differs([](auto& r) { std::swap(r[0], r[1]); }));
    EXPECT_TRUE(differs([](auto& r) { r.pop_back(); }));
    EXPECT_TRUE(differs([](auto& r) { r[1].name = "Other"; }));
    EXPECT_TRUE(differs([](auto& r) { r[1].color = "red"; }));
    EXPECT_TRUE(differs([](auto& r) { r[1].program = true; }));
    EXPECT_TRUE(differs([](auto& r) { r[0].id = "A"; }));
    EXPECT_FALSE(serverRunsParties(setup, {}));

    // A name longer than the status carries is reported cut short; it is still the same party.
    setup.parties[0].name = QString(kLongestStatusText + 50, u'x');
    auto running = reported(setup);
    running[0].name.truncate(kLongestStatusText);
    EXPECT_TRUE(serverRunsParties(setup, running));
    running[0].name[3] = u'y';
    EXPECT_FALSE(serverRunsParties(setup, running));
}

// A show that another program put with the same parties but other roles is another show too;
// a server that reports no roles is judged by its parties alone.
TEST(ShowRules, TheServersRolesAreComparedWhenItReportsThem) {
    const ShowConfig setup =
        setupOf({party("a"), party("b")},
                {role("Director", {"a", "b"}), role("Crew", {"a"}, QStringList{})});
    auto status = [&setup] {
        TalvaneStatus s;
        for (const auto& p : setup.parties) s.parties.push_back({p.id, p.name, p.color, p.program});
        s.roles.emplace();
        for (const auto& r : setup.roles)
            s.roles->push_back({r.name, r.listen, r.talk, r.groups, r.positions, r.manages});
        return s;
    };
    EXPECT_EQ(otherShowNote(setup, false, status()), std::nullopt);

    const std::vector<std::function<void(TalvaneStatus&)>> changes = {
        [](TalvaneStatus& s) { std::swap((*s.roles)[0], (*s.roles)[1]); },
        [](TalvaneStatus& s) { s.roles->pop_back(); },
        [](TalvaneStatus& s) { (*s.roles)[1].name = "Camera"; },
        [](TalvaneStatus& s) { (*s.roles)[1].listen = {"b"}; },
        [](TalvaneStatus& s) { (*s.roles)[1].talk.reset(); },  // any party, not none
        [](TalvaneStatus& s) { (*s.roles)[0].talk = QStringList{}; },
        [](TalvaneStatus& s) { (*s.roles)[0].groups = QStringList{"Stage"}; },
        [](TalvaneStatus& s) { (*s.roles)[0].positions = {"p1"}; },
        [](TalvaneStatus& s) { (*s.roles)[0].manages = false; },
        [](TalvaneStatus& s) { s.roles->clear(); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        TalvaneStatus running = status();
        changes[i](running);
        EXPECT_EQ(otherShowNote(setup, false, running), otherShowRunningText()) << "change " << i;
        EXPECT_EQ(otherShowNote(setup, true, running), std::nullopt) << "while applying";
    }

    TalvaneStatus withoutRoles = status();
    withoutRoles.roles.reset();
    EXPECT_EQ(otherShowNote(setup, false, withoutRoles), std::nullopt);

    // A name longer than the status carries is reported cut short; it is still the same role.
    ShowConfig longName = setup;
    longName.roles[0].name = QString(kLongestStatusText + 50, u'x');
    TalvaneStatus running = status();
    (*running.roles)[0].name = longName.roles[0].name.left(kLongestStatusText);
    EXPECT_TRUE(serverRunsRoles(longName, *running.roles));
}

}  // namespace
}  // namespace talvane
