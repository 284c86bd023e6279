// The kit's means of looking finished at any size and in both appearances: wrapped and shortened
// texts, the wrapping row, the slim scroll area, colours that follow a light/dark switch, and the
// joining of a face's font files.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainterPath>
#include <QRawFont>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include "kit/brand_card.hpp"
#include "kit/chip.hpp"
#include "kit/elided_label.hpp"
#include "kit/font_merge.hpp"
#include "kit/kit_look.hpp"
#include "kit/scroll_area.hpp"
#include "kit/side_by_side.hpp"
#include "kit/styled_button.hpp"
#include "kit/text_parts.hpp"
#include "kit/typeface.hpp"
#include "kit/wrap_row.hpp"
#include "views_testing/appearance_guard.hpp"
#include "views_testing/test_waits.hpp"

namespace talvane {
namespace {

using testing::AppearanceGuard;
using testing::waitForWindowsAtRest;

// The expected break is derived from the font's own measurements, so the test does not depend on
// which typeface the machine supplies.
TEST(WrappedLines, WrapAtWordsUpToTheLimitAndShortenOnlyTheLast) {
    const QFont font = Typeface::sans(14, QFont::Normal);
    const QFontMetricsF metrics(font);
    const QString sentence = QStringLiteral("Audio output start failed because the sound server refused the connection");
    // The limit is the width of the first four words plus 2 pixels of slack, so that rounding
    // cannot push the fourth word onto the next line.
    const qreal width = metrics.horizontalAdvance(QStringLiteral("Audio output start failed")) + 2;

    EXPECT_TRUE(wrappedLines(QString(), font, width, 2).isEmpty());
    EXPECT_EQ(wrappedLines(QStringLiteral("Copy"), font, width, 2), QStringList{"Copy"});

    const QStringList two = wrappedLines(sentence, font, width, 2);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0], "Audio output start failed");
    EXPECT_TRUE(two[1].endsWith(QChar(0x2026))) << qPrintable(two[1]);
    // The ellipsis counts towards the width too: a shortened line must fit with it included.
    for (const QString& line : two) EXPECT_LE(metrics.horizontalAdvance(line), width);

    // A state text is never shortened: past the limit the rest stays whole on the last line.
    const QStringList state = wrappedLines(QStringLiteral("Speak to talk"), font,
                                           metrics.horizontalAdvance(QStringLiteral("Speak to")) + 2, 2, false);
    EXPECT_EQ(state, (QStringList{"Speak to", "talk"}));

    // One line: the plain shortened text.
    EXPECT_EQ(wrappedLines(sentence, font, width, 1).size(), 1);
}

TEST(ElidedLabel, ALineLimitAsksForTheLinesItsTextTakes) {
    ElidedLabel label;
    label.setFont(Typeface::sans(13, QFont::DemiBold));
    label.setFullText(QStringLiteral("Audio output start failed (Connection refused by the sound server)"));
    const int line = QFontMetrics(label.font()).lineSpacing();
    // Without a line limit the label's height does not depend on its width; setting a limit of 2
    // is what makes layouts ask for heightForWidth().
    EXPECT_FALSE(label.hasHeightForWidth());
    label.setMaximumLines(2);
    EXPECT_TRUE(label.hasHeightForWidth());
    EXPECT_EQ(label.heightForWidth(2000), line);
    // At 160 pixels the text needs at least two lines, and the limit holds the answer at two.
    EXPECT_EQ(label.heightForWidth(160), 2 * line);
    // A minimum width of zero lets a layout shrink the label below its text, which is then
    // shortened.
    EXPECT_EQ(label.minimumSizeHint().width(), 0);
}

