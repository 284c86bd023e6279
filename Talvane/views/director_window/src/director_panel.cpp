#include "director_window/director_panel.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "director/director_station.hpp"
#include "director_window/cue_bar.hpp"
#include "director_window/director_texts.hpp"
#include "director_window/headset_mix.hpp"
#include "director_window/messages_panel.hpp"
#include "director_window/party_tile.hpp"
#include "director_window/space_talk.hpp"
#include "kit/brand_card.hpp"
#include "kit/chip.hpp"
#include "kit/elided_label.hpp"
#include "kit/level_meter.hpp"
#include "kit/palette.hpp"
#include "kit/rounded_fill.hpp"
#include "kit/scroll_area.hpp"
#include "kit/switch_button.hpp"
#include "kit/symbols.hpp"
#include "kit/text_parts.hpp"
#include "kit/typeface.hpp"
#include "shared/call_texts.hpp"
#include "shared/calls_panel.hpp"
#include "shared/join_requests.hpp"
#include "shared/talvane_host.hpp"

namespace talvane {
namespace {

using namespace director_view;

// A program feed's meter in the header: the party's name and a 100-point meter.
class ProgramMeter : public QWidget {
  public:
    ProgramMeter() {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        name = elidedLabel(QString(), Typeface::sans(14, QFont::DemiBold), Palette::ink);
        // A long party name gives way before the keys beside it do.
        name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        name->setMinimumWidth(36);
        meter = new LevelMeter(6);
        // 100 wide where the header has the room; narrower, down to a readable bar, where the
        // window is narrow and an error or more feeds share the header.
        meter->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        meter->setMinimumWidth(32);
        meter->setMaximumWidth(100);
        row->addWidget(name);
        row->addWidget(meter);
    }
    ElidedLabel* name;
    LevelMeter* meter;
};

// The background band behind the header, on the surface colour.
class Band : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::surface()); }
};

}  // namespace

TileGrid::TileGrid(DirectorStation& station, QWidget* parent) : QWidget(parent), station_(station) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int TileGrid::columnsFor(int width) const {
    const int fit = std::max(1, (width + 14) / (230 + 14));
    if (heightInView_ <= 0 || parties_.empty()) return fit;
    const int parties = static_cast<int>(parties_.size());
    const int rowsInView = std::max(1, (heightInView_ + 14) / (DirectorTile::naturalHeight() + 14));
    const int forRows = (parties + rowsInView - 1) / rowsInView;
    const int forWidth = (width + 14 + (520 + 14) - 1) / (520 + 14);
    return std::clamp(std::max(forRows, forWidth), 1, fit);
}

void TileGrid::setRoomBelow(int height) {
    if (height == roomBelow_) return;
    roomBelow_ = height;
    followAreaHeight();
}

void TileGrid::followAreaHeight() {
    if (!followed_) return;
    const int inView = std::max(0, followed_->height() - y() - roomBelow_);
    if (inView == heightInView_) return;
    const int columns = columnsFor(width());
    heightInView_ = inView;
    if (columnsFor(width()) == columns) return;
    updateGeometry();
    place();
}

int TileGrid::heightForWidth(int width) const {
    if (parties_.empty()) return 0;
    const int columns = columnsFor(width);
    const int rows = (static_cast<int>(parties_.size()) + columns - 1) / columns;
    return rows * DirectorTile::naturalHeight() + (rows - 1) * 14;
}

QSize TileGrid::sizeHint() const {
    return {700, heightForWidth(700)};
}

QRect TileGrid::cellRect(std::size_t index) const {
    const int columns = columnsFor(width());
    const int columnWidth = std::max(0, (width() - (columns - 1) * 14) / columns);
    // The rounding leftover is shared on both sides, so the grid stays centred.
    const int left = (width() - (columns * columnWidth + (columns - 1) * 14)) / 2;
    const int column = static_cast<int>(index) % columns;
    const int row = static_cast<int>(index) / columns;
    const int tileHeight = DirectorTile::naturalHeight();
    return {left + column * (columnWidth + 14), row * (tileHeight + 14), columnWidth, tileHeight};
}

DirectorTile* TileGrid::tile(const std::string& party) const {
    const auto it = made_.find(party);
    return it == made_.end() ? nullptr : it->second;
}

