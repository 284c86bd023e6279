/*
 * Lays out the crew table and the section around it. The header and each crew row use the same
 * layout class, which takes its widths from CrewTable::columnWidths(), so separate widgets line up
 * as one table. CrewView listens to the host and passes the status and role names to setContent(),
 * which creates or updates rows keyed by station id. Menu actions travel the other way: from a row
 * through the table's callbacks to the host, by station id.
 */
#include "main_window/crew_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "kit/brand_card.hpp"
#include "kit/elided_label.hpp"
#include "kit/palette.hpp"
#include "kit/person_avatar.hpp"
#include "kit/typeface.hpp"
#include "main_window/main_texts.hpp"
#include "shared/join_requests.hpp"
#include "shared/person_menu.hpp"
#include "shared/talvane_host.hpp"
#include "shared/view_parts.hpp"

namespace talvane {

using namespace main_view;
using namespace shared_view;

namespace {

constexpr int kSidePadding = 20;
constexpr int kCellSpacing = 16;
// The width PARTIES keeps while the fixed columns shrink; it gives way itself only when they have
// reached zero.
constexpr int kFlexibleLeast = 120;
constexpr int kMenuSlot = 44;

// The cells of a header or crew row on the table's columns, each framed to its column's width
// and centred vertically, then the person-menu slot when there is one.
class ColumnsLayout : public QLayout {
  public:
    ColumnsLayout(QWidget* parent, int verticalPadding) : QLayout(parent) {
        setContentsMargins(kSidePadding, verticalPadding, kSidePadding, verticalPadding);
    }
    // Deletes the layout items only. The cell widgets belong to the parent widget, and a
    // QWidgetItem doesn't delete its widget.
    ~ColumnsLayout() override { qDeleteAll(items_); }
    void addCell(QWidget* cell) {
        // A layout doesn't reparent widgets by itself; without this the cell would not become a
        // child of the row's widget.
        addChildWidget(cell);
        items_.push_back(new QWidgetItem(cell));
        invalidate();
    }
    // Call at most once and after all column cells: setGeometry() gives the menu width to any item
    // past the last column, and the width sums count a single slot.
    void addSlot(QWidget* slot) {
        addCell(slot);
        hasSlot_ = true;
    }
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return index >= 0 && index < count() ? items_[index] : nullptr; }
    // The caller owns the item taken out, as QLayout requires, so the destructor no longer sees
    // it.
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        return items_.takeAt(index);
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    QSize sizeHint() const override { return size(natural()); }
    // Counts the cells as zero wide, so a row may shrink to its gaps, slot and margins: 164 with a
    // slot (80 + 44 + 40), 104 without. columnWidths() then squeezes the columns instead of the
    // window being held open.
    QSize minimumSize() const override { return size(0); }
    // Example with a slot and a row 854 wide: the margins leave 814, five gaps and the slot leave
    // 690 for the cells, and the columns get 200, 150, 120, 90 and 130.
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        const QRect inner = rect.marginsRemoved(contentsMargins());
        const std::vector<int> widths = CrewTable::columnWidths(cellsWidth(inner.width()));
        int x = inner.left();
        for (int i = 0; i < count(); ++i) {
            const int width = i < static_cast<int>(widths.size()) ? widths[static_cast<std::size_t>(i)] : kMenuSlot;
            // A cell is never taller than the row allows. A cell of 24 in an inner height of 40
            // starts 8 down, which centres it.
            const int height = std::min(inner.height(), items_[i]->sizeHint().height());
            items_[i]->setGeometry(QRect(x, inner.top() + (inner.height() - height) / 2, width, height));
            x += width + kCellSpacing;
        }
    }

