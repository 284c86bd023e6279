/*
 * Checks the confirmation dialog as its user meets it: its texts and window modality, the ways of
 * leaving it, and what Return does for a harmless and for a destructive action. The tests open it
 * with open(), which returns at once, so they can drive the dialog from the same function and read
 * its signals through spies.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "kit/confirm_dialog.hpp"
#include "kit/styled_button.hpp"
#include "platform/qt_wait.hpp"

namespace talvane {
namespace {

using testing::waitUntil;

// The title carries markup on purpose: shown as rich text it would lose its tags, so the plain
// text checks have something to catch.
ConfirmDialog::Texts replaceTexts(bool destructive) {
    return {QStringLiteral("Replace your parties and roles with “<b>Sunday</b>”?"),
            QStringLiteral("You can still edit it, and nothing changes for phones until you save."),
            QStringLiteral("Use template"), QStringLiteral("Cancel"), destructive};
}

TEST(ConfirmDialog, OpensWithoutALoopShowsItsTextsPlainAndWrapsTheTitle) {
    QWidget owner;
    owner.show();
    auto* dialog = new ConfirmDialog(replaceTexts(false), &owner);
    dialog->open();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto* title = dialog->findChild<QLabel*>(QStringLiteral("confirmTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), replaceTexts(false).title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_TRUE(title->wordWrap());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("confirmBody"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog->confirmButton()->text(), "Use template");
    EXPECT_EQ(dialog->cancelButton()->text(), "Cancel");
    dialog->reject();
}

TEST(ConfirmDialog, OnlyTheConfirmingButtonConfirmsAndEveryWayOutDeletesTheDialog) {
    QWidget owner;
    owner.show();
    // The order matters: index 0 is the way that confirms, and the expected counts below are
    // chosen by that index.
    const std::function<void(ConfirmDialog*)> ways[] = {
        [](ConfirmDialog* d) { d->confirmButton()->click(); },
        [](ConfirmDialog* d) { d->cancelButton()->click(); },
        [](ConfirmDialog* d) { QTest::keyClick(d, Qt::Key_Escape); },
        [](ConfirmDialog* d) { d->close(); },
    };
    int way = 0;
    for (const auto& leave : ways) {
        // The QPointer turns null when the dialog is destroyed, which lets the test watch for the
        // deletion without touching a dangling pointer.
        QPointer<ConfirmDialog> dialog = new ConfirmDialog(replaceTexts(false), &owner);
        QSignalSpy confirmed(dialog.data(), &ConfirmDialog::confirmed);
        QSignalSpy rejected(dialog.data(), &QDialog::rejected);
        dialog->open();
        leave(dialog);
        EXPECT_EQ(confirmed.count(), way == 0 ? 1 : 0) << "way " << way;
        EXPECT_EQ(rejected.count(), way == 0 ? 0 : 1) << "way " << way;
        // Deletion may come with a later turn of the event loop, so the test waits for it instead
        // of checking at once.
        EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); })) << "way " << way;
        ++way;
    }
}

TEST(ConfirmDialog, ADestructiveActionIsRedAndReturnDoesNotTakeItUnasked) {
    QWidget owner;
    owner.show();
    for (const bool destructive : {false, true}) {
        auto* dialog = new ConfirmDialog(replaceTexts(destructive), &owner);
        QSignalSpy confirmed(dialog, &ConfirmDialog::confirmed);
        dialog->open();
        EXPECT_EQ(dialog->confirmButton()->buttonStyle().kind,
                  destructive ? ButtonStyle::Kind::Danger : ButtonStyle::Kind::Primary);
        // With the focus on the dialog itself, Return reaches its default button handling, not a
        // button that happens to hold the focus.
        dialog->setFocus();
        QTest::keyClick(dialog, Qt::Key_Return);
        EXPECT_EQ(confirmed.count(), destructive ? 0 : 1) << destructive;
        // The harmless dialog has already been accepted by Return; the destructive one is still
        // open and has to be dismissed.
        if (destructive) dialog->reject();
    }
}

}  // namespace
}  // namespace talvane