void TileGrid::setParties(std::vector<intercom_engine::PartyState> parties) {
    const bool resized = parties.size() != parties_.size();
    parties_ = std::move(parties);
    for (auto it = made_.begin(); it != made_.end();) {
        const auto stays =
            std::find_if(parties_.begin(), parties_.end(),
                         [&](const intercom_engine::PartyState& p) { return p.id == it->first; });
        if (stays == parties_.end()) {
            delete it->second;
            it = made_.erase(it);
        } else {
            it->second->setParty(*stays);
            it->second->refresh();
            ++it;
        }
    }
    // The count decides the columns too, where the column's height is to be filled.
    if (resized || heightInView_ > 0) updateGeometry();
    place();
    makeTilesInView();
}

void TileGrid::refreshTiles() {
    for (auto& [id, tile] : made_) tile->refresh();
}

void TileGrid::followScrolling(ScrollArea* area) {
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &TileGrid::makeTilesInView);
    area->viewport()->installEventFilter(this);
    followed_ = area->viewport();
}

bool TileGrid::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        followAreaHeight();
        makeTilesInView();
    }
    return QWidget::eventFilter(watched, event);
}

void TileGrid::resizeEvent(QResizeEvent*) {
    place();
    makeTilesInView();
}

void TileGrid::moveEvent(QMoveEvent*) {
    followAreaHeight();
}

void TileGrid::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    makeTilesInView();
}

QRect TileGrid::visibleArea() const {
    if (!isVisible()) return {};
    // The grid's own rectangle cut by every ancestor up to the window: what a scroll area or the
    // window's edge leaves of it.
    QRect area = rect();
    for (const QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        area &= QRect(mapFrom(ancestor, QPoint(0, 0)), ancestor->size());
        if (ancestor->isWindow()) break;
    }
    return area;
}

void TileGrid::makeTilesInView() {
    const QRect area = visibleArea();
    if (area.isEmpty()) return;
    for (std::size_t i = 0; i < parties_.size(); ++i) {
        const QRect cell = cellRect(i);
        if (!cell.intersects(area) || made_.count(parties_[i].id)) continue;
        auto* tile = new DirectorTile(station_, parties_[i], this);
        tile->setGeometry(cell);
        tile->show();
        made_.emplace(parties_[i].id, tile);
    }
}

void TileGrid::place() {
    for (std::size_t i = 0; i < parties_.size(); ++i)
        if (DirectorTile* made = tile(parties_[i].id)) made->setGeometry(cellRect(i));
}

DirectorPanel::DirectorPanel(TalvaneHost& talvane, bool scrollable, bool forceWide, QWidget* parent)
    : QWidget(parent),
      talvane_(talvane),
      station_(talvane.director()),
      scrollable_(scrollable),
      forceWide_(forceWide),
      meters_(nullptr),
      crewRows_(nullptr) {
    crewActions_.canMove = [this](std::uint32_t id) { return talvane_.canMove(id); };
    crewActions_.roleNames = [this] { return talvane_.roleNames(); };
    crewActions_.move = [this](std::uint32_t id, const QString& role) {
        talvane_.moveStation(id, role);
    };
    crewActions_.remove = [this](std::uint32_t id) { talvane_.removeStation(id); };

    spaceTalk_ = new SpaceTalk(
        this, [this](bool held) { station_.setSpaceHeld(held); }, this);

    setMinimumSize(1000, 640);
    setFocusPolicy(Qt::StrongFocus);
    setTextColour(this, Palette::ink);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(divider());
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    body->addWidget(buildPartiesColumn(), 1);
    sideHost_ = new QHBoxLayout;
    sideHost_->setContentsMargins(0, 0, 0, 0);
    body->addLayout(sideHost_);
    column->addLayout(body, 1);
    buildSideArea();

    connect(&station_, &DirectorStation::snapshotChanged, this, &DirectorPanel::refreshAll);
    for (auto signal :
         {&DirectorStation::talkChanged, &DirectorStation::listenChanged,
          &DirectorStation::selectedPartyChanged, &DirectorStation::voiceActivatedChanged})
        connect(&station_, signal, this, [this] { grid_->refreshTiles(); });
    for (auto signal :
         {&DirectorStation::errorChanged, &DirectorStation::nameChanged,
          &DirectorStation::voiceActivatedChanged, &DirectorStation::talkChanged,
          &DirectorStation::audioRunningChanged, &DirectorStation::microphoneLateChanged})
        connect(&station_, signal, this, &DirectorPanel::refreshHeader);
    connect(&station_, &DirectorStation::messageTargetChanged, this, [this] {
        if (messages_) messages_->refresh();
    });
    for (auto signal :
         {&DirectorStation::masterLevelChanged, &DirectorStation::announcementLevelChanged,
          &DirectorStation::duckProgramChanged, &DirectorStation::timerChanged})
        connect(&station_, signal, this, [this] { mix_->refresh(); });
    connect(&talvane_, &TalvaneHost::talvaneNameChanged, this, &DirectorPanel::refreshHeader);
    // The server's status or the show setup changed: person menus may come or go.
    connect(&talvane_, &TalvaneHost::statusChanged, this, &DirectorPanel::refreshCrew);
    connect(&talvane_, &TalvaneHost::showChanged, this, &DirectorPanel::refreshCrew);
    connect(&talvane_, &TalvaneHost::serverStateChanged, this, [this] {
        if (onScreen_) talvane_.startDirector();
    });
    connect(voice_, &QCheckBox::clicked, this, [this](bool on) {
        station_.setVoiceActivated(on);
        refreshHeader();
    });
    connect(allTalk_, &QAbstractButton::clicked, this, [this] { station_.toggleAllTalk(); });
    refreshAll();
}

