/*
 * Builds the fixed-width menu-bar window and keeps it in step with the host's models. The
 * constructor creates the blocks, connects the models' signals to the refresh methods and then
 * calls those methods itself, so the first picture needs no signal. Each refresh method rereads
 * its model, fills, shows or hides its blocks and ends in followContent, which queues a single
 * resize to sizeHint. Clicks go the other way, as calls on the host. The count of waiting calls
 * depends on geometry as well as data, so an event filter updates it too.
 */
#include "menu_window/menu_view.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "director/director_station.hpp"
#include "feeds/feed_runner.hpp"
#include "feeds/feed_store.hpp"
#include "kit/chip.hpp"
#include "kit/elided_label.hpp"
#include "kit/palette.hpp"
#include "kit/person_avatar.hpp"
#include "kit/rounded_fill.hpp"
#include "kit/scroll_area.hpp"
#include "kit/styled_button.hpp"
#include "kit/symbols.hpp"
#include "kit/typeface.hpp"
#include "platform/updates.hpp"
#include "shared/call_texts.hpp"
#include "shared/calls_panel.hpp"
#include "shared/feed_row.hpp"
#include "shared/join_requests.hpp"
#include "shared/talvane_host.hpp"
#include "shared/view_parts.hpp"
#include "show/show_config_store.hpp"

namespace talvane {

using namespace menu_view;
using namespace shared_view;

namespace {

// The status dot's colour while the server is starting, between the palette's red and green.
const QColor kOrange(255, 149, 0);

// The path is inset by half a point because the 1-wide pen is centred on it: in a widget 100 wide
// the path runs from 0.5 to 99.5, and the stroke covers 0 to 1 and 99 to 100. Without the inset
// half the line would be cut off at the edges.
void paintCard(QWidget* widget, qreal radius) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.fillPath(shape, Palette::surface());
    p.setPen(QPen(Palette::line(), 1));
    p.drawPath(shape);
}

// The feeds card's frame.
class RoundedSurface : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override { paintCard(this, 20); }
};

// Lies over an avatar and outlines it in the window's background colour, so overlapping avatars
// look cut apart. The pen is 2 wide and the ellipse is inset by 1, so on a 30-point square the
// stroke covers the outermost 2 points and nothing is clipped. No brush is set, so the picture
// inside the ring stays visible.
class Ring : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Palette::background(), 2));
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

// With the overlap below, avatars stand 22 points apart.
constexpr int avatarSize = 30;
constexpr int avatarOverlap = 8;
// The scroll bar's lane in the window's trailing margin, beside the blocks.
constexpr int barLane = SlimScrollBar::thickness + 2;

}  // namespace

