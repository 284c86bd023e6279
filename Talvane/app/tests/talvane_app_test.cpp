/*
 * Runs a whole TalvaneApp against the fixture's model and checks which windows open, what leads
 * back to them with and without a tray, and what a quit stops. Small label and button builders
 * supply plain window contents, so the window rules are tested without real views. A test sets
 * hasLaunched unless it wants the first launch, calls launch with or without a tray, and waits
 * with waitUntil for what arrives through the event loop. Crew numbers go in through status and
 * reach the model once serverAnswers is true. Quits are read from the fixture's journal, often
 * from a mark taken just before the action.
 */
#include "app/talvane_app.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/confirm_dialog.hpp"
#include "kit/styled_button.hpp"
#include "model/model_fixture.hpp"

namespace talvane {
namespace {

using testing::waitUntil;

// A label for text that may come from the crew or the operator: never read as markup.
QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// "Running · Main Campus", kept up to date with the model.
QLabel* statusLabel(TalvaneModel& model, QWidget* parent) {
    QLabel* label = plainLabel(parent);
    // The label is the context of both connections, so Qt drops them when the label is deleted and
    // the lambda is not called with a dead pointer.
    auto update = [label, &model] { label->setText(model.statusText()); };
    // Signals report only later changes, so the first text has to be set by hand.
    update();
    QObject::connect(&model.server(), &ServerController::stateChanged, label, update);
    QObject::connect(&model, &TalvaneModel::talvaneNameChanged, label, update);
    return label;
}

// The addresses phones can join and how many people are on.
QLabel* serverLabel(TalvaneModel& model, QWidget* parent) {
    QLabel* label = plainLabel(parent);
    auto update = [label, &model] {
        // The status is optional. Without one the label is emptied, so that it does not keep the
        // addresses and the count of an earlier status.
        const auto& status = model.server().status();
        if (!status) {
            label->setText(QString());
            return;
        }
        // With the addresses a and b and three crew this reads "Join at a, b" and, on the next
        // line, "3 crew on". Both values go into one arg call, which substitutes in a single pass,
        // so a "%2" inside an address is not taken for a placeholder.
        label->setText(QStringLiteral("Join at %1\n%2 crew on")
                           .arg(status->addresses.join(QStringLiteral(", ")),
                                QString::number(status->crew().size())));
    };
    update();
    QObject::connect(&model.server(), &ServerController::statusChanged, label, update);
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(parent);
    label->setText(text);
    QFont font = label->font();
    // A 10 point font becomes 18 points. This needs a font sized in points, since QFont reports -1
    // for one sized in pixels.
    font.setPointSizeF(font.pointSizeF() * 1.8);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The window has no parent, so it belongs to whoever calls this. The labels are its children and
// are deleted with it.
QWidget* placeholderWindow(TalvaneModel& model, const QString& title) {
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->addWidget(heading(title, window));
    layout->addWidget(statusLabel(model, window));
    layout->addWidget(serverLabel(model, window));
    // The stretch takes up the spare height, so the labels stay together at the top of a tall
    // window.
    layout->addStretch();
    return window;
}

// Plain contents (the station's status and a way to the windows), for running the tray and the
// windows without the full views.
SceneContents placeholderSceneContents(TalvaneModel& model) {
    SceneContents contents;
    // These are factories: each call builds a new widget, which lets a closed window come back
    // fresh. They hold the model by reference, so they must not be called after it is gone.
    contents.talvaneWindow = [&model] {
        return placeholderWindow(model, QStringLiteral("Talvane"));
    };
    contents.directorPanel = [&model] {
        return placeholderWindow(model, QStringLiteral("Director"));
    };
    contents.menuView = [&model](OpenWindow openWindow) {
        auto* view = new QWidget;
        auto* layout = new QVBoxLayout(view);
        layout->addWidget(heading(QStringLiteral("Talvane"), view));
        layout->addWidget(statusLabel(model, view));
        layout->addWidget(serverLabel(model, view));
        auto* openMain = new QPushButton(QStringLiteral("Open Talvane"), view);
        auto* openDirector = new QPushButton(QStringLiteral("Open Director"), view);
        auto* quit = new QPushButton(QStringLiteral("Quit Talvane"), view);
        // The handlers keep their own copy of openWindow, because the parameter is gone by the
        // time a button is clicked.
        QObject::connect(openMain, &QPushButton::clicked, view,
                         [openWindow] { openWindow(QStringLiteral("talvane")); });
        QObject::connect(openDirector, &QPushButton::clicked, view,
                         [openWindow] { openWindow(QStringLiteral("director")); });
        // Quit goes straight to the model instead of through openWindow. The connection ends with
        // the button or the model, whichever is deleted first.
        QObject::connect(quit, &QPushButton::clicked, &model, [&model] { model.quit(); });
        layout->addWidget(openMain);
        layout->addWidget(openDirector);
        layout->addWidget(quit);
        return view;
    };
    return contents;
}

// The button of `window` that reads `text`, or null.
QPushButton* buttonIn(QWidget* window, const QString& text) {
    // The search covers nested children and compares the whole caption. The tests click the result
    // directly, so the text they pass must match the menu view's captions exactly.
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

// Prepares the model and the window contents for each test but leaves the launch to the test body,
// which first sets the defaults and chooses whether there is a tray.
class TalvaneAppTest : public testing::ModelFixture {
  protected:
    void SetUp() override {
        // Set before create, so the model starts with a server that does not answer. A test
        // switches it on after filling in the crew it wants.
        serverAnswers = false;
        create();
        // Needs the model, so it has to come after create.
        contents = placeholderSceneContents(*model);
        // Count the sections the main window opens at, without replacing the placeholders.
        const auto makeMain = contents.talvaneWindow;
        // The wrapper calls the copy taken above. Calling contents.talvaneWindow from inside it
        // would call the wrapper itself without end. With no stored section it records "overview".
        contents.talvaneWindow = [this, makeMain] {
            sections.push_back(defaults.stringValue("talvaneSection").value_or("overview"));
            return makeMain();
        };
    }
    void TearDown() override {
        // The app goes first, so the loop deals only with the top-level widgets that outlive it.
        // Any left over would still be there in the next test, and one test waits for there to be
        // none.
        app.reset();
        for (QWidget* w : QApplication::topLevelWidgets()) delete w;
    }
    // The new app is constructed before the assignment destroys an old one, so a test that
    // launches twice must reset app in between.
    void launch(bool tray) { app = std::make_unique<TalvaneApp>(*model, defaults, contents, tray); }
    // Null counts as not shown, so a test can poll for a window that does not exist yet.
    static bool shown(QWidget* w) { return w && w->isVisible(); }

    SceneContents contents;
    // Gets one entry each time the main window's contents are built, so its length is the number
    // of builds.
    QStringList sections;
    std::unique_ptr<TalvaneApp> app;
};

// The only tray test here that leaves hasLaunched unset, which is what makes the main window open
// by itself.
TEST_F(TalvaneAppTest, TheFirstLaunchOpensTheMainWindowOnce) {
    launch(true);
    ASSERT_TRUE(waitUntil([&] { return shown(app->windows().window("talvane")); }));
    QWidget* main = app->windows().window("talvane");
    EXPECT_EQ(main->windowTitle(), "Talvane");
    EXPECT_EQ(main->size(), QSize(1180, 820));
    EXPECT_TRUE(defaults.boolValue("hasLaunched", false));
    // Comparing the whole list checks the section and the count together: a second build would
    // have added another entry.
    EXPECT_EQ(sections, QStringList{"overview"});

    // The next launch shows only the tray, yet a join request can still open the window.
    app.reset();
    // Widgets of the first run must be gone before the second launch, or a leftover could be
    // mistaken for a window that it opened.
    ASSERT_TRUE(waitUntil([&] { return QApplication::topLevelWidgets().isEmpty(); }));
    EXPECT_FALSE(model->openTalvaneWindow());
    launch(true);
    // The model's openTalvaneWindow was empty after the reset and is filled by the new app, so it
    // marks the end of the start. Looking for a missing window any earlier would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return bool(model->openTalvaneWindow()); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(app->windows().window("talvane"), nullptr);
    model->openCrew();
    ASSERT_TRUE(shown(app->windows().window("talvane")));
    // The section is read while the window is being built, so "crew" here shows that openCrew
    // stored it before opening the window.
    EXPECT_EQ(sections.back(), "crew");
}

TEST_F(TalvaneAppTest, WithoutATrayTheMenuWindowOpensAtEveryStartAndRelaunch) {
    defaults.setValue("hasLaunched", true);
    launch(false);
    EXPECT_EQ(app->trayIcon(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return shown(app->windows().window("menu")); }));
    QWidget* menu = app->windows().window("menu");
    EXPECT_EQ(menu->windowTitle(), "Talvane");
    EXPECT_EQ(menu->windowType(), Qt::Window) << "a window of its own, not a popup";
    EXPECT_EQ(menu->size().width(), menu->sizeHint().width()) << "the popup's own size";
    EXPECT_EQ(app->windows().window("talvane"), nullptr) << "only the first launch opens it";
    EXPECT_EQ(app->popup(), nullptr);

    // Every window is one click away, and the menu window stays where it is.
    buttonIn(menu, "Open Director")->click();
    EXPECT_TRUE(shown(app->windows().window("director")));
    buttonIn(menu, "Open Talvane")->click();
    EXPECT_TRUE(shown(app->windows().window("talvane")));
    // The same pointer means that the menu window was neither closed nor rebuilt by the two
    // clicks.
    EXPECT_EQ(app->windows().window("menu"), menu);

    // Closed while other windows are open, a relaunch brings it back, fresh.
    menu->close();
    // The closed window leaves the lookup through the event loop, so the relaunch waits for that
    // and has to build a new one.
    ASSERT_TRUE(waitUntil([&] { return app->windows().window("menu") == nullptr; }));
    app->showOnRelaunch();
    EXPECT_TRUE(shown(app->windows().window("menu")));
    EXPECT_FALSE(journalHas("terminate"));
}

// The application's windows in the order they were shown and raised in. On X11 the window shown
// last is mapped last, and a window manager puts it on top and gives it the keyboard.
class RaiseOrder : public QObject {
  public:
    // A filter on the application sees the events of every object in the main thread, and Qt
    // removes it when this object is destroyed. Nothing earlier is recorded, so create it just
    // before the step to be measured.
    RaiseOrder() { QCoreApplication::instance()->installEventFilter(this); }
    QStringList shown;
    QStringList raised;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Child widgets get show events too and would flood the lists, so only windows pass. The
        // isWidgetType check comes first because the cast relies on it.
        if (!watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow()) return false;
        if (event->type() == QEvent::Show) shown.push_back(watched->objectName());
        if (event->type() == QEvent::ZOrderChange) raised.push_back(watched->objectName());
        // Returning false lets the event go on to its receiver, so watching does not change what
        // the windows do.
        return false;
    }
};

// Pending events are processed first because activation arrives through the event loop. The result
// is empty while none of the application's windows is active.
QString activeWindowId() {
    QCoreApplication::processEvents();
    return QApplication::activeWindow() ? QApplication::activeWindow()->objectName() : QString();
}

TEST_F(TalvaneAppTest, WithoutATrayTheFirstLaunchOpensTheMenuWindowOverTheMainWindow) {
    // Has to exist before the launch, which is when both windows are shown.
    RaiseOrder order;
    launch(false);
    ASSERT_TRUE(waitUntil([&] { return shown(app->windows().window("menu")); }));
    EXPECT_TRUE(shown(app->windows().window("talvane")));
    EXPECT_EQ(sections, QStringList{"overview"});
    // Raised and activated after the main window, so it is on top with or without a window
    // manager: without a tray it is the way to everything else.
    EXPECT_EQ(order.shown, (QStringList{"talvane", "menu"}));
    // An ASSERT, since reading the last entry of an empty list is not allowed.
    ASSERT_FALSE(order.raised.isEmpty());
    EXPECT_EQ(order.raised.back(), "menu") << order.raised.join(", ").toStdString();
    EXPECT_TRUE(waitUntil([&] { return activeWindowId() == "menu"; }))
        << activeWindowId().toStdString();
}

TEST_F(TalvaneAppTest, WithoutATrayARelaunchBringsTheMenuWindowOverTheActiveMainWindow) {
    defaults.setValue("hasLaunched", true);
    launch(false);
    ASSERT_TRUE(waitUntil([&] { return shown(app->windows().window("menu")); }));
    // The menu view opens a window and then brings the application forward: the new window
    // stays above the menu window, which is still the active one for a moment.
    RaiseOrder opening;
    buttonIn(app->windows().window("menu"), "Open Talvane")->click();
    app->activate();
    EXPECT_EQ(opening.raised.back(), "talvane") << opening.raised.join(", ").toStdString();
    // The main window must be active before the relaunch, or the last check could pass merely
    // because the menu window had been active all along.
    ASSERT_TRUE(waitUntil([&] { return activeWindowId() == "talvane"; }));

    // A new recorder starts empty, so its last raise belongs to the relaunch and not to the click
    // above.
    RaiseOrder order;
    app->showOnRelaunch();
    ASSERT_FALSE(order.raised.isEmpty());
    EXPECT_EQ(order.raised.back(), "menu") << order.raised.join(", ").toStdString();
    EXPECT_TRUE(waitUntil([&] { return activeWindowId() == "menu"; }))
        << activeWindowId().toStdString();
}

TEST_F(TalvaneAppTest, WithATrayARelaunchBringsTheMainWindowNotTheMenuWindow) {
    defaults.setValue("hasLaunched", true);
    launch(true);
    ASSERT_TRUE(waitUntil([&] { return bool(model->openTalvaneWindow()); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(app->windows().windows().empty()) << "the tray is the way back";
    app->showOnRelaunch();
    EXPECT_TRUE(shown(app->windows().window("talvane")));
    EXPECT_EQ(app->windows().window("menu"), nullptr);
}

TEST_F(TalvaneAppTest, WithoutATrayClosingTheLastWindowQuitsAsTheTraysQuitWould) {
    defaults.setValue("hasLaunched", true);
    launch(false);
    ASSERT_TRUE(waitUntil([&] { return shown(app->windows().window("menu")); }));
    // A second window, so that closing the menu window is not yet closing the last one.
    QWidget* directorWindow = app->windows().open("director");
    // Taken before the menu window closes, so the check that the first entry is "director.stop"
    // also shows that closing the menu window wrote nothing.
    const std::size_t mark = journal.size();

    app->windows().window("menu")->close();
    ASSERT_TRUE(waitUntil([&] { return app->windows().window("menu") == nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(journalHas("terminate")) << "the director window is still a way back";

    directorWindow->close();
    ASSERT_TRUE(waitUntil([&] { return journalHas("terminate"); }));
    const testing::Journal quit = since(mark);
    // The order of the clean-up matters: the director stops first and "terminate" comes last,
    // which leaves the server's stop in between.
    EXPECT_EQ(quit.front(), "director.stop");
    EXPECT_TRUE(std::find(quit.begin(), quit.end(), "server.terminate") != quit.end());
    EXPECT_EQ(quit.back(), "terminate");
    EXPECT_TRUE(model->server().state().isStopped());
    EXPECT_FALSE(power.held());
    EXPECT_EQ(app->quitQuestion(), nullptr) << "nobody was on";
}

TEST(QuitQuestion, NamesHowManyWillBeDisconnected) {
    EXPECT_EQ(quitQuestionTexts(5),
              (QuitQuestionTexts{"Quit Talvane?", "5 crew will be disconnected.", "Quit"}));
    // One person gets the same wording as five: only the number changes.
    EXPECT_EQ(quitQuestionTexts(1).detail, "1 crew will be disconnected.");
}

TEST_F(TalvaneAppTest, WithoutATrayClosingTheLastWindowWithCrewOnAsksFirst) {
    defaults.setValue("hasLaunched", true);
    launch(false);
    ASSERT_TRUE(waitUntil([&] { return shown(app->windows().window("menu")); }));
    QWidget* menu = app->windows().window("menu");
    // Filled in before the server answers, so its first answer already carries these numbers. The
    // 2 feeds must not count as crew, or the model would report 7 and the wait for 5 would fail.
    status.crew = 5;
    status.feeds = 2;
    serverAnswers = true;
    ASSERT_TRUE(waitUntil([&] { return model->connectedCrew() == 5; }));

    EXPECT_FALSE(menu->close()) << "the window stays while the question is open";
    ConfirmDialog* question = app->quitQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(question->parentWidget(), menu);
    EXPECT_EQ(question->texts().title, "Quit Talvane?");
    EXPECT_EQ(question->texts().body, "5 crew will be disconnected.");
    // A second attempt is refused as well and must find the same dialog instead of stacking
    // another on top.
    EXPECT_FALSE(menu->close());
    EXPECT_EQ(app->quitQuestion(), question) << "asked once";

    // Cancel: everything goes on.
    question->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return app->quitQuestion() == nullptr; }));
    // Gives a quit that was wrongly queued by Cancel the chance to reach the journal before its
    // absence is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(app->windows().window("menu"), menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_FALSE(journalHas("terminate"));
    EXPECT_FALSE(model->server().state().isStopped());

    // Quit: as the tray's Quit would.
    const std::size_t mark = journal.size();
    menu->close();
    ASSERT_NE(app->quitQuestion(), nullptr);
    app->quitQuestion()->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return journalHas("terminate"); }));
    const testing::Journal quit = since(mark);
    EXPECT_EQ(quit.front(), "director.stop");
    EXPECT_EQ(quit.back(), "terminate");
    EXPECT_EQ(journalCount("terminate"), 1);
}

TEST_F(TalvaneAppTest, QuittingAsksOnlyWhileCrewAreOn) {
    defaults.setValue("hasLaunched", true);
    launch(true);
    QWidget* main = app->windows().open("talvane");
    // Only this computer's own stations and the feeds: nobody from elsewhere is on.
    status.crew = 0;
    status.feeds = 1;
    serverAnswers = true;
    ASSERT_TRUE(waitForRunning());
    // Waiting for a crew of 0 could succeed before the server has said anything, so the test waits
    // for a status to exist.
    ASSERT_TRUE(waitUntil([&] { return model->server().status().has_value(); }));

    status.crew = 2;
    ASSERT_TRUE(waitUntil([&] { return model->connectedCrew() == 2; }));
    app->requestQuit();
    ASSERT_NE(app->quitQuestion(), nullptr);
    EXPECT_EQ(app->quitQuestion()->texts().body, "2 crew will be disconnected.");
    // Asking again while the question is open must not add a second one: the single Cancel below
    // has to be enough to leave no question.
    app->requestQuit();
    app->quitQuestion()->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return app->quitQuestion() == nullptr; }));
    EXPECT_FALSE(journalHas("terminate"));
    EXPECT_TRUE(shown(main));

    // Everyone leaves: the quit needs no question.
    status.crew = 0;
    ASSERT_TRUE(waitUntil([&] { return model->connectedCrew() == 0; }));
    app->requestQuit();
    EXPECT_EQ(app->quitQuestion(), nullptr);
    // Checked without waiting: with nobody on, the quit is complete by the time requestQuit
    // returns.
    EXPECT_EQ(journalCount("terminate"), 1);
}

