#include "platform/typed_name.hpp"

#include <gtest/gtest.h>

namespace talvane {
namespace {

TEST(TypedName, ControlCharactersAreTakenOutAndNothingElse) {
    struct Case {
        QString name;
        QString kept;
    };
    const Case cases[] = {
        {"Main Campus", "Main Campus"},
        {QString("Main") + QChar(0) + "Hall", "MainHall"},
        {"Stu\ndio\r\t", "Studio"},
        {QStringLiteral(u"Sam\u007F\u0085\u009F"), "Sam"},  // DEL and C1 controls
        {QStringLiteral(u"Café\u00A0· Nord \U0001F3A4"), QStringLiteral(u"Café\u00A0· Nord \U0001F3A4")},
        {QString(QChar(0)), ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withoutControlCharacters(c.name), c.kept) << c.name.toStdString();
}

}  // namespace
}  // namespace talvane