// The labels start empty and get their texts from set. The tile expands sideways, so tiles with
// equal stretch in a row share its width.
StatTile::StatTile(QWidget* parent) : QWidget(parent) {
    auto* layout = column(this, 2);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* figure = row(1);
    const QFont valueFont = Typeface::display(28, QFont::Black);
    const QFont unitFont = Typeface::display(14, QFont::Bold);
    value_ = plainLabel(QString(), valueFont, Palette::ink);
    unit_ = plainLabel(QString(), unitFont, Palette::ink);
    // "ms" stands on the figure's baseline.
    setTextInset(unit_, {0, baselineDrop(valueFont, unitFont), 0, 0});
    // Both labels are aligned to the top because the unit's inset is counted from there; centring
    // one of them would take it off the shared baseline.
    figure->addWidget(value_, 0, Qt::AlignTop);
    figure->addWidget(unit_, 0, Qt::AlignTop);
    figure->addStretch(1);
    layout->addLayout(figure);
    label_ = plainLabel(QString(), Typeface::sans(12, QFont::Normal), Palette::inkSecondary);
    layout->addWidget(label_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Keeps the whole set of texts as well as showing it, so a reader gets back what was set rather
// than what the labels hold.
void StatTile::set(const StatTileTexts& texts) {
    texts_ = texts;
    value_->setText(texts.value);
    unit_->setVisible(texts.unit.has_value());
    // A missing unit also clears the text, so no old "ms" stays in the hidden label when the delay
    // goes from a figure back to a dash.
    unit_->setText(texts.unit.value_or(QString()));
    label_->setText(texts.label);
}

void StatTile::paintEvent(QPaintEvent*) { paintCard(this, 16); }

// The callback is moved into the connection and runs on each click. It must not be empty, since
// calling an empty std::function throws, and whatever it captures has to live as long as this
// widget.
UpdateWaiting::UpdateWaiting(std::function<void()> review, QWidget* parent) : QWidget(parent) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(12);
    line->addWidget(new SymbolView(QStringLiteral("arrow.down.circle.fill"), Palette::accent, 20), 0, Qt::AlignVCenter);
    auto* texts = column(2);
    title_ = elidedLabel(QString(), Typeface::sans(14, QFont::DemiBold), Palette::ink);
    texts->addWidget(title_);
    texts->addWidget(plainLabel(QStringLiteral("Install it after the show."), Typeface::sans(12, QFont::Normal),
                                Palette::inkSecondary));
    line->addLayout(texts, 1);
    review_ = new StyledButton(QStringLiteral("Review"), SecondaryButtonStyle(34));
    line->addWidget(review_, 0, Qt::AlignVCenter);
    connect(review_, &QAbstractButton::clicked, this, [review = std::move(review)] { review(); });
}

void UpdateWaiting::setVersion(const QString& version) { title_->setFullText(updateReadyText(version)); }
QString UpdateWaiting::text() const { return title_->text(); }
void UpdateWaiting::paintEvent(QPaintEvent*) { paintCard(this, 16); }

// Widgets have to exist before the refresh calls at the end, which write to nearly all of them.
// The outer layout gets exactly three items, in this order: header, scrolling blocks, buttons.
// sizeHint finds the first and the last by index, so a new item here means a change there.
MenuView::MenuView(TalvaneHost& talvane, QLocale locale, QWidget* parent)
    : QWidget(parent), talvane_(talvane), locale_(std::move(locale)), feedRows_(nullptr) {
    // The width never changes and the height is only capped, so following the content means
    // changing the height alone.
    setFixedWidth(kWidth);
    setMaximumHeight(kMaxHeight);
    auto* layout = column(this, 14);
    // The trailing margin is 18 like the others; the blocks' scroll bar runs in it, so the header
    // and the buttons keep the rest of it themselves, and the blocks are as wide as they are.
    layout->setContentsMargins(18, 18, 18 - barLane, 18);

    // Header.
    auto* header = row(12);
    header->setContentsMargins(0, 0, barLane, 0);
    header->addWidget(new AppMark(40, 11, 8), 0, Qt::AlignVCenter);
    auto* titles = column(2);
    titles->addWidget(plainLabel(QStringLiteral("Talvane"), Typeface::display(20, QFont::Black), Palette::ink));
    auto* statusRow = row(6);
    dot_ = new StatusDot(Palette::red);
    dot_->setFixedSize(8, 8);
    status_ = elidedLabel(QString(), Typeface::sans(13, QFont::Normal), Palette::inkSecondary);
    statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
    statusRow->addWidget(status_, 1);
    titles->addLayout(statusRow);
    header->addLayout(titles, 1);
    live_ = new Chip(QStringLiteral("Live"), Palette::danger, Qt::white, true);
    header->addWidget(live_, 0, Qt::AlignVCenter);
    auto* gearButton = new QToolButton;
    gearButton->setAutoRaise(true);
    gearButton->setFixedSize(32, 32);
    gearButton->setIcon(symbolIcon(QStringLiteral("gearshape.fill"), Palette::inkSecondary));
    gearButton->setIconSize(QSize(16, 16));
    gearButton->setToolTip(QStringLiteral("Settings and Quit"));
    gearButton->setAccessibleName(QStringLiteral("Settings"));
    // A click opens the menu at once; the button has no action of its own.
    gearButton->setPopupMode(QToolButton::InstantPopup);
    // Takes away the small arrow that Qt draws on a tool button with a menu.
    gearButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    gear_ = new QMenu(gearButton);
    connect(gear_->addAction(QStringLiteral("Settings\u2026")), &QAction::triggered, this,
            [this] { openMainWindow(TalvaneSection::settings); });
    // Kept as a member because refreshUpdates enables and disables it.
    checkAction_ = gear_->addAction(QStringLiteral("Check for Updates\u2026"));
    connect(checkAction_, &QAction::triggered, this, &MenuView::checkForUpdates);
    gear_->addSeparator();
    QAction* quit = gear_->addAction(QStringLiteral("Quit Talvane"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The shortcut's context is this widget and its children, so the action must belong to the
    // view as well as to the menu. In the menu alone, the key would not work while the focus is
    // elsewhere in the window.
    addAction(quit);
    connect(quit, &QAction::triggered, this, [this] { talvane_.quit(); });
    gearButton->setMenu(gear_);
    header->addWidget(gearButton, 0, Qt::AlignVCenter);
    // Under the header, while a waiting call lies below what the blocks show at their top: it
    // says how many calls wait, however far the blocks are scrolled.
    auto* top = column(10);
    top->addLayout(header);
    callCount_ = new Chip(QString(), Palette::accent, Qt::white, true);
    callCount_->hide();
    top->addWidget(callCount_, 0, Qt::AlignLeft);
    // The header and the count chip enter the outer layout as one item, so sizeHint includes the
    // chip's height while it shows, and a hidden chip takes no room.
    layout->addLayout(top);

    // The blocks between the header and the buttons. The window is at most 600 high; a busy show
    // (many join requests, calls and feeds) needs more, so only these blocks scroll, with a visible
    // scroll bar, and the header and the buttons always show.
    middle_ = new QWidget;
    auto* blocks = column(middle_, 14);
    blocks->setContentsMargins(0, 0, barLane, 0);
    middleScroll_ = new ScrollArea;
    middleScroll_->setBarInsets(0, 0, 0);
    middleScroll_->setWidget(middle_);
    // The stretch gives the blocks all the height that the header and the buttons leave, and makes
    // them the part that shrinks at the height limit.
    layout->addWidget(middleScroll_, 1);

    // "Running" alone would pass a backup or the template for the show the director saved.
    const ChangingBanner load = changingWarningBanner();
    loadBanner_ = load.widget;
    loadBannerText_ = load.text;
    loadBannerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    blocks->addWidget(loadBanner_);

    // The card's button and the gear menu's item run the same method.
    update_ = new UpdateWaiting([this] { checkForUpdates(); });
    blocks->addWidget(update_);

    requests_ = new JoinRequestsPanel(talvane, JoinRequestsPanel::Arrangement::column, 14);
    blocks->addWidget(requests_);

    calls_ = new CallsPanel(talvane.director(), 14);
    blocks->addWidget(calls_);
    // Where the calls stand and how much of the blocks shows decide the count under the header.
    calls_->installEventFilter(this);
    // The viewport is watched as well as the panel, because the room for the blocks can change
    // while the calls stay where they are.
    middleScroll_->viewport()->installEventFilter(this);

    auto* stats = row(8);
    // The loop variable is a reference to the pointer, so each new tile is stored in tiles_
    // itself. refresh relies on the order: crew, feeds, delay.
    for (auto*& tile : tiles_) {
        tile = new StatTile;
        stats->addWidget(tile, 1);
    }
    blocks->addLayout(stats);

    feedsCard_ = new RoundedSurface;
    feedsLayout_ = column(feedsCard_, 0);
    feedsLayout_->setContentsMargins(14, 4, 14, 4);
    // Replaces the empty value from the initialiser list, now that the layout for the rows exists.
    // refreshFeeds must not run before this.
    feedRows_ = KeyedWidgets<QString>(feedsLayout_);
    blocks->addWidget(feedsCard_);

    auto* crew = row(10);
    // Each avatar overlaps the one before it by 8 points, so they are placed by hand.
    avatars_ = new QWidget;
    crew->addWidget(avatars_, 0, Qt::AlignVCenter);
    crewLine_ = wrappingLabel(QString(), Typeface::sans(13, QFont::Normal), Palette::inkSecondary);
    crew->addWidget(crewLine_, 1);
    blocks->addLayout(crew);
    // Takes up spare height at the end, so the blocks keep their own heights instead of being
    // spread out.
    blocks->addStretch(1);

    auto* buttons = column(8);
    buttons->setContentsMargins(0, 0, barLane, 0);
    director_ = new StyledButton(QStringLiteral("Open director panel"), PrimaryButtonStyle(48));
    open_ = new StyledButton(QStringLiteral("Open Talvane"), SecondaryButtonStyle(40));
    open_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(director_);
    buttons->addWidget(open_);
    layout->addLayout(buttons);

    connect(director_, &QAbstractButton::clicked, this, &MenuView::openDirectorPanel);
    connect(open_, &QAbstractButton::clicked, this, [this] { openMainWindow(TalvaneSection::overview); });

    // The name matters to refresh because the line for an empty crew quotes it.
    connect(&talvane_, &TalvaneHost::talvaneNameChanged, this, &MenuView::refresh);
    connect(&talvane_, &TalvaneHost::serverStateChanged, this, &MenuView::refresh);
    connect(&talvane_, &TalvaneHost::statusChanged, this, &MenuView::refresh);
    connect(&talvane_.feeds(), &FeedStore::runnersChanged, this, &MenuView::refreshFeeds);
    connect(&talvane_.director(), &DirectorStation::snapshotChanged, this, &MenuView::refreshCalls);
    connect(&talvane_.updates(), &Updates::waitingVersionChanged, this, &MenuView::refreshUpdates);
    connect(&talvane_.show(), &ShowConfigStore::loadMessageChanged, this,
            &MenuView::refreshLoadMessage);
    // The waiting version decides about the card, and this signal about the menu item; one method
    // handles both.
    connect(&talvane_.updates().controller(), &Updater::canCheckForUpdatesChanged, this, &MenuView::refreshUpdates);
    // These five calls ask for five resizes, but followContent merges them into one.
    refresh();
    refreshFeeds();
    // The layout has not placed the blocks yet, so the call count worked out here is provisional;
    // the event filter corrects it once the panel and the viewport get their geometry.
    refreshCalls();
    refreshUpdates();
    refreshLoadMessage();
}

QSize MenuView::sizeHint() const {
    // The blocks' whole height, not the scroll area's, so that the window grows to fit them and
    // scrolls only beyond the height limit.
    auto* layout = static_cast<QBoxLayout*>(this->layout());
    const QMargins margins = layout->contentsMargins();
    // This width still contains the scroll bar's lane, which the blocks' layout takes off again as
    // its own right margin.
    const int inner = kWidth - margins.left() - margins.right();
    // Some labels wrap, so the blocks' height depends on their width; the plain size hint serves
    // only when nothing in them does.
    const int blocks = middle_->layout()->hasHeightForWidth() ? middle_->layout()->totalHeightForWidth(inner)
                                                              : middle_->sizeHint().height();
    const int header = layout->itemAt(0)->sizeHint().height();
    const int buttons = layout->itemAt(2)->sizeHint().height();
    const int spacing = layout->spacing();
    // Margins and spacing take 36 + 28. With a header of 40 and buttons of 96, blocks of 300 give
    // a window of 500, while blocks of 500 would give 700 and are held at 600, where they scroll.
    return {kWidth, std::min(kMaxHeight, margins.top() + header + spacing + blocks + spacing + buttons + margins.bottom())};
}

// Merges the requests of one pass through the event loop: the first sets the flag and queues a
// timer, and later ones return until it has fired. The work waits for the loop so that all blocks
// have changed before the height is measured. With this view as the timer's context, nothing runs
// after the view is destroyed.
void MenuView::followContent() {
    if (followQueued_) return;
    followQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the early return; otherwise one request made while the view is hidden
        // would block all later ones.
        followQueued_ = false;
        // A hidden view, or one embedded in another widget, is not resized here. Whoever shows the
        // window gives it its first size.
        if (!isWindow() || !isVisible()) return;
        const QSize hint = sizeHint();
        if (hint != size()) resize(hint);
    });
}

void MenuView::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Palette::background()); }