// What a termination signal's handler (the application's quit, on the main thread) and the
// session manager at the end of a logout both deliver.
void quitFromOutside() {
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and has been handled when this returns.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
}

// The first three are things a person does and ask while crew are on. The last comes from outside
// and does not ask, whatever the crew.
enum class QuitWay { quitTalvane, closeLastWindow, ctrlQ, signalOrLogout };

// One row of the table below: how the quit is made, the conditions it is made under, and whether a
// question is expected.
struct QuitCase {
    // Becomes the end of the test's name, so it has to be unique and made of letters, digits and
    // underscores only.
    const char* name;
    QuitWay way;
    bool tray;
    int crew;
    bool asks;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in a failure. Without it
// the row would appear as raw bytes.
void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class QuitWays : public TalvaneAppTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitWays, AskOnlyWhenThePersonQuitsWithCrewOn) {
    const QuitCase& c = GetParam();
    defaults.setValue("hasLaunched", true);
    launch(c.tray);
    // After the first launch a tray start opens no window, so the test opens the main one. Without
    // a tray the menu window comes by itself and is waited for.
    QWidget* window = c.tray ? app->windows().open("talvane") : nullptr;
    if (!c.tray) {
        ASSERT_TRUE(waitUntil([&] { return shown(app->windows().window("menu")); }));
        window = app->windows().window("menu");
    }
    status.crew = c.crew;
    status.feeds = 1;
    serverAnswers = true;
    ASSERT_TRUE(waitUntil([&] { return model->connectedCrew() == c.crew; }));
    // The key press stands for a person working in this window, so it must be the active one
    // before the quit is tried.
    ASSERT_TRUE(waitUntil([&] { return activeWindowId() == window->objectName(); }));
    const std::size_t mark = journal.size();

    switch (c.way) {
        case QuitWay::quitTalvane:
            app->requestQuit();
            break;
        case QuitWay::closeLastWindow:
            window->close();
            break;
        case QuitWay::ctrlQ:
            QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
            break;
        case QuitWay::signalOrLogout:
            quitFromOutside();
            break;
    }
    QCoreApplication::processEvents();

    // A case that asks ends here with the question still open, as the checks below are for a quit
    // that has gone through.
    if (c.asks) {
        ASSERT_NE(app->quitQuestion(), nullptr);
        EXPECT_EQ(app->quitQuestion()->texts().body,
                  QString::number(c.crew) + " crew will be disconnected.");
        EXPECT_FALSE(journalHas("terminate"));
        EXPECT_FALSE(model->server().state().isStopped());
        return;
    }
    EXPECT_EQ(app->quitQuestion(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return journalHas("terminate"); }));
    // The whole clean-up, as a quit the person confirmed.
    const testing::Journal quit = since(mark);
    EXPECT_EQ(quit.front(), "director.stop");
    EXPECT_TRUE(std::find(quit.begin(), quit.end(), "server.terminate") != quit.end());
    EXPECT_EQ(quit.back(), "terminate");
    EXPECT_EQ(journalCount("terminate"), 1);
    EXPECT_TRUE(model->server().state().isStopped());
    // Nothing holds the application's own quit up now: every window lets itself be closed.
    EXPECT_TRUE(window->close());
}