// The leading button is 36 high and the trailing ones 44, so the heights tell one shared line (44)
// from two lines (36 + 8 + 44 = 88).
TEST(WrapRow, TrailingItemsStandAtTheEdgeOrOnALineOfTheirOwn) {
    QWidget host;
    auto* row = new WrapRow(12, 8, &host);
    auto* lead = new StyledButton(QStringLiteral("Cue"), SecondaryButtonStyle(36));
    auto* first = new StyledButton(QStringLiteral("Stand by"), SecondaryButtonStyle(44));
    auto* last = new StyledButton(QStringLiteral("Clear"), SecondaryButtonStyle(44));
    row->addLeading(lead);
    row->addTrailing(first);
    row->addTrailing(last);
    // The width at which everything just fits on one line; the two halves of the test lie on
    // either side of it.
    const int oneLine = row->sizeHint().width();

    host.resize(oneLine + 100, 100);
    row->setGeometry(QRect(0, 0, oneLine + 100, 100));
    EXPECT_EQ(row->heightForWidth(oneLine + 100), 44);
    EXPECT_EQ(last->geometry().right(), oneLine + 100 - 1) << "pushed to the trailing edge";
    EXPECT_EQ(lead->geometry().left(), 0);

    // One pixel less than needed is enough to wrap, and both trailing buttons then move down
    // together.
    row->setGeometry(QRect(0, 0, oneLine - 1, 200));
    EXPECT_EQ(row->heightForWidth(oneLine - 1), 36 + 8 + 44);
    EXPECT_EQ(first->geometry().left(), 0) << "the buttons start a line of their own";
    EXPECT_EQ(first->geometry().top(), 36 + 8);
    EXPECT_EQ(first->width(), first->sizeHint().width()) << "never squeezed";
}

