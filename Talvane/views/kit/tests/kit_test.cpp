/*
 * Compares the kit's colours, fonts, widgets and symbols with fixed tables of inputs and expected
 * results. Most tests are pure lookups: one row goes in and one value is compared, with the row's
 * input printed on failure where the table streams it. Colour checks run while an AppearanceGuard
 * is alive, because the palette's answers depend on the current appearance. The avatar test
 * replaces a loader shared by the whole PersonAvatar class, so it has to put an empty one back
 * before its local script object goes away.
 */
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>

#include "kit/chip.hpp"
#include "kit/level_meter.hpp"
#include "kit/palette.hpp"
#include "kit/person_avatar.hpp"
#include "kit/styled_button.hpp"
#include "kit/symbols.hpp"
#include "kit/typeface.hpp"
#include "platform/qt_wait.hpp"
#include "views_testing/appearance_guard.hpp"

namespace talvane {
namespace {

using testing::AppearanceGuard;

TEST(Palette, AdaptiveColoursTakeTheAppearancesValueAndDangerNeverChanges) {
    struct Case {
        // Held as a function rather than a finished QColor, so the colour is worked out inside the
        // loop, while a guard is in force. A stored colour would be fixed when the table is built.
        QColor (*colour)();
        QRgb light;
        QRgb dark;
    };
    const Case cases[] = {
        {Palette::background, 0xF4F1EA, 0x0E0E0C}, {Palette::surface, 0xFFFFFF, 0x1A1A17},
        {Palette::sunken, 0xE9E4D8, 0x050504},     {Palette::ink, 0x111110, 0xF4F1EA},
        {Palette::inkSecondary, 0x5A564D, 0xA8A397}, {Palette::inkTertiary, 0x857F73, 0x6B675D},
        {Palette::line, 0xD6D0C2, 0x2C2B27},       {Palette::accent, 0x1E5BD0, 0x2563EB},
        {Palette::accentText, 0x1E5BD0, 0x6EA4FF}, {Palette::accentSoft, 0xDCE7FB, 0x14254A},
        {Palette::redSoft, 0xFFE0EE, 0x3D1428},    {Palette::green, 0x1F7A3A, 0x4CD47A},
        {Palette::red, 0xC4221A, 0xFF6B5E},        {Palette::danger, 0xC4221A, 0xC4221A},
    };
    for (const Case& c : cases) {
        {
            // The inner block destroys the light guard before the dark one is built, so the two
            // never overlap.
            AppearanceGuard light(Appearance::Light);
            // QColor::rgb() puts an opaque alpha in the top byte, so 0xFFF4F1EA is masked to
            // 0xF4F1EA before it meets the table's value.
            EXPECT_EQ(c.colour().rgb() & 0xFFFFFF, c.light);
        }
        AppearanceGuard dark(Appearance::Dark);
        EXPECT_EQ(c.colour().rgb() & 0xFFFFFF, c.dark);
    }
}

TEST(Typeface, MissingFamiliesFallBackToTheSystemFontOfTheirDesign) {
    const QFont sans = Typeface::custom(Typeface::Design::Default, "No Such Family", 15, QFont::DemiBold);
    EXPECT_NE(sans.family(), "No Such Family");
    EXPECT_EQ(sans.pixelSize(), 15);
    EXPECT_EQ(sans.weight(), QFont::DemiBold);

    // These two checks hold whether or not the serif family is installed, because size and slant
    // are applied after the family is chosen.
    const QFont serif = Typeface::serif(20);
    EXPECT_TRUE(serif.italic());
    EXPECT_EQ(serif.pixelSize(), 20);

    // A family that differs only in letter case is not the installed one.
    // A family the font database names itself: a designed name the bundled files carry under a
    // longer one stands for that one, and a set's first element changes from run to run.
    ASSERT_FALSE(QFontDatabase::families().isEmpty());
    const QString installed = QFontDatabase::families().front();
    ASSERT_TRUE(Typeface::installedFamilies().contains(installed));
    // A name already in capitals is lowered instead, so the result differs from the original
    // whenever the name has letters with case. A name without such letters stays equal, and the
    // condition below skips it.
    const QString otherCase = installed.toUpper() == installed ? installed.toLower() : installed.toUpper();
    if (otherCase != installed && !Typeface::installedFamilies().contains(otherCase)) {
        EXPECT_FALSE(Typeface::installedFamilies().contains(otherCase));
        EXPECT_EQ(Typeface::custom(Typeface::Design::Default, installed, 12, QFont::Normal).family(), installed);
    }
}

TEST(LevelMeter, BarFillsInProportionAndTurnsRedAbove95Percent) {
    // The limit is strict: 0.95 is not red while 0.951 is. Levels above 1 are cut to a full red
    // bar, as 1.4 gives 1.0, and negative or NaN levels give an empty bar that is not red.
    const struct {
        float level;
        LevelMeterBar bar;
    } cases[] = {
        {0.0f, {0, false}},    {0.5f, {0.5, false}}, {0.95f, {0.95f, false}},
        {0.951f, {0.951f, true}}, {1.4f, {1.0, true}}, {-1.0f, {0, false}},
        {std::numeric_limits<float>::quiet_NaN(), {0, false}},
    };
    for (const auto& c : cases) {
        const LevelMeterBar bar = levelMeterBar(c.level);
        // A NaN fraction would fail here too, since its difference from the expected number is not
        // within any tolerance.
        EXPECT_NEAR(bar.fraction, c.bar.fraction, 1e-6) << c.level;
        EXPECT_EQ(bar.red, c.bar.red) << c.level;
    }
}

TEST(PersonAvatar, ColourIsReadFromHexWithHashesAtEitherEnd) {
    // An absent rgb means that no colour may be returned. Eight digits are accepted and the
    // leading pair is ignored, so FF1E5BD0 compares as 1E5BD0, while nine digits no longer fit in
    // 32 bits and are refused. A space or a non-hex letter refuses the whole text.
    const struct {
        std::optional<QString> text;
        std::optional<QRgb> rgb;
    } cases[] = {
        {"#1E5BD0", 0x1E5BD0}, {"1e5bd0", 0x1E5BD0}, {"##1E5BD0##", 0x1E5BD0},
        {"FF1E5BD0", 0x1E5BD0}, {"", std::nullopt},   {"###", std::nullopt},
        {"#12G456", std::nullopt}, {"#1E5B D0", std::nullopt}, {"1FFFFFFFF", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto colour = avatarColor(c.text);
        // Asserting that both sides agree on having a value is what allows c.rgb to be
        // dereferenced below.
        ASSERT_EQ(colour.has_value(), c.rgb.has_value()) << c.text.value_or("(none)").toStdString();
        if (colour) {
            EXPECT_EQ(colour->rgb() & 0xFFFFFF, *c.rgb);
        }
    }
}

// Holds each load until the test answers it.
struct ScriptedPhotoLoader {
    // Both vectors grow together, so answers[i] belongs to the address in requested[i].
    std::vector<QString> requested;
    std::vector<std::function<void(const QImage&)>> answers;
    AvatarPhotoLoader loader() {
        // The function captures this object by pointer, so the object must outlive its use as the
        // installed loader. Nothing is answered here: the callback is only stored, and the test
        // decides when and in what order to call it.
        return [this](const QString& photo, QObject*, std::function<void(const QImage&)> done) {
            requested.push_back(photo);
            answers.push_back(std::move(done));
        };
    }
};

TEST(PersonAvatar, InitialsStayUntilAPhotoArrivesAndAnOldAddressesAnswerIsDropped) {
    ScriptedPhotoLoader loader;
    PersonAvatar::setPhotoLoader(loader.loader());

    // Neither a missing address nor an empty one may reach the loader, so the first request
    // recorded belongs to the avatar made after these two.
    PersonAvatar none("Ana Lima", std::nullopt, std::nullopt, 32);
    PersonAvatar empty("Ana Lima", QString(), std::nullopt, 32);
    EXPECT_TRUE(loader.requested.empty());

    PersonAvatar failing("Ana Lima", QString("https://example.invalid/a.png"), QString("#1E5BD0"), 32);
    ASSERT_EQ(loader.requested.size(), 1u);
    // A null image stands for a failed load, which leaves the initials showing.
    loader.answers[0](QImage());
    EXPECT_FALSE(failing.hasPhoto());
    EXPECT_EQ(failing.shownInitials(), "AL");

    PersonAvatar loaded("Bo", QString("https://example.invalid/b.png"), std::nullopt, 32);
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    loader.answers[1](picture);
    EXPECT_TRUE(loaded.hasPhoto());

    // A new address drops the answer still coming for the old one.
    PersonAvatar changing("Cy", QString("https://example.invalid/old.png"), std::nullopt, 32);
    // This makes a fourth request. Answer 2 belongs to the old address and answer 3, never called
    // here, to the new one, so a picture delivered through answer 2 must not appear.
    changing.set("Cy", QString("https://example.invalid/new.png"), std::nullopt);
    loader.answers[2](picture);
    EXPECT_FALSE(changing.hasPhoto());
    // The installed function points at the local loader, so it is replaced before that object is
    // destroyed.
    PersonAvatar::setPhotoLoader({});
}

TEST(Initials, FromTheFirstTwoWordsOrCharacters) {
    // With two or more words, the first character of the first two is used, so "Mary Ann Lee"
    // gives MA. With one word, the first two characters of the untrimmed name are used, which is
    // why " alex" keeps its space. A tab does not separate words, so "Sam\tLee" gives SA, while
    // runs of spaces count as one gap.
    const struct {
        QString name;
        QString initials;
    } cases[] = {
        {"Main Campus", "MC"},
        {"Mary Ann Lee", "MA"},
        {"alex", "AL"},
        {"a", "A"},
        {"", ""},
        {" alex", " A"},
        {"Sam\tLee", "SA"},
        {"  jo   ko  ", "JK"},
        {"émile zola", "ÉZ"},
        {"straße", "ST"},
        {"ß x", "SSX"},  // Unicode uppercasing of ß
        {"Straße", "ST"},
        {"e\u0301mile", "E\u0301M"},  // one user-perceived character: e with a combining accent
        {"👩‍🚀 Kim", "👩‍🚀K"},
    };
    for (const auto& c : cases) EXPECT_EQ(initials(c.name), c.initials) << c.name.toStdString();
}

TEST(StyledButton, StylesDifferOnlyInTheirTable) {
    AppearanceGuard light(Appearance::Light);
    EXPECT_EQ(PrimaryButtonStyle(44).fill(false), Palette::accent());
    // QColor keeps alpha as an integer, so 0.85 does not come back exactly and needs a tolerance.
    EXPECT_NEAR(PrimaryButtonStyle(44).fill(true).alphaF(), 0.85, 0.001);
    EXPECT_EQ(DangerButtonStyle(36).fill(false), Palette::danger());
    EXPECT_EQ(SecondaryButtonStyle(36).fill(true), Palette::sunken());
    EXPECT_EQ(SecondaryButtonStyle(36).border(), Palette::inkTertiary());
    EXPECT_FALSE(PrimaryButtonStyle(36).border());
    EXPECT_EQ(PrimaryButtonStyle(36).labelFont().pixelSize(), 15);
    EXPECT_EQ(SecondaryButtonStyle(36).labelFont().pixelSize(), 14);
    EXPECT_TRUE(PrimaryButtonStyle(36).fillsWidth());
    EXPECT_FALSE(DangerButtonStyle(36).fillsWidth());

    StyledButton button("Answer", SecondaryButtonStyle(32));
    // Only lower bounds are checked, because the measured text depends on the fonts of the
    // machine.
    EXPECT_GE(button.sizeHint().height(), 32);
    EXPECT_GT(button.sizeHint().width(), 28);
}

TEST(Chip, ShowsItsTextUpperCasedAt24PointsHigh) {
    Chip chip("Live", Palette::danger(), Qt::white, false);
    EXPECT_EQ(chip.shownText(), "LIVE");
    EXPECT_EQ(chip.sizeHint().height(), 24);
    // Measured instead of written as a number, since the text's width varies with the font; only
    // the 12 added by the dot is fixed.
    const int withoutDot = chip.sizeHint().width();
    chip.set("Live", Palette::danger(), Qt::white, true);
    EXPECT_EQ(chip.sizeHint().width(), withoutDot + 12);
}

TEST(Symbols, EveryNamedSymbolHasADrawingThatPaintsInItsColour) {
    for (const char* name : {"headset", "phone.fill", "phone.down", "phone.down.fill", "phone.arrow.up.right",
                             "phone.connection", "phone.connection.fill", "bell.fill", "ear.fill",
                             "megaphone.fill", "person.3", "person.3.fill", "exclamationmark.triangle.fill",
                             "gearshape.fill", "slider.vertical.3", "text.bubble", "trash", "plus", "ellipsis",
                             "arrow.down.circle.fill", "rectangle.stack.badge.plus", "checkmark"}) {
        ASSERT_TRUE(hasSymbol(name)) << name;
        const QImage image = symbolPixmap(name, QColor(0x1E5BD0), 24).toImage();
        // One fully opaque pixel of the exact colour is enough, and both loops stop at it.
        // Smoothed edges are partly transparent, so they do not count.
        bool painted = false;
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) == 255 && (image.pixel(x, y) & 0xFFFFFF) == 0x1E5BD0;
        EXPECT_TRUE(painted) << name;
    }
    EXPECT_FALSE(hasSymbol("no.such.symbol"));
    // An unknown name gives a null icon rather than a failure, so callers can test for it.
    EXPECT_TRUE(symbolIcon("no.such.symbol", Qt::black).isNull());
}

}  // namespace
}  // namespace talvane