// For example, QuitTalvaneWithCrewOnAndATrayAsks launches with a tray, opens the main window,
// waits for 2 crew and calls requestQuit: the question must say "2 crew will be disconnected." and
// nothing may have stopped. Closing the last window appears only without a tray, because with one
// it does not quit.
INSTANTIATE_TEST_SUITE_P(
    TalvaneAppTest, QuitWays,
    ::testing::Values(
        QuitCase{"QuitTalvaneWithCrewOnAsks", QuitWay::quitTalvane, false, 5, true},
        QuitCase{"QuitTalvaneWithCrewOnAndATrayAsks", QuitWay::quitTalvane, true, 2, true},
        QuitCase{"ClosingTheLastWindowWithCrewOnAsks", QuitWay::closeLastWindow, false, 5, true},
        QuitCase{"CtrlQWithCrewOnAsks", QuitWay::ctrlQ, true, 3, true},
        QuitCase{"QuitTalvaneWithNobodyOnQuits", QuitWay::quitTalvane, false, 0, false},
        QuitCase{"CtrlQWithNobodyOnQuits", QuitWay::ctrlQ, true, 0, false},
        QuitCase{"ASignalOrLogoutWithCrewOnAndNoTrayQuitsWithoutAsking", QuitWay::signalOrLogout,
                 false, 5, false},
        QuitCase{"ASignalOrLogoutWithCrewOnAndATrayQuitsWithoutAsking", QuitWay::signalOrLogout,
                 true, 5, false}),
    [](const ::testing::TestParamInfo<QuitCase>& row) { return std::string(row.param.name); });

