/*
 * Drives a Picker through its popup without simulated mouse input: the test opens the popup, reads
 * the QMenu behind it, triggers an action and then checks the index and signals that a combo box
 * would give. A second test covers the placeholder and the picker without items.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QSignalSpy>

#include "kit/picker.hpp"

namespace talvane {
namespace {

TEST(Picker, OpensTheKitsMenuWithTheCurrentItemTickedAndChoosingActsAsTheListDid) {
    QWidget window;
    // The window owns the picker and deletes it at the end of the test.
    auto* picker = new Picker(&window);
    picker->setFixedWidth(240);
    for (const char* item : {"Production", "R&D", "Audio"}) picker->addItem(QString::fromUtf8(item));
    picker->setCurrentIndex(1);
    window.show();
    // The spies have to exist before the action is triggered, since they record only later
    // emissions.
    QSignalSpy activated(picker, &QComboBox::activated);
    QSignalSpy textActivated(picker, &QComboBox::textActivated);

    picker->showPopup();
    QMenu* menu = picker->popupMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 3);
    // In a menu text "&D" would underline the D, so the item "R&D" has to be doubled to show one
    // ampersand.
    EXPECT_EQ(menu->actions().at(1)->text(), "R&&D") << "an ampersand is text, not a mnemonic";
    for (int index = 0; index < 3; ++index)
        EXPECT_EQ(menu->actions().at(index)->icon().isNull(), index != 1) << "only the current item is ticked";
    EXPECT_EQ(menu->activeAction(), menu->actions().at(1));
    EXPECT_GE(menu->minimumWidth(), picker->width());

    menu->actions().at(2)->trigger();
    EXPECT_EQ(picker->currentIndex(), 2);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toInt(), 2);
    ASSERT_EQ(textActivated.count(), 1);
    EXPECT_EQ(textActivated.at(0).at(0).toString(), "Audio");

    // The next opening ticks the new current item.
    picker->hidePopup();
    // The menu is fetched again after reopening, so the checks do not rely on the earlier pointer
    // still being valid.
    picker->showPopup();
    EXPECT_FALSE(picker->popupMenu()->actions().at(2)->icon().isNull());
    EXPECT_TRUE(picker->popupMenu()->actions().at(1)->icon().isNull());
    picker->hidePopup();
}

TEST(Picker, WithNothingChosenItShowsItsPlaceholderAndAnEmptyPickerOpensNothing) {
    Picker picker;
    picker.setFixedWidth(200);
    picker.setPlaceholderText(QStringLiteral("No party to cue"));
    EXPECT_EQ(picker.shownText(), "No party to cue");
    picker.showPopup();
    EXPECT_EQ(picker.popupMenu(), nullptr);
    picker.addItem(QStringLiteral("Stage"));
    // Chosen explicitly, so the check does not depend on whether adding the first item selects it.
    picker.setCurrentIndex(0);
    EXPECT_EQ(picker.shownText(), "Stage");
}

}  // namespace
}  // namespace talvane