void MenuView::refresh() {
    const auto state = talvane_.serverState();
    const auto status = talvane_.status();
    status_->setFullText(talvane_.statusText());
    // Each branch is wrapped in Shade to give the conditional one type, as kOrange is a plain
    // QColor and the others are palette entries. A state that is neither running nor starting is
    // red.
    dot_->setColor(state.isRunning() ? Shade(Palette::green) : state.isStarting() ? Shade(kOrange) : Shade(Palette::red));
    live_->setVisible(menu_view::showsLiveChip(state, status));

    tiles_[0]->set(crewTile(status));
    tiles_[1]->set(feedsTile(status));
    tiles_[2]->set(delayTile(status));

    // Without a status the crew is empty, so the code below needs no separate case for it.
    const auto crew = status ? status->crew() : std::vector<TalvaneStatus::Station>{};
    // The avatars are made again only when the first three people change, not on every status.
    QStringList shownKey;
    // Name, photo and colour all go into the key, in crew order, so a new photo or a swap of two
    // people also counts as a change. A fourth person leaves it as it is.
    for (std::size_t i = 0; i < crew.size() && i < 3; ++i)
        shownKey << crew[i].name + QLatin1Char('\n') + crew[i].photo.value_or(QString()) + QLatin1Char('\n') +
                        crew[i].color.value_or(QString());
    if (shownKey != avatarKey_) {
        avatarKey_ = shownKey;
        // Deleting a holder deletes the avatar and ring inside it. A recursive search would list
        // those too, and they would be deleted twice.
        qDeleteAll(avatars_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        const int shown = static_cast<int>(std::min<std::size_t>(crew.size(), 3));
        for (int i = 0; i < shown; ++i) {
            const auto& person = crew[static_cast<std::size_t>(i)];
            auto* holder = new QWidget(avatars_);
            // The holders start at 0, 22 and 44.
            holder->setGeometry(i * (avatarSize - avatarOverlap), 0, avatarSize, avatarSize);
            auto* avatar = new PersonAvatar(person.name, person.photo, person.color, avatarSize, holder);
            avatar->setGeometry(0, 0, avatarSize, avatarSize);
            // Made after the avatar, so it is stacked above it.
            auto* ring = new Ring(holder);
            ring->setGeometry(0, 0, avatarSize, avatarSize);
            // A child added to a parent that is already visible stays hidden until it is shown.
            holder->show();
        }
        // Three avatars need 90 - 16 = 74 points, two need 52 and one needs 30.
        avatars_->setFixedSize(std::max(0, shown * avatarSize - (shown - 1) * avatarOverlap), avatarSize);
    }
    avatars_->setVisible(!crew.empty());
    if (crew.empty()) {
        crewLine_->setText(crewLineText(state.isRunning(), talvane_.talvaneName()));
    } else {
        QStringList names;
        for (const auto& station : crew) names << station.name;
        // All names are passed, not just the three with avatars, because crewNames counts the
        // rest: four people read "Ann, Bo, Cy and 1 more".
        crewLine_->setText(crewNames(names, locale_));
    }
    followContent();
}

void MenuView::refreshFeeds() {
    const auto runners = talvane_.feeds().runners();
    feedsCard_->setVisible(!runners.empty());
    // The first row has no divider above it: rows are rebuilt when the first one changes.
    const QString first = runners.empty() ? QString() : runners.front()->configID().toString();
    // Syncing with an empty list drops the old rows, so the next sync builds each one with the
    // right divider. If rows A and B lose A, B would otherwise be kept with the divider it was
    // built with, now at the top of the card. This is skipped when there are no rows or the first
    // is the same.
    if (!feedRows_.entries().empty() && feedRows_.entries().front().first != first)
        feedRows_.sync(
            std::vector<FeedRunner*>{}, [](FeedRunner* r) { return r->configID().toString(); },
            [](FeedRunner*) -> QWidget* { return nullptr; }, [](QWidget*, FeedRunner*) {});
    // Rows whose key is still present are kept, and the empty last callback leaves them untouched.
    // The divider flag is therefore fixed when a row is built.
    feedRows_.sync(
        runners, [](FeedRunner* r) { return r->configID().toString(); },
        [first](FeedRunner* r) { return new FeedRow(*r, FeedRowLook{14, 12, 84, 10, r->configID().toString() != first}); },
        [](QWidget*, FeedRunner*) {});
    followContent();
}

// The panel's contents and visibility are brought up to date before the count, which reads both.
void MenuView::refreshCalls() {
    calls_->refresh();
    calls_->setVisible(talvane_.director().hasCallActivity());
    showCallCount();
    followContent();
}

// Catches geometry changes that come without a new director snapshot, such as join requests that
// grow and push the calls down. Scrolling moves middle_ and not the panel inside it, so it causes
// no event here. The event is passed on, not consumed.
bool MenuView::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == calls_ || watched == middleScroll_->viewport()) &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        showCallCount();
    return QWidget::eventFilter(watched, event);
}