TEST_F(TalvaneAppTest, ASignalOrLogoutWhileTheQuitQuestionIsOpenQuitsAtOnce) {
    defaults.setValue("hasLaunched", true);
    launch(false);
    ASSERT_TRUE(waitUntil([&] { return shown(app->windows().window("menu")); }));
    QWidget* menu = app->windows().window("menu");
    QWidget* directorWindow = app->windows().open("director");
    status.crew = 4;
    serverAnswers = true;
    ASSERT_TRUE(waitUntil([&] { return model->connectedCrew() == 4; }));
    app->requestQuit();
    // The outside quit may delete the dialog, and a QPointer turns null when that happens. The
    // check below therefore accepts either a deleted or a hidden question.
    QPointer<ConfirmDialog> question = app->quitQuestion();
    ASSERT_NE(question, nullptr);

    quitFromOutside();
    ASSERT_TRUE(waitUntil([&] { return journalHas("terminate"); }));
    EXPECT_EQ(journalCount("terminate"), 1);
    EXPECT_TRUE(waitUntil([&] { return question.isNull() || !question->isVisible(); }));
    // Both windows must accept being closed, including the one the question was not about, or they
    // would hold up the end of the session.
    EXPECT_TRUE(directorWindow->close());
    EXPECT_TRUE(menu->close());
}

