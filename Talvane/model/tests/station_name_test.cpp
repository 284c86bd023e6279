/*
 * Checks the three rules a station name passes through: how the first name is chosen at start, how
 * spaces around a typed name are trimmed, and which names are refused. The rules treat bad
 * characters differently. The start-up choice drops control characters and carries on, trimming
 * leaves line breaks in place, and the soundness check rejects them.
 */
#include "model/station_name.hpp"

#include <gtest/gtest.h>


namespace talvane {
namespace {

// The stored name comes first, then the computer's, then "Talvane". An empty stored name is still
// a stored name, so it stays empty and doesn't fall through to the computer's; only an unset one
// does.
TEST(StationName, ChosenAtStartFromTheStoredNameTheComputerOrTheProduct) {
    struct Case {
        const char* what;
        std::optional<QString> stored;
        std::optional<QString> computer;
        QString expected;
    };
    const Case cases[] = {
        {"pretty hostname as it stands", std::nullopt, QString("Front Office"), "Front Office"},
        {"host name as it stands", std::nullopt, QString("booth-pc"), "booth-pc"},
        {"no model suffix is taken off", std::nullopt,
         QStringLiteral(u"Studio\u2019s Mac mini (2)"), QStringLiteral(u"Studio\u2019s Mac mini (2)")},
        {"stored wins", QString("Main Campus"), QString("host"), "Main Campus"},
        {"stored empty stays empty", QString(""), QString("host"), ""},
        {"nothing known", std::nullopt, std::nullopt, "Talvane"},
        // A hand-edited settings file: the server would be started with a name cut at the NUL.
        {"stored control characters go", QString("Main") + QChar(0) + "Hall\n", QString("host"),
         "MainHall"},
        {"so do a computer name's", std::nullopt, QString("booth\tpc\x1b"), "boothpc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(initialStationName(c.stored, c.computer), c.expected) << c.what;
}

// Only the ends are trimmed, so the double space in "A  B" survives. "Studio\n" keeps its break
// here and is then refused by the soundness check below, rather than being quietly repaired.
TEST(StationName, TrimsSpacesAndTabsButNotLineBreaks) {
    struct Case {
        QString given;
        QString expected;
    };
    const Case cases[] = {
        {"  Main Campus\t", "Main Campus"},
        {QStringLiteral(u"\u00A0\u2003Studio\u3000"), "Studio"},  // other space separators too
        {"Studio\n", "Studio\n"},
        {"\nStudio", "\nStudio"},
        {" \t ", ""},
        {"A  B", "A  B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trimStationName(c.given), c.expected) << c.given.toStdString();
}

// A leading hyphen is refused because the name could be read as an option, while the one inside
// "A-B" is harmless. Invisible characters are refused wherever they stand, yet ordinary
// right-to-left letters pass.
TEST(StationName, RefusesNamesTheServerCouldMisread) {
    struct Case {
        QString name;
        bool sound;
    };
    const Case cases[] = {
        {"Main Campus", true},
        {QStringLiteral(u"Café · Nord"), true},
        {"A-B", true},
        {"-", false},
        {"--config=/etc/passwd", false},
        {"Studio\n", false},
        {"Stu\rdio", false},
        {QString("Stu") + QChar(0) + "dio", false},
        {QStringLiteral(u"Stu\u0085dio"), false},                         // C1 control (next line)
        {QStringLiteral(u"Stu\u2028dio"), false},                         // line separator
        {QStringLiteral(u"Studio\u202E"), false},                         // right-to-left override
        {QStringLiteral(u"\u05E1\u05D8\u05D5\u05D3\u05D9\u05D5"), true},  // right-to-left letters
        {"", true},  // emptiness is rename's own rule
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSoundStationName(c.name), c.sound) << c.name.toStdString();
}

}  // namespace
}  // namespace talvane
