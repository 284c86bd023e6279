/*
 * Checks the built-in show templates and the party colours they draw on. Every template is turned
 * into JSON, compared with a stored file named after its id, and decoded again to prove that
 * nothing is lost. Further tests hold the list's order, the roles' references to party ids, and
 * what merging one template into another does to clashing ids. The colour test pins raw values,
 * order and RGB values, since saved shows refer to colours by raw value. All tests read the one
 * shared list and change copies of it.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/qt_print.hpp"
#include "show/show_template.hpp"

namespace talvane {
namespace {

// The four keys here must match those in the golden files, as whole documents are compared.
QJsonObject templateJson(const ShowTemplate& t) {
    return QJsonObject{
        {"id", t.id}, {"name", t.name}, {"detail", t.detail}, {"config", t.config.toJson()}};
}

// Returns a reference into the shared built-in list, so it stays valid after the call. An unknown
// id throws, which fails the test at once.
const ShowTemplate& byId(const QString& id) {
    for (const ShowTemplate& t : ShowTemplate::builtIn())
        if (t.id == id) return t;
    throw std::runtime_error("no template " + id.toStdString());
}

// Each template against its reviewed JSON in tests/golden. A mismatch leaves the actual JSON in
// the build folder, to compare by eye.
TEST(ShowTemplate, EachMatchesItsGoldenJson) {
    for (const ShowTemplate& t : ShowTemplate::builtIn()) {
        QFile golden(QStringLiteral(TALVANE_SHOW_GOLDEN_DIR "/%1.json").arg(t.id));
        // A golden file that cannot be opened becomes an empty document, so a missing file fails
        // the comparison instead of passing unnoticed.
        const QJsonDocument expected = golden.open(QIODevice::ReadOnly)
                                           ? QJsonDocument::fromJson(golden.readAll())
                                           : QJsonDocument();
        const QJsonDocument actual(templateJson(t));
        if (actual != expected) {
            // The path is relative to the working directory, and the folder must exist before the
            // file can be opened for writing.
            QDir().mkpath("golden-actual");
            QFile out(QStringLiteral("golden-actual/%1.json").arg(t.id));
            if (out.open(QIODevice::WriteOnly)) out.write(actual.toJson(QJsonDocument::Indented));
        }
        EXPECT_EQ(actual, expected) << t.id.toStdString() << " differs; see golden-actual/";
        // The template reads back from its own JSON unchanged.
        EXPECT_EQ(ShowConfig::decode(QJsonDocument(t.config.toJson()).toJson()), t.config);
    }
}

TEST(ShowTemplate, FourInOrderAndTheSameListEveryTime) {
    const QList<ShowTemplate>& templates = ShowTemplate::builtIn();
    ASSERT_EQ(templates.size(), 4);
    EXPECT_EQ(templates[0].id, "broadcast");
    EXPECT_EQ(templates[1].id, "security");
    EXPECT_EQ(templates[2].id, "campus");
    EXPECT_EQ(templates[3].id, "worship");
    // Comparing addresses shows that the list is not rebuilt on each call, which byId relies on
    // when it hands out a reference.
    EXPECT_EQ(&ShowTemplate::builtIn(), &templates);
}

TEST(ShowTemplate, OnlyTheBroadcastDirectorManages) {
    QStringList managing;
    for (const ShowTemplate& t : ShowTemplate::builtIn())
        for (const ShowConfig::Role& r : t.config.roles)
            if (r.managesCrew()) managing << t.id + "/" + r.name;
    EXPECT_EQ(managing, QStringList{"broadcast/Director"});
}

TEST(ShowTemplate, EveryRoleListsPartiesOfItsTemplateById) {
    for (const ShowTemplate& t : ShowTemplate::builtIn()) {
        QStringList ids;
        for (const ShowConfig::Party& p : t.config.parties) ids << p.id;
        for (const ShowConfig::Role& r : t.config.roles) {
            for (const QString& id : r.listen) EXPECT_TRUE(ids.contains(id)) << id.toStdString();
            // An absent talk list means any party and names no ids, so it is treated as empty
            // here.
            for (const QString& id : r.talk.value_or(QStringList{}))
                EXPECT_TRUE(ids.contains(id)) << id.toStdString();
        }
    }
    EXPECT_EQ(byId("security").config.roles[4].listen, (QStringList{"first-aid", "security"}));
}

TEST(ShowTemplate, MergingIntoBroadcast) {
    ShowConfig withCampus = byId("broadcast").config;
    withCampus.merge(byId("campus").config);
    EXPECT_EQ(withCampus.parties.size(), 5 + 6);
    EXPECT_EQ(withCampus.roles.size(), 6 + 7);
    // Merged parties follow the existing five, so index 5 is the first one from campus.
    EXPECT_EQ(withCampus.parties[5].id, "management");

    ShowConfig withWorship = byId("broadcast").config;
    withWorship.merge(byId("worship").config);
    // The merged party's id is taken in broadcast, so it gets the suffix 2 while its visible name
    // stays the same.
    EXPECT_EQ(withWorship.parties.last().id, "production-2");
    EXPECT_EQ(withWorship.parties.last().name, "Production");
    QStringList worshipRoles;
    for (qsizetype i = 6; i < withWorship.roles.size(); ++i)
        worshipRoles << withWorship.roles[i].name;
    EXPECT_EQ(worshipRoles, (QStringList{"Music Director", "Band", "Vocals", "FOH", "Stage"}));
    // The merged roles' lists must follow the renamed id; with the old one they would hear
    // broadcast's production party instead of their own.
    EXPECT_EQ(withWorship.roles[6].listen,
              (QStringList{"band", "vocals", "foh", "stage", "production-2"}));
    EXPECT_EQ(withWorship.roles[10].listen, (QStringList{"stage", "production-2"}));
}

TEST(PartyColor, RawValuesColoursAndLookup) {
    const struct {
        PartyColor color;
        const char* raw;
        QRgb rgb;
    } table[] = {
        {PartyColor::blue, "blue", 0x1E5BD0},     {PartyColor::pink, "pink", 0xF0468E},
        {PartyColor::orange, "orange", 0xE8772E}, {PartyColor::teal, "teal", 0x1A9E9A},
        {PartyColor::purple, "purple", 0x7C4DDB}, {PartyColor::green, "green", 0x1F7A3A},
        {PartyColor::red, "red", 0xC4221A},       {PartyColor::yellow, "yellow", 0xD9A400},
        {PartyColor::indigo, "indigo", 0x4B55C7}, {PartyColor::gray, "gray", 0x857F73},
    };
    // Stops the test before the loop indexes both lists by the same position.
    ASSERT_EQ(PartyColor::allCases().size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const PartyColor c = PartyColor::allCases()[i];
        // The order matters beyond display: a new party takes the first free colour, so with blue
        // in use it gets pink.
        EXPECT_EQ(c, table[i].color);
        EXPECT_EQ(c.rawValue(), table[i].raw);
        EXPECT_EQ(c.id(), table[i].raw);
        // The table's values carry no alpha, so full opacity is added before comparing: 0x1E5BD0
        // becomes 0xFF1E5BD0.
        EXPECT_EQ(c.color().rgba(),
                  qRgba(qRed(table[i].rgb), qGreen(table[i].rgb), qBlue(table[i].rgb), 255));
        EXPECT_EQ(c.color().spec(), QColor::Rgb);
        EXPECT_EQ(PartyColor::fromRawValue(table[i].raw), table[i].color);
    }
    // Lookup is exact: another spelling, a capital, a leading space, empty text and a hex value
    // all find nothing.
    for (const char* other : {"grey", "Blue", " blue", "", "#1E5BD0"})
        EXPECT_FALSE(PartyColor::fromRawValue(other)) << other;
}

}  // namespace
}  // namespace talvane