// Ctrl+Q in each window does what the menu's Quit Talvane does: it asks while crew are on, over
// the window the person is in.
TEST_F(TalvaneAppTest, CtrlQInEveryWindowQuitsAsQuitTalvaneDoes) {
    defaults.setValue("hasLaunched", true);
    launch(true);
    status.crew = 2;
    serverAnswers = true;
    ASSERT_TRUE(waitUntil([&] { return model->connectedCrew() == 2; }));
    // Each pass cancels its question before the next window opens. A question left open would
    // still be the current one and have the first window as its parent.
    for (const QString id : {"talvane", "director"}) {
        QWidget* window = app->windows().open(id);
        ASSERT_TRUE(waitUntil([&] { return activeWindowId() == id; })) << id.toStdString();
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        ASSERT_NE(app->quitQuestion(), nullptr) << id.toStdString();
        EXPECT_EQ(app->quitQuestion()->parentWidget(), window);
        app->quitQuestion()->cancelButton()->click();
        ASSERT_TRUE(waitUntil([&] { return app->quitQuestion() == nullptr; }));
    }
    EXPECT_FALSE(journalHas("terminate"));
}

TEST_F(TalvaneAppTest, WithATrayClosingTheLastWindowLeavesEverythingRunning) {
    defaults.setValue("hasLaunched", true);
    launch(true);
    app->windows().open("talvane")->close();
    ASSERT_TRUE(waitUntil([&] { return app->windows().window("talvane") == nullptr; }));
    // A wrong quit could come a moment after the window is gone, so pending events run before the
    // journal is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(journalHas("terminate"));
    EXPECT_FALSE(model->server().state().isStopped());
}

