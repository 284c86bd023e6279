/*
 * Shows the people asking to join as cards, each with a role picker and buttons to decline or let
 * in. The panel matches the host's requests to existing cards by id, so a card and its picked role
 * survive status updates. It has no layout of its own: it computes the columns and places the
 * cards itself, and reports a matching height for a given width. Answers go to the host, and cards
 * come and go only through the panel's refresh.
 */
#include "shared/join_requests.hpp"

#include <QHBoxLayout>
#include <QLayoutItem>
#include <QVBoxLayout>
#include <algorithm>

#include "kit/brand_card.hpp"
#include "kit/chip.hpp"
#include "kit/elided_label.hpp"
#include "kit/palette.hpp"
#include "kit/person_avatar.hpp"
#include "kit/styled_button.hpp"
#include "kit/typeface.hpp"
#include "shared/shared_texts.hpp"
#include "shared/talvane_host.hpp"
#include "shared/view_parts.hpp"

namespace talvane {

using namespace shared_view;

namespace {
constexpr int kMinColumn = 320;
constexpr int kGridGap = 16;

// A card's height in a layout: without the shadow strip below it, which the style leaves out of
// its footprint, so that cards stand exactly their gap apart as they do in a box layout.
int footprintHeight(QWidget* card, int width) {
    // A temporary item used only for measuring; destroying a QWidgetItem leaves its widget alone.
    const QWidgetItem item(card);
    return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

// A small caption in spaced monospace type. It does not change the case, so callers pass capitals
// themselves.
class MonoCaps : public QLabel {
  public:
    explicit MonoCaps(const QString& text) {
        setTextFormat(Qt::PlainText);
        QFont font = Typeface::mono(11, QFont::Medium);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
        setFont(font);
        setText(text);
        setTextColour(this, Palette::inkSecondary);
    }
};
}  // namespace

// The card keeps its own copy of the request and reads the id from it at click time. role_ is set
// before the first refreshRoles(), which needs it to select the entry and to enable the button.
JoinRequestRow::JoinRequestRow(TalvaneHost& talvane, TalvaneStatus::JoinRequest request, QWidget* parent)
    : BrandCard(16, parent), talvane_(talvane), request_(std::move(request)) {
    QVBoxLayout* content = BrandCard::content();
    content->setSpacing(14);

    auto* header = row(12);
    avatar_ = new PersonAvatar(request_.name, request_.photo, request_.color, 36);
    avatar_->setFixedSize(36, 36);
    header->addWidget(avatar_, 0, Qt::AlignVCenter);
    auto* lines = column(2);
    lines->addWidget(new MonoCaps(QStringLiteral("WANTS TO JOIN")));
    auto* nameRow = row(6);
    name_ = elidedLabel(request_.name, Typeface::sans(16, QFont::Bold), Palette::ink);
    // The name keeps its own width (shortened only when the card is full), the chip right beside it.
    name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    chip_ = new Chip(requestChipText(request_.verified), Palette::sunken, Palette::inkSecondary, false);
    nameRow->addWidget(name_);
    nameRow->addWidget(chip_, 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    lines->addLayout(nameRow);
    account_ = elidedLabel(requestAccountText(request_.verified), Typeface::sans(12, QFont::Normal), Palette::inkSecondary);
    lines->addWidget(account_);
    header->addLayout(lines, 1);
    content->addLayout(header);

    picker_ = picker(QStringLiteral("Role"), Typeface::sans(14, QFont::Normal));
    content->addWidget(picker_);
    // activated fires only for a choice made by the user, so entries set from code in
    // refreshRoles() do not come back through chooseRole().
    connect(picker_, &QComboBox::activated, this, [this](int index) { chooseRole(picker_->itemText(index)); });

    auto* answers = row(8);
    decline_ = new StyledButton(QStringLiteral("Decline"), SecondaryButtonStyle(40));
    decline_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    letIn_ = new StyledButton(QStringLiteral("Let in"), PrimaryButtonStyle(40));
    letIn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    answers->addWidget(decline_, 1);
    answers->addWidget(letIn_, 1);
    content->addLayout(answers);

    connect(decline_, &QAbstractButton::clicked, this, [this] { talvane_.declineRequest(request_.id); });
    connect(letIn_, &QAbstractButton::clicked, this, [this] {
        // The button's enabled state dates from the last refresh, so the role is checked again at
        // the moment of the click.
        if (!talvane_.canLetIn(role_)) return;
        talvane_.approveRequest(request_.id, role_);
    });
    connect(&talvane_, &TalvaneHost::showChanged, this, &JoinRequestRow::refreshRoles);

    // The role preset happens once, when the card first appears; a hand-picked role stays.
    role_ = talvane_.defaultRole();
    refreshRoles();
}

// Updates the card in place. role_ is not touched, so new request data does not undo the picked
// role.
void JoinRequestRow::setRequest(const TalvaneStatus::JoinRequest& request) {
    if (request == request_) return;
    request_ = request;
    avatar_->set(request.name, request.photo, request.color);
    name_->setFullText(request.name);
    chip_->set(requestChipText(request.verified), Palette::sunken, Palette::inkSecondary, false);
    account_->setFullText(requestAccountText(request.verified));
}

void JoinRequestRow::chooseRole(const QString& role) {
    role_ = role;
    refreshRoles();
}

QString JoinRequestRow::chipText() const { return requestChipText(request_.verified); }
QString JoinRequestRow::accountText() const { return requestAccountText(request_.verified); }

// Brings the picker in line with the host's roles, then updates the button, because a change of
// roles can also change who may be let in.
void JoinRequestRow::refreshRoles() {
    const QStringList roles = talvane_.roleNames();
    // Clearing and refilling would otherwise emit index changes for selections nobody made.
    const QSignalBlocker block(picker_);
    QStringList items;
    for (int i = 0; i < picker_->count(); ++i) items << picker_->itemText(i);
    // The list is rebuilt only when the names or their order differ.
    if (items != roles) {
        picker_->clear();
        picker_->addItems(roles);
    }
    // A role missing from the list gives index -1, which leaves the picker without a selection.
    // role_ keeps its value, so the entry is selected again if the role returns.
    picker_->setCurrentIndex(static_cast<int>(roles.indexOf(role_)));
    refreshButtons();
}

void JoinRequestRow::refreshButtons() {
    const bool enabled = talvane_.canLetIn(role_);
    letIn_->setEnabled(enabled);
    dimWhenDisabled(letIn_);
}

JoinRequestsPanel::JoinRequestsPanel(TalvaneHost& talvane, Arrangement arrangement, int spacing, QWidget* parent)
    : QWidget(parent), talvane_(talvane), arrangement_(arrangement), spacing_(spacing) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Tells an enclosing layout to ask heightForWidth(), since the height depends on how many
    // columns fit.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&talvane_, &TalvaneHost::statusChanged, this, &JoinRequestsPanel::refresh);
    refresh();
}

// Builds the next list in the order of the requests, taking over existing cards by id, creating
// those that are new and deleting those left over.
void JoinRequestsPanel::refresh() {
    const auto status = talvane_.status();
    // A missing status or a missing request list counts as no requests, which removes the cards
    // and hides the panel.
    const std::vector<TalvaneStatus::JoinRequest> requests =
        status && status->requests ? *status->requests : std::vector<TalvaneStatus::JoinRequest>{};
    std::vector<std::pair<std::uint64_t, JoinRequestRow*>> next;
    for (const auto& request : requests) {
        // Entries already taken have a null widget and are skipped, so an id listed twice gets two
        // cards instead of one card stored twice.
        auto found = std::find_if(rows_.begin(), rows_.end(), [&](const auto& e) { return e.first == request.id && e.second; });
        JoinRequestRow* widget = nullptr;
        if (found != rows_.end()) {
            widget = found->second;
            // Marks the card as taken; the clean-up loop below then deletes a null pointer here,
            // which does nothing.
            found->second = nullptr;
            widget->setRequest(request);
        } else {
            widget = new JoinRequestRow(talvane_, request, this);
            // A card that grows or shrinks (a long name, the style's controls) moves the others.
            widget->installEventFilter(this);
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            widget->show();
        }
        next.emplace_back(request.id, widget);
    }
    // Must run before rows_ is replaced, while the old list still holds the cards nobody took
    // over.
    for (auto& [id, widget] : rows_) delete widget;
    rows_ = std::move(next);
    setVisible(!rows_.empty());
    // The surrounding layout learns of the new height here, but the panel's size may stay the same
    // and then no resize event comes, so the cards are placed directly as well.
    updateGeometry();
    place();
}

// Returns null when no card has this id; the panel keeps ownership of the card.
JoinRequestRow* JoinRequestsPanel::row(std::uint64_t request) const {
    for (const auto& [id, widget] : rows_)
        if (id == request) return widget;
    return nullptr;
}

std::vector<std::uint64_t> JoinRequestsPanel::rowIds() const {
    std::vector<std::uint64_t> ids;
    for (const auto& entry : rows_) ids.push_back(entry.first);
    return ids;
}

int JoinRequestsPanel::columnsFor(int width) const {
    if (arrangement_ == Arrangement::column) return 1;
    // The last column needs no gap after it, hence the extra gap on the width. At 700 this is 716
    // / 336 = 2 columns, at 655 it is 671 / 336 = 1, and a very narrow panel still gets one.
    return std::max(1, (width + kGridGap) / (kMinColumn + kGridGap));
}

// Must use the same columns, gap and row heights as place(), or the reported height will not fit
// the cards. In a grid at width 700, two columns are 342 wide each, and three cards of height 180
// give 180 + 16 + 180 = 376.
int JoinRequestsPanel::heightForWidth(int width) const {
    if (rows_.empty()) return 0;
    const int columns = columnsFor(width);
    const int gap = arrangement_ == Arrangement::grid ? kGridGap : spacing_;
    const int columnWidth = (width - (columns - 1) * gap) / columns;
    int total = 0;
    for (std::size_t start = 0; start < rows_.size(); start += static_cast<std::size_t>(columns)) {
        int tallest = 0;
        for (std::size_t i = start; i < std::min(rows_.size(), start + static_cast<std::size_t>(columns)); ++i) {
            tallest = std::max(tallest, footprintHeight(rows_[i].second, columnWidth));
        }
        // The gap is added before each row but the first, so none is left at the bottom.
        total += tallest + (start ? gap : 0);
    }
    return total;
}

QSize JoinRequestsPanel::sizeHint() const {
    const int width = arrangement_ == Arrangement::grid ? 700 : 344;
    return {width, heightForWidth(width)};
}

// Before the panel has a width, the hinted width is used to work out the height. The zero width
// lets it shrink freely.
QSize JoinRequestsPanel::minimumSizeHint() const { return {0, heightForWidth(width() > 0 ? width() : sizeHint().width())}; }

void JoinRequestsPanel::resizeEvent(QResizeEvent*) { place(); }

// A card receives LayoutRequest when its content needs a new layout, and the panel then measures
// and places all cards again. The event still goes on to the card through the base class result.
bool JoinRequestsPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && watched->parent() == this) {
        updateGeometry();
        place();
    }
    return QWidget::eventFilter(watched, event);
}

// Goes row by row: the first loop finds the tallest card, the second gives that height to the
// whole row so the cards end level. In a grid at width 700 the second card starts at x = 342 + 16
// = 358. Setting the geometry through QWidgetItem uses the same footprint that footprintHeight()
// measures.
void JoinRequestsPanel::place() {
    if (rows_.empty()) return;
    const int columns = columnsFor(width());
    const int gap = arrangement_ == Arrangement::grid ? kGridGap : spacing_;
    const int columnWidth = (width() - (columns - 1) * gap) / columns;
    int y = 0;
    for (std::size_t start = 0; start < rows_.size(); start += static_cast<std::size_t>(columns)) {
        int tallest = 0;
        const std::size_t end = std::min(rows_.size(), start + static_cast<std::size_t>(columns));
        for (std::size_t i = start; i < end; ++i) {
            tallest = std::max(tallest, footprintHeight(rows_[i].second, columnWidth));
        }
        for (std::size_t i = start; i < end; ++i)
            QWidgetItem(rows_[i].second)
                .setGeometry(QRect(static_cast<int>(i - start) * (columnWidth + gap), y, columnWidth, tallest));
        y += tallest + gap;
    }
}

}  // namespace talvane