  private:
    // The least width at which no fixed column shrinks: 120 for PARTIES plus 570 for the others,
    // 690 in all.
    int natural() const {
        int width = kFlexibleLeast;
        for (const auto& column : CrewTable::columns()) width += column.width.value_or(0);
        return width;
    }
    // The reverse of the sum in size(); both must count gaps and slot alike, or the hinted width
    // would not yield the natural columns.
    int cellsWidth(int innerWidth) const {
        return innerWidth - (count() - 1) * kCellSpacing - (hasSlot_ ? kMenuSlot : 0);
    }
    QSize size(int cells) const {
        int height = 0;
        for (QLayoutItem* item : items_) height = std::max(height, item->sizeHint().height());
        const QMargins m = contentsMargins();
        return {cells + (count() - 1) * kCellSpacing + (hasSlot_ ? kMenuSlot : 0) + m.left() + m.right(),
                height + m.top() + m.bottom()};
    }
    QList<QLayoutItem*> items_;
    bool hasSlot_ = false;
};

QWidget* headerRow(bool withMenuSlot) {
    auto* header = new QWidget;
    auto* layout = new ColumnsLayout(header, 10);
    QFont font = Typeface::mono(11, QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    bool first = true;
    for (const auto& column : CrewTable::columns()) {
        auto* cell = new QWidget;
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(8);
        // Where the rows' avatars are. A box layout puts no spacing beside a spacer, so the
        // avatar's gap to the name is part of it.
        if (first) cellLayout->addSpacing(24 + cellLayout->spacing());
        first = false;
        cellLayout->addWidget(elidedLabel(column.title, font, Palette::inkSecondary), 1);
        layout->addCell(cell);
    }
    // An empty slot takes the same room as the rows' menus; without it the header's columns would
    // drift from those below.
    if (withMenuSlot) layout->addSlot(new QWidget);
    return header;
}

// A divider and one line of cells for a station. The callbacks are held as pointers to the table's
// own members, so they must outlive any use of the row's menu.
class CrewTableRow : public QWidget {
  public:
    CrewTableRow(bool withMenuSlot, CrewTable::Move* move, CrewTable::Remove* remove) : move_(move), remove_(remove) {
        auto* outer = column(this, 0);
        outer->addWidget(divider());
        auto* lineHost = new QWidget;
        auto* line = new ColumnsLayout(lineHost, 12);
        outer->addWidget(lineHost);
        const auto& columns = CrewTable::columns();
        // texts has five places, so columns() may not grow beyond five without it, and set() fills
        // them in the same order.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            auto* cell = new QWidget;
            auto* cellLayout = new QHBoxLayout(cell);
            cellLayout->setContentsMargins(0, 0, 0, 0);
            cellLayout->setSpacing(8);
            if (i == 0) {
                avatar = new PersonAvatar(QString(), std::nullopt, std::nullopt, 24);
                avatar->setFixedSize(24, 24);
                cellLayout->addWidget(avatar);
            }
            texts[i] = elidedLabel(QString(), Typeface::sans(14, i == 0 ? QFont::DemiBold : QFont::Normal), Palette::ink);
            cellLayout->addWidget(texts[i], 1);
            line->addCell(cell);
        }
        if (withMenuSlot) {
            slot = new QWidget;
            // The fixed height keeps a row without a menu as tall in this place as one with a
            // menu.
            slot->setFixedHeight(28);
            auto* slotLayout = new QHBoxLayout(slot);
            slotLayout->setContentsMargins(0, 0, 0, 0);
            line->addSlot(slot);
        }
    }

    // Used for new and existing rows alike, so each value is written again on every call.
    void set(const TalvaneStatus::Station& station, const TalvaneStatus& status, const QStringList& roles) {
        // The menu's actions read this member when they are chosen, so a menu made earlier still
        // acts on the latest record.
        station_ = station;
        avatar->set(station.name, station.photo, station.color);
        texts[0]->setFullText(crewNameText(station));
        texts[1]->setFullText(station.role);
        texts[2]->setFullText(partiesText(station, status.parties));
        texts[3]->setFullText(delayText(station));
        texts[4]->setFullText(headsetText(station));
        if (!slot) return;
        // A station that doesn't say whether it is local counts as not local and gets a menu.
        const bool local = station.local.value_or(false);
        // Without a move callback no roles are offered, which leaves the menu with nothing to move
        // to.
        const QStringList offered = *move_ ? roles : QStringList{};
        if (local) {
            // A local station has no menu. Deleting the widget also takes it out of the slot's
            // layout, and the null lets a later call make a new one.
            delete menu;
            menu = nullptr;
        } else if (menu) {
            menu->set(station.name, station.role, offered);
        } else {
            menu = new PersonMenu(
                station.name, station.role, offered, 28,
                [this](const QString& role) {
                    if (*move_) (*move_)(station_, role);
                },
                [this] { (*remove_)(station_); });
            menu->setFixedSize(44, 28);
            slot->layout()->addWidget(menu);
        }
    }

    PersonAvatar* avatar = nullptr;
    ElidedLabel* texts[5] = {};
    QWidget* slot = nullptr;
    PersonMenu* menu = nullptr;

  private:
    TalvaneStatus::Station station_;
    CrewTable::Move* move_;
    CrewTable::Remove* remove_;
};

}  // namespace

