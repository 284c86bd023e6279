#include <gtest/gtest.h>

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

}  // namespace
}  // namespace talvane