DirectorPanel::~DirectorPanel() = default;

QWidget* DirectorPanel::buildHeader() {
    auto* band = new Band;
    header_ = band;
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(16);
    row->addWidget(new AppMark(44, 12, 9));
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(2);
    title_ = elidedLabel(QString(), Typeface::display(24, QFont::ExtraBold), Palette::ink);
    subtitle_ = elidedLabel(QString(), Typeface::sans(14, QFont::Normal), Palette::inkSecondary);
    // Natural width, shrinking with an ellipsis only when the row runs out of room, and never
    // below a readable start.
    for (ElidedLabel* label : {title_, subtitle_})
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    titleBlock->addWidget(title_);
    titleBlock->addWidget(subtitle_);
    row->addLayout(titleBlock);
    live_ = new Chip(QStringLiteral("Live"), Palette::danger, Qt::white, true);
    row->addWidget(live_);
    row->addStretch(1);
    errorRow_ = new QWidget;
    auto* errorLine = new QHBoxLayout(errorRow_);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(6);
    errorLine->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), Palette::red, 14), 0,
        Qt::AlignVCenter);
    // A long error wraps onto a second line and is then shortened; its tooltip holds all of it.
    error_ = elidedLabel(QString(), Typeface::sans(13, QFont::DemiBold), Palette::red);
    error_->setMaximumLines(2);
    error_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    errorLine->addWidget(error_, 1);
    row->addWidget(errorRow_, 0);
    metersLayout_ = new QHBoxLayout;
    metersLayout_->setSpacing(16);
    meters_ = KeyedWidgets<std::string>(metersLayout_);
    row->addLayout(metersLayout_);
    mix_ = new DirectorMixButton(station_);
    row->addWidget(mix_);
    voice_ = new SwitchButton(QStringLiteral("Voice-activated"));
    voice_->setFont(Typeface::sans(14, QFont::DemiBold));
    voice_->setToolTip(QStringLiteral("Locked talk only sends while you're speaking"));
    row->addWidget(voice_);
    allTalk_ = new FaceKey;
    allTalk_->setFixedHeight(44);
    row->addWidget(allTalk_);
    return band;
}