// Divides the width among the columns. At 1000 the fixed ones keep their 570 and PARTIES gets 430.
// At 405 the scale is (405 - 120) / 570 = 0.5, giving 100, 75, 120, 45 and 65. At 100 the scale is
// 0 and PARTIES takes all 100. Negative widths give zeros.
std::vector<int> CrewTable::columnWidths(int cellsWidth) {
    std::vector<int> widths;
    int fixed = 0;
    for (const auto& column : columns()) fixed += column.width.value_or(0);
    // Below the natural width the fixed columns share what PARTIES leaves, in proportion.
    const double scale = cellsWidth >= fixed + kFlexibleLeast
                             ? 1.0
                             : std::max(0, cellsWidth - kFlexibleLeast) / static_cast<double>(fixed);
    // Sums the widths after they are cut to whole pixels, so the lost fractions go to PARTIES and
    // the columns still fill the row.
    int used = 0;
    for (const auto& column : columns()) {
        const int width = column.width ? static_cast<int>(*column.width * scale) : 0;
        widths.push_back(width);
        used += width;
    }
    // Needs a second pass, because DELAY and HEADSET come after PARTIES and must be counted before
    // the rest is known.
    for (std::size_t i = 0; i < widths.size(); ++i)
        if (!columns()[i].width) widths[i] = std::max(0, cellsWidth - used);
    return widths;
}

// A column without a width takes what is left. Keep exactly one such column: each would be given
// the whole rest, and kFlexibleLeast is reserved once.
const std::vector<CrewTable::Column>& CrewTable::columns() {
    static const std::vector<Column> all{{QStringLiteral("NAME"), 200},
                                         {QStringLiteral("ROLE"), 150},
                                         {QStringLiteral("PARTIES"), std::nullopt},
                                         {QStringLiteral("DELAY"), 90},
                                         {QStringLiteral("HEADSET"), 130}};
    return all;
}

CrewTable::CrewTable(Move move, Remove remove, QWidget* parent)
    : BrandCard(0, parent), move_(std::move(move)), remove_(std::move(remove)), rows_(nullptr) {
    QVBoxLayout* content = BrandCard::content();
    content->setSpacing(0);

    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(20, 20, 20, 20);
    heading->addWidget(cardTitle(QStringLiteral("Who's on")));
    heading->addStretch(1);
    count_ = plainLabel(QString(), Typeface::sans(14, QFont::Normal), Palette::inkSecondary);
    heading->addWidget(count_);
    content->addLayout(heading);
    content->addWidget(divider());
    // Tests the member, since the parameter has been moved from by now. A table without a remove
    // callback has no menu slots at all.
    content->addWidget(headerRow(static_cast<bool>(remove_)));

    rowsLayout_ = column(0);
    content->addLayout(rowsLayout_);
    // The keyed rows need their layout, which doesn't exist in the initializer list, so they start
    // on null and are replaced here, before the first setContent().
    rows_ = KeyedWidgets<std::uint32_t>(rowsLayout_);

    nobody_ = new QWidget;
    auto* nobodyLayout = column(nobody_, 0);
    nobodyLayout->addWidget(divider());
    auto* nobodyText = plainLabel(QStringLiteral("Nobody yet."), Typeface::sans(14, QFont::Normal), Palette::inkSecondary);
    setTextInset(nobodyText, {20, 20, 20, 20});
    nobodyLayout->addWidget(nobodyText);
    content->addWidget(nobody_);
    setContent(std::nullopt, {});
}