TEST_F(TalvaneAppTest, TheWayBackFollowsTheTrayComingAndGoing) {
    defaults.setValue("hasLaunched", true);
    launch(true);
    ASSERT_TRUE(waitUntil([&] { return bool(model->openTalvaneWindow()); }));
    EXPECT_TRUE(app->windows().windows().empty());

    // The tray goes while no window is open: the menu window is the way back.
    app->setTrayAvailable(false);
    EXPECT_EQ(app->trayIcon(), nullptr);
    // Asserted without a wait: the menu window has to be there when setTrayAvailable returns.
    ASSERT_TRUE(shown(app->windows().window("menu")));

    // It comes back: closing the window leaves the application in the tray.
    app->setTrayAvailable(true);
    ASSERT_NE(app->trayIcon(), nullptr);
    // The same close as at the end of this test, but with a tray. What counts is whether there is
    // a tray when the window closes, not when it was opened.
    app->windows().window("menu")->close();
    ASSERT_TRUE(waitUntil([&] { return app->windows().window("menu") == nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(journalHas("terminate"));

    // Gone again: the window comes back, and closing it now quits.
    app->setTrayAvailable(false);
    ASSERT_TRUE(shown(app->windows().window("menu")));
    app->windows().window("menu")->close();
    ASSERT_TRUE(waitUntil([&] { return journalHas("terminate"); }));
}

TEST_F(TalvaneAppTest, TheTrayGoingWhileAWindowIsOpenShowsTheMenuWindowWithoutTakingTheKeyboard) {
    defaults.setValue("hasLaunched", true);
    launch(true);
    app->windows().open("director");
    ASSERT_TRUE(waitUntil([&] { return activeWindowId() == "director"; }));

    // The menu window is the only way left to Quit and, from the main window, to this one.
    app->setTrayAvailable(false);
    QWidget* menu = app->windows().window("menu");
    EXPECT_TRUE(shown(menu));
    // Shown without taking the keyboard (the director may be holding Space to talk). The test
    // platform activates every window it shows; X11 leaves the one the person is in active.
    EXPECT_TRUE(menu->testAttribute(Qt::WA_ShowWithoutActivating));
    app->showOnRelaunch();
    // A relaunch is the person asking for the window, so the attribute has to be cleared again for
    // the window to take the keyboard.
    EXPECT_FALSE(menu->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(waitUntil([&] { return activeWindowId() == "menu"; }));
}

TEST_F(TalvaneAppTest, ASecondLaunchBringsTheMainWindowBack) {
    defaults.setValue("hasLaunched", true);
    launch(true);
    app->showOnRelaunch();
    QWidget* main = app->windows().window("talvane");
    ASSERT_TRUE(shown(main));
    main->showMinimized();
    // Leaves the main window both minimized and behind another one, so the relaunch has to restore
    // the existing window instead of building a second.
    app->windows().open("director");
    app->showOnRelaunch();
    EXPECT_EQ(app->windows().window("talvane"), main);
    EXPECT_FALSE(main->isMinimized());
    EXPECT_TRUE(main->isVisible());
}

TEST_F(TalvaneAppTest, OpeningAnOpenWindowRaisesItAndAClosedOneComesBackFresh) {
    defaults.setValue("hasLaunched", true);
    launch(true);
    QWidget* directorWindow = app->windows().open("director");
    ASSERT_NE(directorWindow, nullptr);
    EXPECT_EQ(directorWindow->windowTitle(), "Director");
    EXPECT_EQ(directorWindow->size(), QSize(1280, 820));
    EXPECT_EQ(app->windows().open("director"), directorWindow);
    // An id that no window has gives null and opens nothing.
    EXPECT_EQ(app->windows().open("nowhere"), nullptr);

    directorWindow->close();
    ASSERT_TRUE(waitUntil([&] { return app->windows().window("director") == nullptr; }));
    // Not compared with the old pointer, since a new window may be given the address of the
    // deleted one.
    QWidget* again = app->windows().open("director");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
}

TEST_F(TalvaneAppTest, TheApplicationIsRegularWhileATitledWindowIsOpen) {
    defaults.setValue("hasLaunched", true);
    launch(true);
    EXPECT_EQ(app->activationPolicy(), ActivationPolicy::Accessory);
    QWidget* main = app->windows().open("talvane");
    QWidget* directorWindow = app->windows().open("director");
    ASSERT_TRUE(waitUntil([&] { return app->activationPolicy() == ActivationPolicy::Regular; }));

    // The popup is no window of its own for this purpose.
    app->togglePopup();
    ASSERT_NE(app->popup(), nullptr);
    main->close();
    // One titled window is still open. Events run first, so that a switch made too early would be
    // seen.
    QCoreApplication::processEvents();
    EXPECT_EQ(app->activationPolicy(), ActivationPolicy::Regular);
    directorWindow->close();
    ASSERT_TRUE(waitUntil([&] { return app->activationPolicy() == ActivationPolicy::Accessory; }));
}

TEST_F(TalvaneAppTest, TheTrayShowsCallsPingsAndTheServerState) {
    defaults.setValue("hasLaunched", true);
    launch(true);
    // The server does not answer yet: starting counts as fine.
    EXPECT_EQ(app->look(), (MenuBarLook{MenuBarIcon::Headset, "Talvane"}));
    ASSERT_NE(app->trayIcon(), nullptr);
    EXPECT_EQ(app->trayIcon()->toolTip(), "Talvane");

    intercom_engine::IncomingSignal ping;
    ping.id = 3;
    // The markup in the name must come out unchanged in both the look and the tooltip.
    ping.fromName = "Stage <b>left</b>";
    // The station hears the ping on its next tick.
    model->director().start(testing::kLocal);
    // Setting the next input changes nothing by itself: the station reads it when the timers fire,
    // which stands for one tick.
    services.station->engine->next.incoming = {ping};
    services.station->timers->fire();
    EXPECT_EQ(app->look(),
              (MenuBarLook{MenuBarIcon::Ping, "Talvane, Stage <b>left</b> needs you"}));
    EXPECT_EQ(app->trayIcon()->toolTip(), "Talvane, Stage <b>left</b> needs you");

    // The ping is cleared and a tick run before the server stops, so the warning below is judged
    // with no ping left to show.
    services.station->engine->next.incoming.clear();
    services.station->timers->fire();
    model->server().stop();
    EXPECT_EQ(app->look(), (MenuBarLook{MenuBarIcon::Warning, "Talvane"}));
}

TEST_F(TalvaneAppTest, ThePopupOpensFromTheTrayAndLeadsToTheWindows) {
    defaults.setValue("hasLaunched", true);
    launch(true);
    app->togglePopup();
    QWidget* trayPopup = app->popup();
    ASSERT_NE(trayPopup, nullptr);
    EXPECT_TRUE(trayPopup->isVisible());
    // The placeholder shows the server's state as plain text.
    bool statusShown = false;
    // The matching text is not enough. A QLabel left at its default format guesses whether its
    // text is markup, so the plain format is checked too.
    for (const QLabel* label : trayPopup->findChildren<QLabel*>())
        if (label->text() == model->statusText() && label->textFormat() == Qt::PlainText)
            statusShown = true;
    EXPECT_TRUE(statusShown);

    app->togglePopup();
    // The second toggle closes the popup, but the pointer turns null only once events have run.
    ASSERT_TRUE(waitUntil([&] { return app->popup() == nullptr; }));
}

TEST(MenuBarIcon, EveryIconRenders) {
    for (const MenuBarIcon icon : {MenuBarIcon::Call, MenuBarIcon::Ping, MenuBarIcon::Request,
                                   MenuBarIcon::Headset, MenuBarIcon::Warning}) {
        // A non-null icon can still draw nothing, so its pixels are examined as well.
        const QIcon rendered = menuBarIcon(icon, Qt::black);
        ASSERT_FALSE(rendered.isNull());
        const QImage image = rendered.pixmap(18, 18).toImage();
        bool inked = false;
        // One pixel that is not fully transparent is enough, and both loops stop there. The bounds
        // come from the image, which can be larger than 18 by 18 on a high density screen.
        for (int y = 0; y < image.height() && !inked; ++y)
            for (int x = 0; x < image.width() && !inked; ++x) inked = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(inked) << static_cast<int>(icon);
    }
}

}  // namespace
}  // namespace talvane
