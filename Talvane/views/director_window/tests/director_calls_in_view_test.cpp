// Every waiting call stays answerable while the calls change under it: calls arrive, are
// answered (a private line opens in the answered call's stead), declined, withdrawn by their
// callers, and lines are hung up. After each change the window obeys the gallery's layout check,
// whose rule is that each waiting caller's name, Decline and Answer are whole in view, or a count
// of the calls stands whole in view and over no card.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <functional>

#include "director_window/director_panel.hpp"
#include "shared/calls_panel.hpp"
#include "views_testing/director_rig.hpp"
#include "views_testing/layout_check.hpp"
#include "views_testing/settle.hpp"

namespace talvane {
namespace {

using namespace intercom_engine;
using testing::DirectorRig;

IncomingSignal callFrom(std::uint64_t id, std::uint32_t from, std::string name) {
    IncomingSignal call;
    call.id = id;
    call.isCall = true;
    call.from = from;
    call.fromName = std::move(name);
    call.fromRole = "Camera";
    call.party = "party-1";
    return call;
}

// The director's calls as the engine reports them, and the director's hand on the window's
// buttons.
class Calls {
  public:
    Calls(DirectorRig& rig, DirectorPanel& panel, EngineSnapshot snapshot)
        : rig_(rig), panel_(panel), s_(std::move(snapshot)) {}

    void arrive(std::uint64_t id) {
        s_.incoming.push_back(
            callFrom(id, static_cast<std::uint32_t>(100 + id), "Caller " + std::to_string(id)));
        rig_.deliver(s_);
    }
    // Answer on the call's card; the engine drops the call and opens a line with the caller.
    void answer(std::uint64_t id) {
        const IncomingSignal call = take(id, 2);
        s_.privateLines.push_back({"pl-" + std::to_string(id), call.from, call.fromName});
        rig_.deliver(s_);
    }
    void decline(std::uint64_t id) {
        take(id, 1);
        rig_.deliver(s_);
    }
    // The caller gave up, or the call timed out.
    void withdrawn(std::uint64_t id) {
        take(id, -1);
        rig_.deliver(s_);
    }
    void lineClosed(std::uint64_t id) {
        std::erase_if(s_.privateLines, [&](const PrivateLineState& line) {
            return line.party == "pl-" + std::to_string(id);
        });
        rig_.deliver(s_);
    }

  private:
    // Clicks the card's button `part` of answerParts (none for -1) and takes the call out of the
    // snapshot.
    IncomingSignal take(std::uint64_t id, int part) {
        const QString key = QStringLiteral("call-%1").arg(id);
        if (part >= 0) {
            const QWidgetList parts = panel_.callsPanel()->answerParts(key);
            EXPECT_GT(parts.size(), part) << key.toStdString() << " has no such button";
            if (parts.size() > part) static_cast<QAbstractButton*>(parts[part])->click();
        }
        const auto at = std::find_if(s_.incoming.begin(), s_.incoming.end(),
                                     [&](const IncomingSignal& s) { return s.id == id; });
        EXPECT_NE(at, s_.incoming.end()) << key.toStdString() << " is not waiting";
        if (at == s_.incoming.end()) return {};
        const IncomingSignal call = *at;
        s_.incoming.erase(at);
        return call;
    }

    DirectorRig& rig_;
    DirectorPanel& panel_;
    EngineSnapshot s_;
};

TEST(DirectorCallsInView, EveryWaitingCallStaysAnswerableAsCallsAreAnsweredAndDeclined) {
    struct Step {
        const char* what;
        std::function<void(Calls&)> change;
    };
    const std::vector<Step> steps{
        {"a first call", [](Calls& c) { c.arrive(1); }},
        {"a second call", [](Calls& c) { c.arrive(2); }},
        {"a third call", [](Calls& c) { c.arrive(3); }},
        {"the first answered", [](Calls& c) { c.answer(1); }},
        {"the second answered", [](Calls& c) { c.answer(2); }},
        {"a fourth call", [](Calls& c) { c.arrive(4); }},
        {"a fifth call", [](Calls& c) { c.arrive(5); }},
        {"the third declined", [](Calls& c) { c.decline(3); }},
        {"the first line hung up", [](Calls& c) { c.lineClosed(1); }},
        {"the fifth withdrawn", [](Calls& c) { c.withdrawn(5); }},
        {"a sixth call", [](Calls& c) { c.arrive(6); }},
        {"the fourth answered", [](Calls& c) { c.answer(4); }},
        {"the second line hung up", [](Calls& c) { c.lineClosed(2); }},
        {"the sixth declined", [](Calls& c) { c.decline(6); }},
        {"the last line hung up", [](Calls& c) { c.lineClosed(4); }},
    };
    for (const QSize size : {QSize(1000, 640), QSize(1280, 820)}) {
        SCOPED_TRACE(QStringLiteral("%1×%2").arg(size.width()).arg(size.height()).toStdString());
        DirectorRig rig;
        EngineSnapshot s = testing::largeShowSnapshot(16, 8, 6);
        rig.run(s);
        DirectorPanel panel(rig.host, true, false);
        panel.resize(size);
        panel.show();
        ASSERT_TRUE(testing::settled(&panel));
        Calls calls(rig, panel, s);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.change(calls);
            ASSERT_TRUE(testing::settled(&panel));
            const auto faults = gallery::findLayoutFaults(&panel);
            EXPECT_TRUE(faults.empty()) << gallery::describe(faults).toStdString();
        }
        EXPECT_TRUE(panel.callsPanel()->itemKeys().isEmpty());
    }
}

// The director scrolled the calls' area down to a private line's Hang up: snapshots that change
// no card (levels, ages) leave it there; only a change to the calls brings them back into view.
TEST(DirectorCallsInView, AnAreaScrolledByHandStaysWhileNoCardComesOrGoes) {
    DirectorRig rig;
    EngineSnapshot s = testing::largeShowSnapshot(16, 8, 6);
    s.incoming.push_back(callFrom(1, 101, "Caller 1"));
    s.privateLines = {{"pl-2", 102, "Caller 2"}, {"pl-3", 103, "Caller 3"}};
    rig.run(s);
    DirectorPanel panel(rig.host, true, false);
    panel.resize(1000, 640);
    panel.show();
    ASSERT_TRUE(testing::settled(&panel));
    QAbstractScrollArea* area = nullptr;
    for (QWidget* up = panel.callsPanel(); up && !area; up = up->parentWidget())
        area = qobject_cast<QAbstractScrollArea*>(up);
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the calls' area does not scroll";
    bar->setValue(bar->maximum());
    for (int step = 1; step <= 3; ++step) {
        testing::advanceLevelsAndDelays(s, step);
        rig.deliver(s);
        ASSERT_TRUE(testing::settled(&panel));
        EXPECT_EQ(bar->value(), bar->maximum()) << step;
    }
    // The line hung up: the call is in view again.
    s.privateLines.pop_back();
    rig.deliver(s);
    ASSERT_TRUE(testing::settled(&panel));
    const auto faults = gallery::findLayoutFaults(&panel);
    EXPECT_TRUE(faults.empty()) << gallery::describe(faults).toStdString();
}

}  // namespace
}  // namespace talvane