// Compares the calls' lower edge with the viewport's height, measured in middle_ so that the
// scroll position has no part in it. In a view 350 high, calls from 300 to 420 are counted and
// calls from 200 to 320 are not.
void MenuView::showCallCount() {
    const auto calls = static_cast<std::size_t>(calls_->callKeys().size());
    // Asks isHidden rather than isVisible, because isVisible is false for every child until the
    // window itself is shown.
    const bool counted = !calls_->isHidden() && calls > 0 &&
                         calls_->mapTo(middle_, QPoint()).y() + calls_->heightThroughCalls() >
                             middleScroll_->viewport()->height();
    if (counted) callCount_->set(shared_view::callsWaitingText(calls), Palette::accent, Qt::white, true);
    // The two values are equal exactly when the chip is in the wrong state. Showing it shrinks the
    // viewport, which brings the event filter back here; the smaller view still cannot hold the
    // calls, so the second pass changes nothing and the chain ends.
    if (counted == callCount_->isHidden()) callCount_->setVisible(counted);
}

void MenuView::refreshUpdates() {
    const auto& waiting = talvane_.updates().waitingVersion();
    update_->setVisible(waiting.has_value());
    if (waiting) update_->setVersion(*waiting);
    const Updater& updater = talvane_.updates().controller();
    // The item also stays enabled during an update session, even when the updater reports that a
    // new check cannot start.
    checkAction_->setEnabled(updater.canCheckForUpdates() || updater.sessionInProgress());
    followContent();
}

