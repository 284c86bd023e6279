/*
 * Checks that a keyed list of widgets is brought in line with new data without rebuilding the rows
 * that stay. Two successive syncs remove, reorder, update and add keys, and an empty one clears
 * the list.
 */
#include "kit/keyed_widgets.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

namespace talvane {
namespace {

struct Item {
    int id;
    QString text;
};

TEST(KeyedWidgets, ReusesWidgetsOfKeysThatStayAndFollowsTheOrder) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* header = new QLabel("header");
    layout->addWidget(header);
    // The rows start at layout index 1, so the header at index 0 must survive each sync.
    KeyedWidgets<int> rows(layout, 1);
    int created = 0;
    auto sync = [&](std::vector<Item> items) {
        rows.sync(
            items, [](const Item& i) { return i.id; },
            [&](const Item& i) {
                // Counts the widgets built: three at first, then one more for key 4, as 2 and 3
                // are reused.
                ++created;
                auto* edit = new QLineEdit(i.text);
                // The update step sets the placeholder, not the text, so a typed draft can outlive
                // it.
                return edit;
            },
            [](QWidget* w, const Item& i) { static_cast<QLineEdit*>(w)->setPlaceholderText(i.text); });
    };

    sync({{1, "a"}, {2, "b"}, {3, "c"}});
    EXPECT_EQ(created, 3);
    auto* second = static_cast<QLineEdit*>(rows.find(2));
    second->setText("draft being typed");

    sync({{3, "c"}, {2, "b2"}, {4, "d"}});
    EXPECT_EQ(created, 4);
    EXPECT_EQ(rows.find(2), second);
    EXPECT_EQ(second->text(), "draft being typed");
    EXPECT_EQ(second->placeholderText(), "b2");
    EXPECT_EQ(rows.find(1), nullptr);
    ASSERT_EQ(layout->count(), 4);
    EXPECT_EQ(layout->itemAt(0)->widget(), header);
    EXPECT_EQ(layout->itemAt(1)->widget(), rows.find(3));
    EXPECT_EQ(layout->itemAt(2)->widget(), second);
    EXPECT_EQ(layout->itemAt(3)->widget(), rows.find(4));

    sync({});
    EXPECT_EQ(layout->count(), 1);
    EXPECT_EQ(rows.size(), 0u);
}

}  // namespace
}  // namespace talvane