QWidget* DirectorPanel::buildPartiesColumn() {
    auto* stackHost = new QWidget;
    auto* stack = new QVBoxLayout(stackHost);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(16);
    const QFont headingFont = Typeface::display(24, QFont::Bold);
    const QFont hintFont = Typeface::sans(13, QFont::Normal);
    heading->addWidget(plainLabel(QStringLiteral("Parties"), headingFont, Palette::ink), 0,
                       Qt::AlignTop);
    heading->addStretch();
    // The hint wraps (right-aligned) when the column is narrow; its first line sits on the
    // heading's baseline.
    auto* hint =
        elidedLabel(QStringLiteral("Click to lock talk on. Hold Space for the selected party."),
                    hintFont, Palette::inkSecondary);
    spaceHint_ = hint;
    hint->setMaximumLines(2);
    hint->setAlignment(Qt::AlignRight | Qt::AlignTop);
    hint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    hint->setMinimumWidth(120);
    setTextInset(hint, {0, baselineDrop(headingFont, hintFont), 0, 0});
    heading->addWidget(hint, 1, Qt::AlignTop);
    stack->addLayout(heading);
    // Without a party there is nothing to click or hold Space for: the hint gives way to where
    // the parties come from.
    noParties_ = plainLabel(director_view::noPartiesText(false), Typeface::sans(14, QFont::Normal),
                            Palette::inkSecondary);
    noParties_->setWordWrap(true);
    stack->addWidget(noParties_);
    grid_ = new TileGrid(station_);
    stack->addWidget(grid_);
    cueBar_ = new CueBar(station_);
    stack->addWidget(cueBar_);
    stack->addStretch();
    if (!scrollable_) return stackHost;
    auto* scroll = new ScrollArea;
    // The bar runs in the column's trailing padding, beside the tiles.
    scroll->setBarInsets(24, 7, 24);
    scroll->setWidget(stackHost);
    partiesScroll_ = scroll;
    grid_->followScrolling(partiesScroll_);
    return partiesScroll_;
}