// Columns are equal, so the widest minimum, 160, decides how many fit, although three of the four
// cards would do with 120.
TEST(SideBySide, CardsTakeEqualColumnsWhileEachKeepsItsLeastWidthThenWrap) {
    QWidget host;
    auto* row = new SideBySide(16, &host);
    std::vector<QWidget*> cards;
    for (int least : {160, 120, 120, 120}) {
        auto* card = new QWidget;
        card->setMinimumSize(least, 50);
        row->addWidget(card);
        cards.push_back(card);
    }
    struct Case {
        int width;
        int columns;
        int height;
    };
    // Four columns need 4 * 160 + 3 * 16 = 688. At 687 three would still fit, needing 512, yet two
    // are expected, so four cards do not break into three and one. Two rows are 50 + 16 + 50 = 116
    // high; below 336 the cards stack to 248.
    const Case cases[] = {
        {4 * 160 + 3 * 16, 4, 50},      // a quarter holds the widest card
        {4 * 160 + 3 * 16 - 1, 2, 116}, // one point short: two by two
        {2 * 160 + 16 - 1, 1, 4 * 50 + 3 * 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(row->columnsAt(c.width), c.columns) << c.width;
        EXPECT_EQ(row->heightForWidth(c.width), c.height) << c.width;
    }
    row->setGeometry(QRect(0, 0, 4 * 160 + 3 * 16 - 1, 116));
    // The second row starts below the first card and one gap: 50 + 16 = 66.
    EXPECT_EQ(cards[2]->geometry().topLeft(), QPoint(0, 66)) << "the third card starts the second row";
    EXPECT_EQ(cards[1]->width(), cards[0]->width()) << "equal columns";
}

// Guards the interplay of a height that depends on the width with a scroll area: the content must
// be measured at the width it really gets, not at the stacked height of a narrow one.
TEST(SideBySide, AScrollAreaWideEnoughForOneRowDoesNotScroll) {
    ScrollArea area;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new SideBySide(16);
    // Four cards of 150 with three gaps of 16 need 648, which fits the 800 the area gets first.
    for (int i = 0; i < 4; ++i) {
        auto* card = new QWidget;
        card->setMinimumSize(150, 100);
        row->addWidget(card);
    }
    column->addLayout(row);
    column->addStretch(1);
    area.setWidget(content);
    // One row of four is 100 high; stacked they would be 448, taller than the area.
    area.resize(800, 300);
    area.show();
    QApplication::processEvents();
    EXPECT_EQ(row->columnsAt(content->width()), 4);
    EXPECT_FALSE(area.overflows()) << "content " << content->height() << " high";
    area.resize(160, 300);
    // The resize takes effect on the layout through events, so they have to run before overflows()
    // is read.
    QApplication::processEvents();
    EXPECT_TRUE(area.overflows()) << "stacked, the cards scroll";
}

// The block's minimum height grows from 100 to 600 in an area 200 high, which takes the same
// content from fitting to overflowing while the width is watched.
TEST(ScrollArea, ItsSlimBarShowsOnlyWhenTheContentOverflowsAndTakesNoWidth) {
    ScrollArea area;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* block = new QWidget;
    block->setMinimumHeight(100);
    column->addWidget(block);
    area.setWidget(content);
    area.resize(300, 200);
    area.show();
    waitForWindowsAtRest();
    EXPECT_FALSE(area.overflows());
    EXPECT_FALSE(area.bar()->isVisible());
    EXPECT_EQ(content->width(), 300) << "the content keeps the area's whole width";

    block->setMinimumHeight(600);
    waitForWindowsAtRest();
    ASSERT_TRUE(area.overflows());
    EXPECT_TRUE(area.bar()->isVisible());
    EXPECT_EQ(content->width(), 300) << "still: the bar lies over the content's edge";
    // right() is the last column inside the bar: 300 - 1 would touch the area's edge, and the
    // further 2 leave a gap of two pixels.
    EXPECT_EQ(area.bar()->geometry().right(), 300 - 1 - 2);

    // A click below the handle pages down; dragging the handle to the bottom reaches the end.
    QScrollBar* driven = area.verticalScrollBar();
    const QRect handle = area.bar()->handleRect();
    // The point lies 10 pixels below the handle, on the groove. The value starts at 0, so one page
    // down equals pageStep().
    QTest::mouseClick(area.bar(), Qt::LeftButton, {}, QPoint(5, handle.bottom() + 10));
    EXPECT_EQ(driven->value(), driven->pageStep());
    // Back to the top, so that the drag has the whole range to cross; the handle's rectangle is
    // asked for again below because it moves with the value.
    driven->setValue(0);
    QTest::mousePress(area.bar(), Qt::LeftButton, {}, area.bar()->handleRect().center());
    // The pointer goes 50 pixels past the bar's end, so the drag also has to be held at the
    // maximum.
    QTest::mouseMove(area.bar(), QPoint(5, area.bar()->height() + 50));
    QTest::mouseRelease(area.bar(), Qt::LeftButton, {}, QPoint(5, area.bar()->height() + 50));
    EXPECT_EQ(driven->value(), driven->maximum());
}

TEST(KitColours, TextsAndDrawnPartsFollowALightDarkSwitch) {
    AppearanceGuard light(Appearance::Light);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // The colour is handed over as the function Palette::inkSecondary, not as its result, so it
    // can be asked again after a switch. The label called fixed below gets a plain QColor and has
    // nothing to ask.
    auto* label = plainLabel(QStringLiteral("Remote: ready"), QFont(), Palette::inkSecondary);
    column->addWidget(label);
    auto* chip = new Chip(QStringLiteral("Guest"), Palette::sunken, Palette::inkSecondary, false);
    column->addWidget(chip);
    auto* fixed = plainLabel(QStringLiteral("On air"), QFont(), QColor(Qt::white));
    column->addWidget(fixed);
    window.show();
    // The first show polishes the widgets; the changes that follow are meant to meet widgets that
    // have been through it.
    QApplication::processEvents();

    // Coloured and inset again after it was first shown, then moved: a style sheet polishing it
    // anew must bring back neither the old colour nor the old margins.
    window.setStyleSheet(QStringLiteral("QPushButton { color: red; }"));
    setTextColour(label, Palette::ink);
    setTextInset(label, {20, 20, 20, 20});
    // Moving the label under another parent makes Qt resolve its style and palette again, the
    // moment at which old values could come back.
    auto* other = new QWidget(&window);
    (new QVBoxLayout(other))->addWidget(label);
    column->addWidget(other);
    QApplication::processEvents();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), Palette::ink());
    EXPECT_EQ(label->contentsMargins(), QMargins(20, 20, 20, 20));

    Palette::setAppearanceOverride(Appearance::Dark);
    // The new appearance may reach the widgets through events, so these run before the colours are
    // read.
    QApplication::processEvents();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor::fromRgb(0xF4F1EA));
    EXPECT_EQ(fixed->palette().color(QPalette::WindowText), QColor(Qt::white)) << "a fixed colour stays";
    const QImage chipPicture = chip->grab().toImage();
    // The sample is taken in the middle of the chip but just 2 pixels from the top, where it meets
    // the fill and not the letters.
    EXPECT_EQ(QColor(chipPicture.pixel(chip->width() / 2, 2)), QColor::fromRgb(0x050504)) << "the chip's fill";
}