// Replaces what the table shows. The callbacks below may dereference status because they run per
// crew member, and without a status the crew is empty.
void CrewTable::setContent(const std::optional<TalvaneStatus>& status, const QStringList& roles) {
    status_ = status;
    roles_ = roles;
    count_->setText(connectedText(status));
    const auto crew = status ? status->crew() : std::vector<TalvaneStatus::Station>{};
    const bool withMenu = static_cast<bool>(remove_);
    // Rows are matched by station id, so a station that stays on has its row updated, with its
    // menu kept, instead of being built again.
    rows_.sync(
        crew, [](const TalvaneStatus::Station& s) { return s.id; },
        [&](const TalvaneStatus::Station& s) {
            auto* row = new CrewTableRow(withMenu, &move_, &remove_);
            row->set(s, *status, roles);
            return row;
        },
        [&](QWidget* widget, const TalvaneStatus::Station& s) { static_cast<CrewTableRow*>(widget)->set(s, *status, roles); });
    nobody_->setVisible(crew.empty());
}

QString CrewTable::headingCount() const { return count_->text(); }
// Asks for the widget's own hidden flag, as isVisible() would also be false while the window isn't
// shown.
bool CrewTable::showsNobody() const { return !nobody_->isHidden(); }

// Gives the cells in column order, or an empty list for a station without a row. The cast holds
// because setContent() puts only CrewTableRow widgets into rows_.
QStringList CrewTable::rowTexts(std::uint32_t station) const {
    auto* row = static_cast<CrewTableRow*>(rows_.find(station));
    if (!row) return {};
    QStringList texts;
    for (auto* label : row->texts) texts << label->text();
    return texts;
}

// Null for an unknown station, for a local one, and in a table built without a remove callback.
PersonMenu* CrewTable::personMenu(std::uint32_t station) const {
    auto* row = static_cast<CrewTableRow*>(rows_.find(station));
    return row ? row->menu : nullptr;
}

CrewView::CrewView(TalvaneHost& talvane, QWidget* parent) : QWidget(parent), talvane_(talvane) {
    auto* layout = column(this, 24);
    layout->addWidget(sectionHeader(sectionNumber(TalvaneSection::crew), QStringLiteral("Crew"), QStringLiteral("Who's on"),
                                    QStringLiteral("Delay is the phone's network trip plus its jitter buffer. Under 80 ms "
                                                   "mouth to ear feels like a wired intercom.")));
    requests_ = new JoinRequestsPanel(talvane, JoinRequestsPanel::Arrangement::grid);
    layout->addWidget(requests_);
    // The callbacks pass only the station's id to the host; the table itself changes when the host
    // reports a new status.
    table_ = new CrewTable(
        [this](const TalvaneStatus::Station& station, const QString& role) { talvane_.moveStation(station.id, role); },
        [this](const TalvaneStatus::Station& station) { talvane_.removeStation(station.id); });
    layout->addWidget(table_);
    layout->addStretch(1);
    connect(&talvane_, &TalvaneHost::statusChanged, this, &CrewView::refresh);
    // The role names offered in the menus come from the host too, so a changed show needs a
    // refresh even if the status stays the same.
    connect(&talvane_, &TalvaneHost::showChanged, this, &CrewView::refresh);
    refresh();
}

void CrewView::refresh() { table_->setContent(talvane_.status(), talvane_.roleNames()); }

}  // namespace talvane