void DirectorPanel::buildSideArea() {
    // Each arrangement holds its own panels: a switch starts a new messages draft.
    delete side_;
    side_ = nullptr;
    crewRows_ = KeyedWidgets<std::uint32_t>(nullptr);
    const bool two = showsTwoSideColumns();
    // In a short window one side column scrolls as one: every card at its own height, none
    // scrolling inside it, so the crew keep their rows below the calls and messages.
    const bool asOne = sideScrollsAsOne();
    auto* sideContent = new QWidget;
    auto* columns = new QHBoxLayout(sideContent);
    columns->setContentsMargins(0, 24, 24, 24);
    columns->setSpacing(16);
    auto* first = new QVBoxLayout;
    first->setContentsMargins(0, 0, 0, 0);
    first->setSpacing(16);

    // Join requests and calls come and go and can outgrow the window: they scroll in their own
    // area, which takes their whole height while it fits and gives way first when the column runs
    // short. No scroll area holds another. Where the rest of the column scrolls as one, this area
    // stays pinned above it, so that a call is in view however far down the crew are scrolled.
    auto* signalBlocks = new QWidget;
    auto* signalsColumn = new QVBoxLayout(signalBlocks);
    signalsColumn->setContentsMargins(0, 0, 0, 0);
    signalsColumn->setSpacing(16);
    requests_ = new JoinRequestsPanel(talvane_, JoinRequestsPanel::Arrangement::column, 14);
    signalsColumn->addWidget(requests_);
    calls_ = new CallsPanel(station_, 16);
    signalsColumn->addWidget(calls_);
    // With neither requests nor calls the area takes no room, and no spacing above the messages.
    requests_->installEventFilter(this);
    calls_->installEventFilter(this);
    signalsArea_ = new ScrollArea;
    // The bar runs over the cards' trailing padding, clear of their borders and of the rounded
    // corners (and shadow) of the first and last card, and far enough in that where the area
    // ends beside a card's corner the bar's end stays inside the card.
    signalsArea_->setBarInsets(14, 10, 14 + BrandCard::shadowRoom);
    signalsArea_->setWidget(signalBlocks);
    signalsArea_->setHeightFollowsContent(140);
    connect(signalsArea_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &DirectorPanel::revealCall);
    // Where even the room the calls may take cannot show every waiting call, the count above
    // them says how many wait, however far the area is scrolled.
    callCount_ = new Chip(QString(), Palette::accent, Qt::white, true);
    callCount_->hide();
    auto* signalsBox = new QWidget;
    signalsBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* signalsStack = new QVBoxLayout(signalsBox);
    signalsStack->setContentsMargins(0, 0, 0, 0);
    signalsStack->setSpacing(10);
    signalsStack->addWidget(callCount_, 0, Qt::AlignLeft);
    signalsStack->addWidget(signalsArea_);
    sideColumns_ = nullptr;
    if (asOne) {
        auto* pinned = new QWidget;
        auto* pinnedRow = new QHBoxLayout(pinned);
        // What scrolls below is cut off clear of the pinned cards, a spacing away.
        pinnedRow->setContentsMargins(0, 24, 24, 16);
        pinnedRow->addWidget(signalsBox);
        signalBlocks_ = pinned;
        sideColumns_ = columns;
    } else {
        signalBlocks_ = signalsBox;
        first->addWidget(signalsBox);
    }
    firstColumn_ = first;
    messages_ = new MessagesPanel(station_, two, nullptr, asOne ? newestInShortWindow : 0);
    first->addWidget(messages_, two ? 1 : 0);

    auto* crewCard = new BrandCard(0);
    crewCard_ = crewCard;
    auto* heading = new QHBoxLayout;
    crewHeading_ = heading;
    heading->setContentsMargins(18, 18, 18, 18);
    const QFont headingFont = Typeface::display(22, QFont::Bold);
    const QFont tallyFont = Typeface::sans(13, QFont::Normal);
    heading->addWidget(plainLabel(QStringLiteral("Crew"), headingFont, Palette::ink), 0,
                       Qt::AlignTop);
    heading->addStretch();
    tally_ = plainLabel(QString(), tallyFont, Palette::inkSecondary);
    setTextInset(tally_, {0, baselineDrop(headingFont, tallyFont), 0, 0});
    heading->addWidget(tally_, 0, Qt::AlignTop);
    crewCard->content()->addLayout(heading);
    auto* listHost = new QWidget;
    crewLayout_ = new QVBoxLayout(listHost);
    crewLayout_->setContentsMargins(0, 0, 0, 0);
    crewLayout_->setSpacing(0);
    crewRows_ = KeyedWidgets<std::uint32_t>(crewLayout_);
    crewLayout_->addStretch();
    if (scrollable_ && !asOne) {
        auto* scroll = new ScrollArea;
        // Clear of the card's border and of its rounded bottom corners.
        scroll->setBarInsets(4, 4, 14);
        scroll->setWidget(listHost);
        // The list takes what the cards above leave and asks for three rows; it keeps them
        // however many calls come in (below that height the column scrolls as one).
        scroll->setHeightHint(3 * crewRowHeight);
        scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        crewList_ = scroll;
    } else {
        crewList_ = listHost;
    }
    crewCard->content()->addWidget(crewList_, 1);
    nobodyOn_ = new QWidget;
    auto* nobody = new QVBoxLayout(nobodyOn_);
    nobody->setContentsMargins(0, 0, 0, 0);
    nobody->setSpacing(0);
    nobody->addWidget(divider());
    auto* text = plainLabel(QStringLiteral("Nobody else is on yet."),
                            Typeface::sans(14, QFont::Normal), Palette::inkSecondary);
    setTextInset(text, {18, 18, 18, 18});
    nobody->addWidget(text);
    crewCard->content()->addWidget(nobodyOn_);
    // With nobody on, the text sits under the heading and the card's empty room stays below it.
    crewCard->content()->addStretch(0);

    auto* firstHost = new QWidget;
    firstHost->setFixedWidth(420);
    firstHost->setLayout(first);
    columns->addWidget(firstHost);
    if (two) {
        crewCard->setFixedWidth(420);
        columns->addWidget(crewCard);
    } else {
        first->addWidget(crewCard, asOne ? 0 : 1);
    }
    if (asOne) {
        // Cards stand at their own height from the top; the bar runs in the trailing padding.
        first->addStretch(1);
        auto* scroll = new ScrollArea;
        scroll->setBarInsets(24, 7, 24);
        scroll->setWidget(sideContent);
        side_ = new QWidget;
        side_->setFixedWidth(420 + 24);
        auto* stack = new QVBoxLayout(side_);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        stack->addWidget(signalBlocks_);
        stack->addWidget(scroll, 1);
    } else {
        side_ = sideContent;
    }
    sideHost_->addWidget(side_);
    side_->installEventFilter(this);
    // Where the crew's rows end decides what the pinned calls may take.
    crewCard_->installEventFilter(this);
    showSignalsArea();
    keepCrewInView();
    fitSignals();
}