TEST(KitLook, CardsStandTheLayoutsSpacingApartWithTheirShadowOutside) {
    // QWidget::setStyle() does not take ownership, so the test keeps the style and deletes it
    // itself.
    QStyle* kitStyle = new KitStyle;
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* first = new BrandCard(20);
    auto* second = new BrandCard(20);
    for (BrandCard* card : {first, second}) {
        card->setStyle(kitStyle);
        card->content()->addWidget(new QLabel(QStringLiteral("Network")));
        column->addWidget(card);
    }
    column->addStretch();
    host.resize(300, 400);
    host.show();
    QApplication::processEvents();
    // The first card's drawn edge is shadowRoom above its widget's bottom.
    EXPECT_EQ(second->geometry().top() - (first->geometry().bottom() + 1 - BrandCard::shadowRoom), 16);
    host.hide();
    // The cards outlive the style, being destroyed with host, so they must let go of it before it
    // is deleted.
    for (BrandCard* card : {first, second}) card->setStyle(nullptr);
    delete kitStyle;
}

// A system TrueType font cut into a basic-latin part and a latin-extended part, the way a web
// typeface ships, then joined again.
TEST(FontMerge, TheJoinedFontDrawsEveryLetterOfBothPartsWithItsOwnGlyph) {
    const QString file = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    // The test needs real outlines from an installed font and is skipped where that file is
    // absent.
    if (!QFile::exists(file)) GTEST_SKIP() << "no DejaVu Sans on this machine";
    const QRawFont whole(file, 40);
    ASSERT_TRUE(whole.isValid());
    FontTables tables;
    for (const char* tag : {"head", "hhea", "maxp", "OS/2", "hmtx", "cmap", "loca", "glyf", "post", "name"})
        tables[QByteArray(tag)] = whole.fontTable(tag);
    const auto characters = characterMap(tables["cmap"]);
    // A font with many characters makes sure that both ranges cut out below have something in
    // them.
    ASSERT_GT(characters.size(), 1000u);
    // Writing the map as a table and reading it back must lose nothing, since the parts below are
    // built with the same two functions.
    EXPECT_EQ(characterMap(characterMapTable(characters)), characters);

    // Each part maps only its own characters.
    auto part = [&](char32_t from, char32_t to) {
        std::map<char32_t, std::uint16_t> kept;
        for (const auto& [c, g] : characters)
            if (c >= from && c <= to) kept[c] = g;
        // Just the character map is cut; both parts keep the full set of glyphs. The merge
        // therefore has to renumber the second part's glyphs, even though the outlines are the
        // same.
        FontTables cut = tables;
        cut["cmap"] = characterMapTable(kept);
        return cut;
    };
    const auto merged = mergeFontTables(part(0x20, 0x7E), part(0x100, 0x17F));
    ASSERT_TRUE(merged.has_value());
    const auto map = characterMap(merged->at("cmap"));
    // maxp holds the glyph count as two bytes from offset 4, high byte first: bytes 2 and 200 give
    // 2 * 256 + 200 = 712. The cast matters because char may be signed and 200 would then count as
    // -56.
    const std::uint32_t firstCount = whole.fontTable("maxp").at(4) * 256u + std::uint8_t(whole.fontTable("maxp").at(5));
    EXPECT_EQ(map.at(U'A'), characters.at(U'A')) << "the leading part keeps its glyph numbers";
    // Glyphs of the leading part are numbered 0 to firstCount - 1, so a number from firstCount up
    // shows that the letter uses the appended outlines.
    EXPECT_GE(map.at(U'\u017C'), firstCount) << "the other part's glyphs follow";
    // The whole font may well have U+00E9, but it lies between the two ranges, after 0x7E and
    // before 0x100, so it must not slip in from the uncut tables.
    EXPECT_EQ(map.count(U'\u00E9'), 0u) << "a character of neither part";

    const QRawFont joined(fontFile(*merged), 40);
    ASSERT_TRUE(joined.isValid());
    // The first two letters come from the leading part and the other three from the second one.
    for (const char32_t c : {U'A', U'z', U'\u017C', U'\u0142', U'\u0119'}) {
        const QList<quint32> mine = joined.glyphIndexesForString(QString::fromUcs4(&c, 1));
        const QList<quint32> theirs = whole.glyphIndexesForString(QString::fromUcs4(&c, 1));
        ASSERT_EQ(mine.size(), 1);
        // Glyph numbers differ between the joined and the whole font, so the outlines' bounds and
        // the advances are compared instead. Both fonts are loaded at 40 pixels, which makes these
        // directly comparable.
        EXPECT_EQ(joined.pathForGlyph(mine[0]).boundingRect(), whole.pathForGlyph(theirs[0]).boundingRect())
            << "U+" << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(joined.advancesForGlyphIndexes({mine[0]}), whole.advancesForGlyphIndexes({theirs[0]}));
    }
}

}  // namespace
}  // namespace talvane