// An absent message hides the banner and clears its text, so the block takes no height and an old
// warning cannot come back with it.
void MenuView::refreshLoadMessage() {
    const std::optional<QString>& loaded = talvane_.show().loadMessage();
    loadBanner_->setVisible(loaded.has_value());
    loadBannerText_->setText(loaded.value_or(QString()));
    followContent();
}

// The section travels through the host as its raw value and not as an argument to openWindow, so
// each caller must name the section it wants.
void MenuView::openMainWindow(TalvaneSection section) {
    // Stored before the window opens: an open main window follows the stored section.
    talvane_.setMainSection(rawValue(section));
    talvane_.openWindow(QStringLiteral("talvane"));
    talvane_.activate();
}

void MenuView::openDirectorPanel() {
    talvane_.openWindow(QStringLiteral("director"));
    talvane_.activate();
}

void MenuView::checkForUpdates() {
    talvane_.updates().controller().checkForUpdates();
    talvane_.activate();
}

QString MenuView::statusLine() const { return status_->text(); }
QColor MenuView::statusDotColour() const { return dot_->color(); }
// Like the other queries below, it asks isHidden, so the answer is right even before the window
// has been shown.
bool MenuView::showsLiveChip() const { return !live_->isHidden(); }
bool MenuView::showsUpdate() const { return !update_->isHidden(); }
std::optional<QString> MenuView::loadBannerText() const {
    // A hidden banner is reported as no message, not as an empty one.
    if (loadBanner_->isHidden()) return std::nullopt;
    return loadBannerText_->text();
}
bool MenuView::showsCalls() const { return !calls_->isHidden(); }
bool MenuView::showsFeedsCard() const { return !feedsCard_->isHidden(); }
QString MenuView::crewLine() const { return crewLine_->text(); }
int MenuView::avatarCount() const {
    // Counts the holders, one for each avatar. A recursive search would also count the avatars and
    // rings inside them.
    return static_cast<int>(avatars_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
}

}  // namespace talvane