bool DirectorPanel::showsLiveChip() const {
    return !live_->isHidden();
}
QWidget* DirectorPanel::liveChip() const {
    return live_;
}
bool DirectorPanel::showsError() const {
    return !errorRow_->isHidden();
}
bool DirectorPanel::showsNobodyOn() const {
    return !nobodyOn_->isHidden();
}

DirectorCrewRow* DirectorPanel::crewRow(std::uint32_t station) const {
    QWidget* block = crewRows_.find(station);
    return block ? block->findChild<DirectorCrewRow*>() : nullptr;
}

void DirectorPanel::refreshAll() {
    refreshHeader();
    refreshTiles();
    cueBar_->refresh();
    refreshCalls();
    messages_->refresh();
    refreshCrew();
    mix_->refresh();
}

void DirectorPanel::refreshCalls() {
    const QStringList before = calls_->itemKeys();
    calls_->refresh();
    // Where the calls outgrow their area the newest one is scrolled into view, now and as the
    // area's layout settles around it, until the next snapshot.
    revealedCall_.clear();
    for (const QString& key : calls_->itemKeys())
        if (key.startsWith(QLatin1String("call-")) && !before.contains(key)) revealedCall_ = key;
    // A snapshot that changes no card leaves the area where the director scrolled it.
    if (calls_->itemKeys() == before) return;
    // Places settle over a few layout passes: each move of a call's card or change of the area's
    // range brings the calls into view again.
    for (const QString& key : calls_->callKeys()) calls_->item(key)->installEventFilter(this);
    revealCall();
}

void DirectorPanel::revealCall() {
    const QStringList calls = calls_->callKeys();
    if (calls.isEmpty()) return;
    if (!callCount_->isHidden()) {
        if (revealedCall_.isEmpty()) return;
        if (QWidget* card = calls_->item(revealedCall_))
            signalsArea_->ensureWidgetVisible(card, 0, 0);
        return;
    }
    // Uncounted, the area has the room for every waiting call at once: keep them all in view,
    // however far it was scrolled for cards that came and went (a call answered, its line opened).
    QWidget* content = signalsArea_->widget();
    QWidget* first = calls_->item(calls.front());
    QWidget* last = calls_->item(calls.back());
    const int top = first->mapTo(content, QPoint(0, 0)).y();
    // The last card's own bottom: the rect the style lays it out by, without the shadow below it.
    const int bottom = last->mapTo(content, QPoint(0, QWidgetItem(last).geometry().height())).y();
    QScrollBar* bar = signalsArea_->verticalScrollBar();
    int value = std::max(bar->value(), bottom - signalsArea_->viewport()->height());
    value = std::min(value, top);
    if (value != bar->value()) bar->setValue(value);
}

void DirectorPanel::refreshHeader() {
    const QString name = talvane_.talvaneName();
    const std::size_t crewOn = station_.crew().size();
    const QString sub = subtitle(station_.name(), crewOn);
    for (auto [label, text] : {std::pair{title_, name}, std::pair{subtitle_, sub}}) {
        if (label->text() == text) continue;
        label->setFullText(text);
        // A short title keeps all of itself; a long one gives way, with the error beside it,
        // down to a readable start.
        label->setMinimumWidth(std::min(label->sizeHint().width(), 100));
    }
    live_->setHidden(
        !director_view::showsLiveChip(crewOn, station_.audioRunning(), station_.microphoneLate()));

    if (const auto& error = station_.error()) {
        if (error_->text() != *error) {
            error_->setFullText(*error);
            error_->setToolTip(*error);
            // Room for its two lines, or for a readable start of a longer error.
            error_->setMinimumWidth(std::min(error_->sizeHint().width() / 2 + 24, 176));
        }
        errorRow_->show();
    } else {
        errorRow_->hide();
    }

    const auto programs = station_.programParties();
    DirectorStation& station = station_;
    auto update = [&station](QWidget* w, const intercom_engine::PartyState& party) {
        auto* meter = static_cast<ProgramMeter*>(w);
        meter->name->setFullText(toQString(party.name));
        meter->meter->setLevel(programMeterLevel(station.feedMeter(party.id)));
    };
    meters_.sync(
        programs, [](const intercom_engine::PartyState& p) { return p.id; },
        [update](const intercom_engine::PartyState& p) -> QWidget* {
            auto* meter = new ProgramMeter;
            update(meter, p);
            return meter;
        },
        update);

    if (voice_->isChecked() != station_.voiceActivated()) {
        const QSignalBlocker block(voice_);
        voice_->setChecked(station_.voiceActivated());
    }
    const bool on = station_.allTalkOn();
    allTalk_->setFace({on ? QStringLiteral("All talk on") : QStringLiteral("All talk"),
                       QStringLiteral("megaphone.fill"), Typeface::sans(15, QFont::DemiBold),
                       on ? Shade(Qt::white) : Shade(Palette::ink),
                       on ? Palette::danger : Palette::surface,
                       on ? Shade(Qt::transparent) : Shade(Palette::inkTertiary), 1});
    allTalk_->setAccessibleValue(on ? QStringLiteral("On") : QStringLiteral("Off"));
    const QFontMetrics metrics(Typeface::sans(15, QFont::DemiBold));
    allTalk_->setFixedWidth(18 + 16 + 6 + metrics.horizontalAdvance(allTalk_->face().text) + 18);
}

