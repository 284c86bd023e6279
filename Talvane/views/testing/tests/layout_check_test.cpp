// The gallery's layout check: each kind of cut-off it is meant to find, made on purpose in a small
// window, is found, and the kit's ways of fitting (shortening, wrapping, scrolling) are not.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>

#include "director_window/party_tile.hpp"
#include "kit/brand_card.hpp"
#include "kit/elided_label.hpp"
#include "kit/picker.hpp"
#include "kit/scroll_area.hpp"
#include "kit/styled_button.hpp"
#include "kit/text_parts.hpp"
#include "kit/typeface.hpp"
#include "shared/call_texts.hpp"
#include "shared/calls_panel.hpp"
#include "views_testing/director_rig.hpp"
#include "views_testing/layout_check.hpp"
#include "views_testing/settle.hpp"

namespace talvane {
namespace {

using gallery::findLayoutFaults;

// The cases rely on this not fitting on one line at 150 pixels, nor in a combo box 120 wide.
const QString longText = QStringLiteral("A party name much longer than the room it is given here");

// A card filled by a list that scrolls, its bar kept `top`, `trailing` and `bottom` from the
// list's edges.
void scrollingCard(QWidget* window, int top, int trailing, int bottom) {
    auto* card = new BrandCard(0, window);
    auto* area = new ScrollArea;
    auto* content = new QWidget;
    // Far taller than the 120 pixel card, so the list has something to scroll.
    content->setMinimumHeight(400);
    area->setWidget(content);
    // With insets 0, 2, 0 the ends of the bar reach the card's rounded corners, which is a fault;
    // with 14, 4, 14 they stay inside the outline. Both tests use this one builder, so the insets
    // alone make the difference.
    area->setBarInsets(top, trailing, bottom);
    card->content()->addWidget(area);
    card->setGeometry(0, 0, 200, 120);
}

// A 200 × 120 window holding what `fill` puts in it, shown and laid out.
struct Window {
    explicit Window(const std::function<void(QWidget*)>& fill) {
        window.resize(200, 120);
        // Filled before it is shown, because children added to a visible window stay hidden until
        // shown themselves, and the check skips hidden widgets.
        fill(&window);
        window.show();
        QApplication::processEvents();
    }
    // Owns what the fill functions create with new, since they parent it to this window or to
    // something inside it.
    QWidget window;
};

// Each case has to give exactly one fault, so it also shows that the other checks stay quiet about
// the same widget.
TEST(LayoutCheck, FindsEachKindOfCutOff) {
    struct Case {
        const char* name;
        std::function<void(QWidget*)> fill;
        const char* problem;  // part of the fault's text
    };
    // In the first case the child runs from x 150 to 230 in a window 200 wide.
    const std::vector<Case> cases{
        {"a widget past its parent's edge",
         [](QWidget* w) { (new QWidget(w))->setGeometry(150, 10, 80, 20); }, "lies outside"},
        {"a plain label narrower than its text",
         [](QWidget* w) { (new QLabel(longText, w))->setGeometry(0, 0, 150, 20); }, "for its text"},
        {"a wrapped label shorter than its lines",
         [](QWidget* w) {
             auto* label = new QLabel(longText, w);
             label->setWordWrap(true);
             // Wrapping makes the text fit the 150 pixel width, so the missing height is what gets
             // reported.
             label->setGeometry(0, 0, 150, 18);
         },
         "in height"},
        {"a standard combo box narrower than its item",
         [](QWidget* w) {
             // A plain combo box is measured against its edit field. The squeeze check leaves out
             // the width of combo boxes, so the same shortage is not reported twice.
             auto* box = new QComboBox(w);
             box->addItem(longText);
             box->setGeometry(0, 0, 120, 30);
         },
         "for its text"},
        {"a button squeezed below its text",
         [](QWidget* w) { (new StyledButton(QStringLiteral("Save and apply"), SecondaryButtonStyle(36), w))->setGeometry(0, 0, 40, 36); },
         "wide and needs"},
        {"a key whose state does not fit on two lines",
         [](QWidget* w) {
             // A key is asked whether it shows its whole text, and the squeeze check passes it
             // over, which keeps this to one fault.
             auto* key = new FaceKey(w);
             key->setFace({QStringLiteral("Speak to talk"), {}, Typeface::display(20, QFont::ExtraBold), Qt::black,
                           Qt::white, Qt::transparent, 0});
             key->setGeometry(0, 0, 40, 64);
         },
         "part of its text"},
        {"content wider than a scroll area that does not scroll sideways",
         [](QWidget* w) {
             auto* area = new ScrollArea(w);
             auto* content = new QWidget;
             // The content is at least 400 wide in an area of 200, and no sideways scrolling makes
             // up the difference.
             content->setMinimumWidth(400);
             area->setWidget(content);
             area->setGeometry(0, 0, 200, 120);
         },
         "wider than its scroll area"},
        {"a scroll area inside another",
         [](QWidget* w) {
             auto* outer = new ScrollArea(w);
             // The inner area is not a direct child of the outer one: the check walks up through
             // every parent below the window, so a widget in between does not hide the nesting.
             auto* content = new QWidget;
             (new QVBoxLayout(content))->addWidget(new ScrollArea);
             outer->setWidget(content);
             outer->setGeometry(0, 0, 200, 120);
         },
         "inside another scroll area"},
        {"a scroll bar over a card's rounded corner", [](QWidget* w) { scrollingCard(w, 0, 2, 0); }, "rounded outline"},
    };
    for (const Case& c : cases) {
        Window shown(c.fill);
        const auto faults = findLayoutFaults(&shown.window);
        // An assertion, not an expectation: it leaves the test on a wrong count, so front() below
        // is never read from an empty list.
        ASSERT_EQ(faults.size(), 1u) << c.name << ":\n" << qPrintable(gallery::describe(faults));
        EXPECT_TRUE(faults.front().problem.contains(QLatin1String(c.problem))) << c.name << ": "
                                                                               << qPrintable(faults.front().problem);
    }
}

// The counterpart of the test above: much the same widgets, given just enough room or a way of
// their own to fit, must give no fault.
TEST(LayoutCheck, ShorteningWrappingAndScrollingAreNotFaults) {
    struct Case {
        const char* name;
        std::function<void(QWidget*)> fill;
    };
    const std::vector<Case> cases{
        {"a label that shortens itself", [](QWidget* w) { elidedLabel(longText, QFont(), Palette::ink, w)->setGeometry(0, 0, 150, 20); }},
        {"a label wrapped onto the lines it needs",
         [](QWidget* w) {
             auto* label = new QLabel(longText, w);
             label->setWordWrap(true);
             // The label's own answer for this width, so every line has room.
             label->setGeometry(0, 0, 150, label->heightForWidth(150));
         }},
        {"a picker that shortens its item",
         [](QWidget* w) {
             auto* box = new Picker(w);
             box->addItem(longText);
             // Too narrow for the item, which a Picker may shorten. Its height is the hinted one,
             // so the height check has nothing to report.
             box->setGeometry(0, 0, 150, box->sizeHint().height());
         }},
        {"a key whose state wraps onto two lines",
         [](QWidget* w) {
             auto* key = new FaceKey(w);
             key->setFace({QStringLiteral("Speak to talk"), {}, Typeface::display(20, QFont::ExtraBold), Qt::black,
                           Qt::white, Qt::transparent, 0});
             // As high as the failing key in the other test, but 110 wide instead of 40, which is
             // enough for two lines.
             key->setGeometry(0, 0, 110, 64);
         }},
        {"content taller than a scroll area, which scrolls to it",
         [](QWidget* w) {
             auto* area = new ScrollArea(w);
             auto* content = new QWidget;
             // The vertical bar's range covers what runs past the viewport, so the place check
             // accepts it.
             content->setMinimumHeight(400);
             area->setWidget(content);
             area->setGeometry(0, 0, 200, 120);
         }},
        {"a scroll bar kept clear of a card's corners", [](QWidget* w) { scrollingCard(w, 14, 4, 14); }},
    };
    for (const Case& c : cases) {
        Window shown(c.fill);
        // Comparing the description with an empty string prints the faults themselves when a case
        // fails.
        EXPECT_EQ(gallery::describe(findLayoutFaults(&shown.window)), QString()) << c.name;
    }
}

// Two calls in an area that shows one: the second caller's answers are out of view, which is a
// fault until a count of the calls stands in view above them. A count that stands over the cards
// is a fault of its own, and counts nothing.
TEST(LayoutCheck, AWaitingCallOutOfViewIsAFaultUntilTheCallsAreCountedBesideTheCards) {
    testing::DirectorRig rig;
    intercom_engine::EngineSnapshot s = testing::largeShowSnapshot(2, 1, 0);
    // The ids make the names "Caller 1" and "Caller 2", which the expectations below use to tell
    // the two cards apart.
    for (std::uint64_t id : {1, 2}) {
        intercom_engine::IncomingSignal call;
        call.id = id;
        call.isCall = true;
        call.from = 100;
        call.fromName = "Caller " + std::to_string(id);
        s.incoming.push_back(call);
    }
    rig.run(s);
    enum class Count { none, above, over };
    for (const Count count : {Count::none, Count::above, Count::over}) {
        // Prints 0 for none, 1 for above and 2 for over when a round fails.
        SCOPED_TRACE(static_cast<int>(count));
        QWidget window;
        window.resize(420, 220);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        // Added before the area, so it stands on top in the column and does not scroll away with
        // the cards.
        if (count == Count::above) column->addWidget(new QLabel(shared_view::callsWaitingText(2)));
        auto* area = new ScrollArea;
        // The bottom inset also clears the shadow strip under a card; a bar reaching into it would
        // be a fault of its own and spoil the round that expects none.
        area->setBarInsets(14, 10, 14 + BrandCard::shadowRoom);
        area->setWidget(new CallsPanel(*rig.station, 16));
        column->addWidget(area);
        if (count == Count::over) {
            // Over the first card's header, as a count squeezed into the area's place stands.
            auto* over = new QLabel(shared_view::callsWaitingText(2), &window);
            // It is in no layout, so it stays where it is put. Being created after the area makes
            // it the later sibling, which is drawn on top.
            over->move(20, 20);
        }
        window.show();
        // The check measures positions and scroll ranges, so it has to wait until the layout has
        // stopped moving.
        ASSERT_TRUE(testing::settled(&window));
        const QString faults = gallery::describe(findLayoutFaults(&window));
        if (count == Count::above) {
            // The second call is still out of view here; a count that is whole in view is enough.
            EXPECT_EQ(faults, QString());
            continue;
        }
        // Both remaining rounds must report the second caller's buttons, as a count over a card
        // does not count.
        EXPECT_TRUE(faults.contains(QLatin1String("\"Decline\": is out of view")))
            << qPrintable(faults);
        EXPECT_TRUE(faults.contains(QLatin1String("\"Answer\": is out of view")))
            << qPrintable(faults);
        // The first card is whole in view, so no fault may name its caller.
        EXPECT_FALSE(faults.contains(QLatin1String("Caller 1"))) << qPrintable(faults);
        // The card's path starts at the scroll area, the window's direct child. The comparison
        // demands this fault in the last round and its absence in the round without a count.
        EXPECT_EQ(faults.contains(QLatin1String("\"2 calls waiting\": stands over ScrollArea")),
                  count == Count::over)
            << qPrintable(faults);
    }
}

}  // namespace
}  // namespace talvane
