/*
 * Checks that names are stripped of control characters, line and paragraph separators and
 * bidirectional controls, while other text stays as typed. One table drives both functions, which
 * have to agree.
 */
#include "platform/typed_name.hpp"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(TypedName, ControlCharactersSeparatorsAndBidirectionalControlsAreTakenOutAndNothingElse) {
    struct Case {
        QString name;
        QString kept;
    };
    // No-break spaces, emoji, Hebrew letters and the zero-width joiner stay, though some are
    // invisible. The null character is added through QChar because inside a literal it would end
    // the string.
    const Case cases[] = {
        {"Main Campus", "Main Campus"},
        {QString("Main") + QChar(0) + "Hall", "MainHall"},
        {"Stu\ndio\r\t", "Studio"},
        {QStringLiteral(u"Sam\u007F\u0085\u009F"), "Sam"},  // DEL and C1 controls
        {QStringLiteral(u"Café\u00A0· Nord \U0001F3A4"),
         QStringLiteral(u"Café\u00A0· Nord \U0001F3A4")},
        {QStringLiteral(u"Stage\u2028left\u2029"), "Stageleft"},  // line and paragraph separators
        {QStringLiteral(u"Sam\u202Eelif.exe"), "Samelif.exe"},    // right-to-left override
        {QStringLiteral(u"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061CAli"),
         "Ali"},
        {QStringLiteral(u"\u05E9\u05DC\u05D5\u05DD \u200D"),
         QStringLiteral(u"\u05E9\u05DC\u05D5\u05DD \u200D")},
        {QString(QChar(0)), ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withoutControlCharacters(c.name), c.kept) << c.name.toStdString();
        // The test for such characters must be true exactly when stripping changes the name.
        EXPECT_EQ(holdsControlCharacters(c.name), c.kept != c.name) << c.name.toStdString();
    }
}

}  // namespace
}  // namespace talvane