void DirectorPanel::refreshTiles() {
    auto parties = station_.crewParties();
    const bool none = parties.empty();
    grid_->setParties(std::move(parties));
    spaceHint_->setVisible(!none);
    noParties_->setVisible(none);
    if (none) {
        const QString text = director_view::noPartiesText(station_.snapshot().has_value());
        if (noParties_->text() != text) noParties_->setText(text);
    }
}

bool DirectorPanel::showsSpaceHint() const {
    return !spaceHint_->isHidden();
}
QString DirectorPanel::noPartiesText() const {
    return noParties_->isHidden() ? QString() : noParties_->text();
}

void DirectorPanel::refreshCrew() {
    tally_->setText(tallyLine(station_.snapshot()));
    const auto crew = station_.crew();
    DirectorStation& station = station_;
    const CrewRowActions& actions = crewActions_;
    crewRows_.sync(
        crew, [](const intercom_engine::StationState& s) { return s.id; },
        [&station, &actions](const intercom_engine::StationState& person) -> QWidget* {
            auto* block = new QWidget;
            auto* column = new QVBoxLayout(block);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            column->addWidget(divider());
            column->addWidget(new DirectorCrewRow(actions, station, person));
            return block;
        },
        [](QWidget* block, const intercom_engine::StationState& person) {
            block->findChild<DirectorCrewRow*>()->setPerson(person);
        });
    nobodyOn_->setVisible(crew.empty());
    crewList_->setVisible(!crew.empty());
}

void DirectorPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (onScreen_) return;
    onScreen_ = true;
    setFocus(Qt::OtherFocusReason);
    talvane_.startDirector();
}

void DirectorPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window is still the director's; only a closed one stops the station.
    if (event->spontaneous() || !onScreen_) return;
    onScreen_ = false;
    // The key-up of a Space held while the window closes comes to no window of ours.
    spaceTalk_->release();
    talvane_.stopDirector();
}

void DirectorPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Without a scroll area a taller window uncovers more of the grid.
    grid_->makeTilesInView();
    const bool wide = width() >= wideWidth;
    const bool shortWindow = height() < roomyHeight;
    if (wide != wide_ || shortWindow != short_) {
        const bool scrolledAsOne = sideScrollsAsOne();
        const bool twoColumns = showsTwoSideColumns();
        wide_ = wide;
        short_ = shortWindow;
        if (twoColumns != showsTwoSideColumns() || scrolledAsOne != sideScrollsAsOne()) {
            buildSideArea();
            refreshAll();
        }
    }
    grid_->setRoomBelow(16 + cueBar_->sizeHint().height() + 24);
    keepCrewInView();
    fitSignals();
}

