/*
 * Checks a message box that asks before an action and runs a callback if the user agrees. One
 * counter is shared by a cancelled box and a confirmed one, so its final value of 1 covers both
 * answers. The QPointer tells when a box has deleted itself, and the second box takes its place
 * after that.
 */
#include "kit/confirmation.hpp"

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

using testing::waitUntil;

TEST(Confirmation, TheActionRunsOnceAndCancelRunsNothing) {
    QWidget window;
    window.show();
    int confirmed = 0;
    QPointer<QMessageBox> box = openConfirmation(&window, "Quit <b>Talvane</b>?", "5 crew will be disconnected.",
                                                 "Quit", [&] { ++confirmed; });
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible()) << "open() shows it without waiting for an answer";
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->textFormat(), Qt::PlainText) << "a name in the question is never markup";
    EXPECT_EQ(box->text(), "Quit <b>Talvane</b>?");
    EXPECT_EQ(box->informativeText(), "5 crew will be disconnected.");
    EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Cancel)) << "Return does not quit";
    ASSERT_NE(confirmationAction(box), nullptr);
    EXPECT_EQ(confirmationAction(box)->text(), "Quit");
    EXPECT_TRUE(box->button(QMessageBox::Cancel)->icon().isNull());

    box->button(QMessageBox::Cancel)->click();
    // The count is read once the box is gone, so a callback that came late, during closing, would
    // still show up.
    ASSERT_TRUE(waitUntil([&] { return box.isNull(); }));
    EXPECT_EQ(confirmed, 0);

    // Without a parent the box must work as a top-level window.
    box = openConfirmation(nullptr, "Quit Talvane?", "1 crew will be disconnected.", "Quit", [&] { ++confirmed; });
    EXPECT_TRUE(box->isVisible()) << "a window of its own, with none to sit on";
    confirmationAction(box)->click();
    ASSERT_TRUE(waitUntil([&] { return box.isNull(); }));
    EXPECT_EQ(confirmed, 1);
}

}  // namespace
}  // namespace talvane