int DirectorPanel::roomForSignals(int crewRows) const {
    if (sideScrollsAsOne()) {
        // Pinned above what scrolls, with its gaps above and below; what scrolls keeps room for
        // the crew's heading and `crewRows` rows at once.
        return side_->height() - 24 - 16 - crewInView(crewRows);
    }
    // The column less its padding and what the other cards of the stack need at the least: the
    // messages' list gives way to its shortest, the crew keep their three rows beside the calls.
    int rest = 0;
    for (int i = 0; i < firstColumn_->count(); ++i) {
        QLayoutItem* item = firstColumn_->itemAt(i);
        if (item->widget() == signalBlocks_ || item->isEmpty()) continue;
        rest += firstColumn_->spacing() + item->minimumSize().height();
    }
    return side_->height() - 24 - 24 - rest;
}

int DirectorPanel::crewInView(int rows) const {
    // The crew card's top down to the end of its row `rows`, as laid out where it is.
    const auto& blocks = crewRows_.entries();
    if (crewList_->isVisible() && blocks.size() >= static_cast<std::size_t>(rows)) {
        QWidget* last = blocks[static_cast<std::size_t>(rows) - 1].second;
        const int bottom = last->mapTo(crewCard_, QPoint(0, last->height())).y();
        if (bottom > 0) return bottom;
    }
    return crewHeading_->sizeHint().height() + rows * crewRowHeight;
}

void DirectorPanel::fitSignals() {
    if (!side_) return;
    // Every waiting call stands whole in view where the column has the room: the area takes the
    // height down to the end of the last call's card (join requests stand above the calls), and
    // the cards below it give way. Where the crew are reached by scrolling, a whole view of every
    // call is worth their third row. Past that room the count stands above the area, the crew
    // keep their rows, and the area scrolls (a call that comes in is brought into view).
    const std::size_t calls = static_cast<std::size_t>(calls_->callKeys().size());
    int throughCalls = 0;
    if (calls > 0) {
        throughCalls = calls_->heightThroughCalls();
        if (!requests_->isHidden()) throughCalls += QWidgetItem(requests_).sizeHint().height() + 16;
    }
    const bool counted = calls > 0 && throughCalls > roomForSignals(sideScrollsAsOne() ? 2 : 3);
    if (counted) {
        callCount_->set(shared_view::callsWaitingText(calls), Palette::accent, Qt::white, true);
        callCount_->show();
    } else {
        callCount_->hide();
    }
    const int room =
        counted ? roomForSignals(3) - callCount_->sizeHint().height() - 10 : throughCalls;
    const int shownAtLeast = std::max(140, std::min(throughCalls, room));
    signalsArea_->setHeightFollowsContent(shownAtLeast);
    if (!sideScrollsAsOne()) {
        signalsArea_->setMaximumHeight(QWIDGETSIZE_MAX);
        return;
    }
    // Join requests, private lines and pings take half the column at most: the messages and
    // the crew keep the other half, and what is beyond scrolls inside the pinned area. Counted
    // calls take no more than the room that leaves the crew their rows.
    signalsArea_->setMaximumHeight(counted ? shownAtLeast
                                           : std::max(shownAtLeast, (side_->height() - 24) / 2));
}

void DirectorPanel::showSignalsArea() {
    const bool shown = !requests_->isHidden() || !calls_->isHidden();
    signalBlocks_->setVisible(shown);
    // Below the pinned area (and its gap) the scrolled cards start at once, else at the padding.
    if (sideColumns_) sideColumns_->setContentsMargins(0, shown ? 0 : 24, 24, 24);
}

bool DirectorPanel::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && watched != calls_ &&
        watched->parent() == calls_)
        revealCall();
    if ((watched == requests_ || watched == calls_) &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        showSignalsArea();
    // Calls and join requests coming and going, or the column's height changing, change what the
    // calls' area needs and what it may take.
    if (((watched == requests_ || watched == calls_) && event->type() == QEvent::LayoutRequest) ||
        ((watched == side_ || watched == crewCard_) && event->type() == QEvent::Resize))
        fitSignals();
    return QWidget::eventFilter(watched, event);
}

void DirectorPanel::keepCrewInView() {
    // Three rows stay in view however many calls come in: the calls and messages give way first.
    if (sideScrollsAsOne() || !crewList_) return;
    if (scrollable_ && !showsTwoSideColumns()) crewList_->setMinimumHeight(3 * crewRowHeight);
}

void DirectorPanel::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Palette::background());
}

}  // namespace talvane
