/*
 * Shows and edits a show's parties and roles through a draft: the first edit copies the store's
 * setup, later ones change that copy, and a queued refresh redraws the widgets from the draft or,
 * without one, from the store. Saving first takes in text still sitting in the fields, then checks
 * the show rules, then warns about roles people still use, and only then hands the draft to the
 * host. Discarding drops the draft and puts the stored values back in the fields. Party sections
 * are keyed by group name and role editors by position.
 */
#include "setup/parties_roles_view.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "cloud/quorvel_link.hpp"
#include "kit/brand_card.hpp"
#include "kit/chip.hpp"
#include "kit/confirm_dialog.hpp"
#include "kit/palette.hpp"
#include "kit/rounded_fill.hpp"
#include "kit/symbols.hpp"
#include "kit/typeface.hpp"
#include "setup/party_editor_row.hpp"
#include "setup/role_editor.hpp"
#include "setup/setup_rules.hpp"
#include "setup/setup_widgets.hpp"
#include "show/show_config_store.hpp"
#include "show/show_edits.hpp"
#include "show/show_rules.hpp"

namespace talvane {

using namespace setup_view;
using namespace show_edits;

namespace {

// A show may hold thousands of parties and roles (its file up to 1 MiB): the editor makes rows
// for this many at first and as many more at each "Show more", so that opening and every
// keystroke's refresh touch a bounded number of widgets.
constexpr int kPartyRowsAtOnce = 50;
constexpr int kRolesAtOnce = 20;

QString intro() {
    return QStringLiteral(
        "Parties are the channels people talk on. Roles decide what someone hears when they join "
        "and where "
        "they're allowed to talk. Set it up for any team: broadcast, security, campus ops.");
}

// Returned without a parent; the layout the caller adds it to gives it one.
StyledButton* symbolButton(const QString& text, const QString& symbol, qreal height) {
    auto* button = new StyledButton(text, SecondaryButtonStyle(height));
    button->setIcon(symbolIcon(symbol, Palette::ink));
    button->setIconSize({16, 16});
    button->setAccessibleName(text);
    return button;
}

// The "Unsaved changes" bar: a rounded rectangle in the soft accent.
class UnsavedBar : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override { paintRoundedFill(this, 14, Palette::accentSoft()); }
};

}  // namespace

// One group's section of the parties card: its header (with the team picker for a named group
// while linked), its party rows and its add button.
class PartyGroupSection : public QWidget {
  public:
    // The section changes no setup itself: it passes on what the person did, adding its own
    // group's name where the picker or the add button needs it.
    struct Actions {
        std::function<void(const ShowConfig::Party&)> changeParty;
        std::function<void(const QString& partyId)> deleteParty;
        std::function<void(const TeamPicker::Pick&, const QString& group)> pickTeam;
        std::function<void(const std::optional<QString>& group)> addParty;
        std::function<void()> groupTyped;
    };

    // Builds the parts that stay for the section's whole life. The group name is fixed here
    // because the section is keyed by it; the rows come later, with set().
    PartyGroupSection(const QString& group, Actions actions)
        : group_(group), actions_(std::move(actions)) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 8, 0, 0);
        column->setSpacing(10);
        auto* header = new QHBoxLayout;
        header->setSpacing(12);
        auto* eyebrow = new Eyebrow(std::nullopt, eyebrowText(groupHeader(group_), 560), this);
        setPlainToolTip(eyebrow, groupHeader(group_));
        header->addWidget(eyebrow);
        header->addStretch(1);
        // The section of parties without a group has no name that a team link could refer to, so
        // it gets no picker and picker_ stays null.
        if (!group_.isEmpty()) {
            picker_ = new TeamPicker(this);
            QObject::connect(
                picker_, &TeamPicker::picked, this,
                [this](const TeamPicker::Pick& team) { actions_.pickTeam(team, group_); });
            header->addWidget(picker_);
        }
        column->addLayout(header);
        // The rows have a layout of their own, so that they stay between the header and the add
        // button however many there are.
        rowsLayout_ = new QVBoxLayout;
        rowsLayout_->setSpacing(10);
        rows_ = std::make_unique<KeyedWidgets<QString>>(rowsLayout_);
        column->addLayout(rowsLayout_);
        add_ = symbolButton(addPartyLabel(group_), QStringLiteral("plus"), 34);
        setButtonText(add_, addPartyLabel(group_), add_->buttonStyle().labelFont(), 420);
        setPlainToolTip(add_, addPartyLabel(group_));
        QObject::connect(add_, &QAbstractButton::clicked, this, [this] {
            // The empty name stands for "no group" here, so a party added in that section gets no
            // group at all instead of an empty text.
            actions_.addParty(group_.isEmpty() ? std::nullopt : std::optional<QString>(group_));
        });
        column->addWidget(add_, 0, Qt::AlignLeft);
    }

    // Called at each refresh with the parties the row budget left for this group. Rows are keyed
    // by party id, so renaming a party doesn't change which row is its own.
    void set(const QList<ShowConfig::Party>& parties, bool linked,
             const std::vector<quorvel::Team>& teams,
             const std::optional<ShowConfig::GroupTeam>& link) {
        rows_->sync(
            parties, [](const ShowConfig::Party& p) { return p.id; },
            [this](const ShowConfig::Party& party) -> QWidget* {
                auto* row = new PartyEditorRow(party);
                QObject::connect(
                    row, &PartyEditorRow::changed, this,
                    [this](const ShowConfig::Party& changed) { actions_.changeParty(changed); });
                // Asks the row for its party at the time of the request, not when the row was
                // made.
                QObject::connect(row, &PartyEditorRow::deleteRequested, this,
                                 [this, row] { actions_.deleteParty(row->party().id); });
                QObject::connect(row, &PartyEditorRow::groupTyped, this,
                                 [this] { actions_.groupTyped(); });
                return row;
            },
            [](QWidget* widget, const ShowConfig::Party& party) {
                static_cast<PartyEditorRow*>(widget)->setParty(party);
            });
        // The picker is hidden, not removed, while the organisation isn't linked; teamPicker()
        // then reports it as absent.
        if (picker_) {
            picker_->setVisible(linked);
            picker_->set(teams, link);
        }
    }

    // Null when the party has no row here, because it belongs to another group or lies past the
    // row budget.
    PartyEditorRow* row(const QString& id) const {
        return static_cast<PartyEditorRow*>(rows_->find(id));
    }
    std::vector<PartyEditorRow*> rows() const {
        std::vector<PartyEditorRow*> all;
        for (const auto& [id, widget] : rows_->entries())
            all.push_back(static_cast<PartyEditorRow*>(widget));
        return all;
    }
    TeamPicker* picker() const { return picker_; }
    StyledButton* addButton() const { return add_; }

  private:
    QString group_;
    Actions actions_;
    TeamPicker* picker_ = nullptr;
    QVBoxLayout* rowsLayout_;
    std::unique_ptr<KeyedWidgets<QString>> rows_;
    StyledButton* add_;
};

namespace {

// A role editor with the divider that follows every role but the last.
class RoleEntry : public QWidget {
  public:
    RoleEntry() {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(16);
        editor = new RoleEditor(this);
        column->addWidget(editor);
        // The qualified name is needed: inside the class, the member `divider` hides the function
        // of the same name.
        divider = talvane::divider();
        column->addWidget(divider);
    }
    RoleEditor* editor;
    QFrame* divider;
};

}  // namespace

// groups_ and roles_ start without a layout and are replaced below once theirs exist. refresh()
// uses both, as well as the buttons and the unsaved bar, so it has to come after all of them are
// built; refreshError() likewise needs its label.
PartiesRolesView::PartiesRolesView(TalvaneHost& host, QWidget* parent)
    : QWidget(parent),
      host_(host),
      groups_(nullptr),
      partyRowsShown_(kPartyRowsAtOnce),
      roles_(nullptr),
      rolesShown_(kRolesAtOnce) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(buildHeader());
    column->addWidget(buildUnsavedBar());

    // Shared by the load message, apply outcomes, refusals and the note about another show;
    // refreshError() fills it and hides it when there is nothing to say.
    error_ = makeLabel(QString(), Typeface::sans(13, QFont::Normal), Palette::inkSecondary, true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(error_);

    auto* parties = new BrandCard(20);
    parties->content()->setSpacing(12);
    parties->content()->addWidget(
        makeLabel(QStringLiteral("Parties"), Typeface::display(22, QFont::Bold), Palette::ink));
    partiesText_ =
        makeLabel(QString(), Typeface::sans(14, QFont::Normal), Palette::inkSecondary, true);
    parties->content()->addWidget(partiesText_);
    groupsLayout_ = new QVBoxLayout;
    groupsLayout_->setContentsMargins(0, 0, 0, 0);
    groupsLayout_->setSpacing(12);
    groups_ = KeyedWidgets<QString>(groupsLayout_);
    parties->content()->addLayout(groupsLayout_);
    // Made without a text: refresh() writes the number of hidden parties on it, and hides it when
    // there are none.
    moreParties_ = new StyledButton(QString(), SecondaryButtonStyle(34));
    connect(moreParties_, &QAbstractButton::clicked, this, [this] {
        // With 120 parties, the first click raises the budget from 50 to 100 rows and the second
        // to 150, which shows them all and hides the button.
        partyRowsShown_ += kPartyRowsAtOnce;
        refresh();
    });
    parties->content()->addWidget(moreParties_, 0, Qt::AlignLeft);
    parties->content()->addSpacing(6);
    addGroup_ = symbolButton(QStringLiteral("Add a group"),
                             QStringLiteral("rectangle.stack.badge.plus"), 40);
    // A group exists only through the parties that name it, so adding a group means adding a party
    // with a group name.
    connect(addGroup_, &QAbstractButton::clicked, this,
            [this] { addParty(QStringLiteral("New team")); });
    parties->content()->addWidget(addGroup_, 0, Qt::AlignLeft);
    fillWidth(parties);
    column->addWidget(parties);

    auto* roles = new BrandCard(20);
    roles->content()->setSpacing(16);
    roles->content()->addWidget(
        makeLabel(QStringLiteral("Roles"), Typeface::display(22, QFont::Bold), Palette::ink));
    roles->content()->addWidget(
        makeLabel(QStringLiteral("Phones pick a role when they join. Anyone with a role that isn't "
                                 "listed hears everything "
                                 "and can talk anywhere."),
                  Typeface::sans(14, QFont::Normal), Palette::inkSecondary, true));
    rolesLayout_ = new QVBoxLayout;
    rolesLayout_->setContentsMargins(0, 0, 0, 0);
    rolesLayout_->setSpacing(16);
    roles_ = KeyedWidgets<int>(rolesLayout_);
    roles->content()->addLayout(rolesLayout_);
    moreRoles_ = new StyledButton(QString(), SecondaryButtonStyle(34));
    connect(moreRoles_, &QAbstractButton::clicked, this, [this] {
        rolesShown_ += kRolesAtOnce;
        refresh();
    });
    roles->content()->addWidget(moreRoles_, 0, Qt::AlignLeft);
    addRole_ = symbolButton(QStringLiteral("Add role"), QStringLiteral("plus"), 40);
    connect(addRole_, &QAbstractButton::clicked, this, &PartiesRolesView::addRole);
    roles->content()->addWidget(addRole_, 0, Qt::AlignLeft);
    fillWidth(roles);
    column->addWidget(roles);
    column->addStretch(1);

    // While there is a draft, the store's setup is not what is shown; the status never is.
    connect(&host_.show(), &ShowConfigStore::configChanged, this, [this] {
        if (!draft_) scheduleRefresh();
    });
    connect(&host_.show(), &ShowConfigStore::lastErrorChanged, this,
            &PartiesRolesView::refreshError);
    connect(&host_.show(), &ShowConfigStore::loadMessageChanged, this,
            &PartiesRolesView::refreshError);
    // Whether the server runs the store's setup: it may change with either side.
    connect(&host_.show(), &ShowConfigStore::configChanged, this, &PartiesRolesView::refreshError);
    connect(&host_.show(), &ShowConfigStore::applyingChanged, this,
            &PartiesRolesView::refreshError);
    connect(&host_, &TalvaneHost::statusChanged, this, &PartiesRolesView::refreshError);
    // Unlike a change of the store's setup, these are redrawn over a draft too, since the team
    // pickers and position choices depend on them.
    connect(&host_.quorvel(), &QuorvelLink::linkChanged, this, &PartiesRolesView::scheduleRefresh);
    connect(&host_.quorvel(), &QuorvelLink::teamsChanged, this, &PartiesRolesView::scheduleRefresh);
    refresh();
    refreshError();
}

PartiesRolesView::~PartiesRolesView() = default;

QWidget* PartiesRolesView::buildHeader() {
    auto* header = new QWidget(this);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(
        new Eyebrow(sectionNumber(sectionPosition), QStringLiteral("Parties & roles"), header));
    column->addWidget(makeLabel(QStringLiteral("Parties & roles"),
                                Typeface::display(44, QFont::Black), Palette::ink));
    column->addWidget(
        makeWrappedLabel(intro(), Typeface::sans(17, QFont::Normal), Palette::inkSecondary, 680));

    templateButton_ = new StyledButton(QStringLiteral("Add a team from a template"),
                                       SecondaryButtonStyle(36), header);
    templateMenu_ = new QMenu(templateButton_);
    templateMenu_->addSection(QStringLiteral("Add a team"));
    // Each action keeps its own copy of the template, so it doesn't depend on how long this list
    // lives.
    for (const ShowTemplate& showTemplate : ShowTemplate::builtIn())
        connect(templateMenu_->addAction(templateMergeLabel(showTemplate)), &QAction::triggered,
                this, [this, showTemplate] { mergeTemplate(showTemplate); });
    templateMenu_->addSection(QStringLiteral("Start over"));
    // Starting over drops the parties, roles and team links on show, so these entries ask first,
    // while a merge goes into the draft at once.
    for (const ShowTemplate& showTemplate : ShowTemplate::builtIn())
        connect(templateMenu_->addAction(templateReplaceLabel(showTemplate)), &QAction::triggered,
                this, [this, showTemplate] { askToReplace(showTemplate); });
    connect(templateButton_, &QAbstractButton::clicked, this,
            [this] { popUpBelow(templateMenu_, templateButton_); });
    column->addWidget(templateButton_, 0, Qt::AlignLeft);
    return header;
}

// Starts hidden; refresh() shows the bar for as long as there is a draft.
QWidget* PartiesRolesView::buildUnsavedBar() {
    unsavedBar_ = new UnsavedBar(this);
    auto* row = new QHBoxLayout(unsavedBar_);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(makeLabel(QStringLiteral("Unsaved changes"), Typeface::sans(14, QFont::DemiBold),
                             Palette::ink));
    row->addStretch(1);
    discard_ = new StyledButton(QStringLiteral("Discard"), SecondaryButtonStyle(40), unsavedBar_);
    connect(discard_, &QAbstractButton::clicked, this, &PartiesRolesView::discard);
    row->addWidget(discard_);
    save_ = new StyledButton(QStringLiteral("Save and apply"), PrimaryButtonStyle(40), unsavedBar_);
    save_->setFixedWidth(180);
    connect(save_, &QAbstractButton::clicked, this, &PartiesRolesView::saveAndApply);
    row->addWidget(save_);
    unsavedBar_->hide();
    return unsavedBar_;
}

// What the widgets show and what an edit starts from. The reference points into the draft or the
// store, so it must not be kept across an edit, a discard or a commit.
const ShowConfig& PartiesRolesView::shownSetup() const {
    return draft_ ? *draft_ : host_.show().config();
}

// Changes a copy of the shown setup and makes it the draft, so the store stays untouched until
// commit(). The redraw is queued, not run here, because the change often comes from a signal of a
// row or editor that the redraw may remove.
template <typename Edit>
void PartiesRolesView::edit(Edit change) {
    ShowConfig working = shownSetup();
    change(working);
    // Stored even when nothing changed: the bar shows after any edit.
    draft_ = std::move(working);
    scheduleRefresh();
}

void PartiesRolesView::mergeTemplate(const ShowTemplate& showTemplate) {
    edit([&](ShowConfig& setup) { setup.merge(showTemplate.config); });
}

void PartiesRolesView::askToReplace(const ShowTemplate& showTemplate) {
    // Asking again replaces the earlier dialog. It is deleted later, from the event loop, in case
    // it still has events to handle.
    if (replaceConfirmation_) replaceConfirmation_->deleteLater();
    auto* dialog = new ConfirmDialog(
        {replaceConfirmationTitle(showTemplate),
         QStringLiteral("You can still edit it, and nothing changes for phones until you save."),
         QStringLiteral("Use template")},
        this);
    // The template is captured by value, since the answer may come after the caller's reference
    // has ended.
    connect(dialog, &ConfirmDialog::confirmed, this, [this, showTemplate] {
        edit([&](ShowConfig& setup) { replaceWithTemplate(setup, showTemplate); });
    });
    replaceConfirmation_ = dialog;
    dialog->open();
}

void PartiesRolesView::addParty(const std::optional<QString>& group) {
    // The qualified name is needed, as the member of the same name would be found first; the same
    // holds in addRole().
    edit([&](ShowConfig& setup) { show_edits::addParty(setup, group); });
}

void PartiesRolesView::addRole() {
    edit([](ShowConfig& setup) { show_edits::addRole(setup); });
}

// Stops at the first thing in the way: no draft, a broken rule, or roles in use that the draft no
// longer has. With none of these it commits at once; after the warning, commit() runs only if the
// person confirms.
void PartiesRolesView::saveAndApply() {
    // Comes before the test for a draft, because taking in a field's text may itself create one.
    const std::optional<BrokenShowRule> refused = takeTypedText();
    if (!draft_) return;
    // The draft stays for the operator to put right: a name a field shows and the rules refuse,
    // or a setup the server would refuse.
    if (const std::optional<BrokenShowRule> broken =
            refused ? refused : firstBrokenShowRule(*draft_)) {
        refuse(*broken);
        return;
    }
    // Renaming "Camera" to "Cameras" while somebody on the server still uses "Camera" counts as
    // leaving that role behind, and so leads to the warning.
    const QStringList left = rolesLeftBehind(*draft_, rolesInUse(host_.status()));
    if (left.isEmpty()) {
        commit();
        return;
    }
    if (rolesWarning_) rolesWarning_->deleteLater();
    auto* dialog =
        new ConfirmDialog({rolesLeftBehindTitle(left), rolesLeftBehindMessage(left),
                           QStringLiteral("Save anyway"), QStringLiteral("Keep editing"), true},
                          this);
    connect(dialog, &ConfirmDialog::confirmed, this, &PartiesRolesView::commit);
    rolesWarning_ = dialog;
    dialog->open();
}

// Moves what the fields hold into the draft. Returns the first refusal met among the role names,
// or nothing when they were all taken; party rows report no refusal.
std::optional<BrokenShowRule> PartiesRolesView::takeTypedText() {
    // The rows first show the draft as it stands: each checks its text against the other roles
    // of the draft, not against those of the last redraw.
    refresh();
    // What is saved is what the fields show, also a group typed and not yet committed.
    for (PartyEditorRow* row : partyRows()) row->commitTypedText();
    std::optional<BrokenShowRule> refused;
    for (const auto& [position, widget] : roles_.entries()) {
        RoleEditor* editor = static_cast<RoleEntry*>(widget)->editor;
        // Given anew for each editor, because the name taken from the one before may have changed
        // the draft. If roles A and B are both retyped as C, the first becomes C in the draft and
        // the second is then checked against it.
        editor->setSiblings(shownSetup().roles, position);
        std::optional<BrokenShowRule> refusal = editor->commitTypedName();
        // Keeps only the first refusal but goes on, so that names typed in the remaining editors
        // are taken in as well.
        if (refusal && !refused) refused = std::move(refusal);
    }
    return refused;
}

void PartiesRolesView::commit() {
    // Something may have been typed while the warning was up.
    if (const std::optional<BrokenShowRule> refused = takeTypedText()) {
        refuse(*refused);
        return;
    }
    // The value is moved out of the draft below, which would be undefined for an empty one.
    if (!draft_) return;
    // Forgotten before the apply, so that a later discard() can't put an older outcome back over
    // the new one.
    refusal_.reset();
    // The fields show what is saved: a blank name field its party's or role's name again.
    refresh();
    showStoredValues();
    // The draft has to be gone before applyShow(), since the view ignores the store's
    // configChanged while there is one.
    const ShowConfig taken = std::move(*draft_);
    draft_.reset();
    // The queued redraw runs after this method has returned, when the host has been given the
    // setup; a direct refresh here would still show the store's old one.
    scheduleRefresh();
    host_.applyShow(taken);
}

// Puts the refusal in the store's last error, from where refreshError() shows it, and remembers
// what stood there for discard(). If "Saved" stood there, the first refusal remembers "Saved"; a
// second one finds the first refusal's text and leaves "Saved" remembered. If another outcome has
// come in between, that one is remembered instead.
void PartiesRolesView::refuse(const BrokenShowRule& rule) {
    ShowConfigStore& store = host_.show();
    // A second refusal of the same draft keeps the outcome the first one took the place of.
    if (!refusal_ || store.lastError() != refusal_) outcomeBeforeRefusal_ = store.lastError();
    refusal_ = QStringLiteral("Not applied. %1").arg(rule.text);
    store.setLastError(refusal_);
}

void PartiesRolesView::discard() {
    // The refused draft is gone, and with it the refusal; an outcome that came since (an apply
    // from elsewhere) stays.
    if (refusal_ && host_.show().lastError() == refusal_)
        host_.show().setLastError(outcomeBeforeRefusal_);
    refusal_.reset();
    draft_.reset();
    // Run at once and not queued, so that the rows hold the store's parties and roles again before
    // showStoredValues() resets their fields.
    refresh();
    // Text typed and never committed (a blank or refused name, a group not yet left) goes with
    // the draft.
    showStoredValues();
}

// Resets the fields, not the setup. It relies on refresh() having run just before, as both callers
// see to; otherwise the fields could go back to outdated values.
void PartiesRolesView::showStoredValues() {
    for (PartyEditorRow* row : partyRows()) row->showStoredValues();
    for (const auto& [position, widget] : roles_.entries())
        static_cast<RoleEntry*>(widget)->editor->showStoredValues();
}

// Holds only the rows that exist now. Parties past the row budget have no fields, and so no typed
// text to commit or reset.
std::vector<PartyEditorRow*> PartiesRolesView::partyRows() const {
    std::vector<PartyEditorRow*> all;
    for (const auto& [group, widget] : groups_.entries())
        for (PartyEditorRow* row : static_cast<PartyGroupSection*>(widget)->rows())
            all.push_back(row);
    return all;
}

// Joins a burst of changes into one redraw: the first call queues a zero timer, and further calls
// do nothing until it fires. With `this` as the timer's context, the call is dropped if the view
// is destroyed first.
void PartiesRolesView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the redraw, so that a change made during it queues another.
        refreshPending_ = false;
        refresh();
    });
}

// Brings the widgets in line with the shown setup, the link and the teams, without changing the
// setup. `setup` refers into the draft or the store, so giving a widget its value must not lead to
// an edit while this runs.
void PartiesRolesView::refresh() {
    const ShowConfig& setup = shownSetup();
    const bool linked = host_.quorvel().link().has_value();
    const std::vector<quorvel::Team>& teams = host_.quorvel().teams();

    unsavedBar_->setVisible(draft_.has_value());
    partiesText_->setText(setup_view::partiesCardText(linked));

    // A section copies these when it is made and keeps them after this method has returned, so
    // they capture `this` and none of the locals.
    const PartyGroupSection::Actions actions{
        [this](const ShowConfig::Party& party) {
            // Capturing by reference is enough here, since edit() runs the change before it
            // returns.
            edit([&](ShowConfig& s) { replaceParty(s, party); });
        },
        [this](const QString& id) { edit([&](ShowConfig& s) { deleteParty(s, id); }); },
        [this](const TeamPicker::Pick& team, const QString& group) {
            edit([&](ShowConfig& s) { setTeam(s, team, group); });
        },
        [this](const std::optional<QString>& group) { addParty(group); },
        // Typing a group offers "Save and apply" at once; the text itself is committed when the
        // field is left, or by saving.
        [this] {
            // The empty edit turns the store's setup into a draft as it is. With a draft already
            // there, further keystrokes cause no copy and no redraw.
            if (!draft_) edit([](ShowConfig&) {});
        },
    };
    // The sections in order, each with as many of its rows as the budget still allows; the
    // sections past it wait for "Show more".
    auto sections = partiesByGroup(setup.parties);
    // With a budget of 50 and groups of 30, 40 and 10 parties, the first takes 30, the second is
    // cut to the 20 left, and the third gets no section. That hides 20 and 10, so the button
    // speaks of 30.
    qsizetype budget = partyRowsShown_;
    qsizetype hidden = 0;
    QStringList shownSections;
    for (auto& [group, parties] : sections) {
        if (budget <= 0) {
            hidden += parties.size();
            continue;
        }
        shownSections.append(group);
        if (parties.size() > budget) {
            hidden += parties.size() - budget;
            parties.resize(budget);
        }
        budget -= parties.size();
    }
    moreParties_->setVisible(hidden > 0);
    if (hidden > 0) moreParties_->setText(morePartiesLabel(hidden));
    // The update step is empty because a key carries only the group's name; the loop below gives
    // each section its parties and link.
    groups_.sync(
        shownSections, [](const QString& group) { return group; },
        [&actions](const QString& group) -> QWidget* {
            return new PartyGroupSection(group, actions);
        },
        [](QWidget*, const QString&) {});
    // Groups past the budget have no section, so find() gives null and they are passed over.
    for (const auto& [group, parties] : sections)
        if (auto* section = static_cast<PartyGroupSection*>(groups_.find(group)))
            section->set(parties, linked, teams, ShowConfig::team(group, setup.teams));

    const QStringList namedGroups = ShowConfig::groups(setup.parties);
    // With 45 roles and 20 to show, 25 are hidden and `positions` runs from 0 to 19. With 12 roles
    // the difference would be negative; the lower bound of 0 keeps `positions` at 12 entries.
    const qsizetype rolesHidden = std::max<qsizetype>(0, setup.roles.size() - rolesShown_);
    moreRoles_->setVisible(rolesHidden > 0);
    if (rolesHidden > 0) moreRoles_->setText(moreRolesLabel(rolesHidden));
    std::vector<int> positions(static_cast<std::size_t>(setup.roles.size() - rolesHidden));
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<int>(i);
    // An editor belongs to a place in the list, not to a role. When the second of three roles is
    // deleted, the editor at position 1 goes on to show what was the third, which is why each
    // editor is given its role again below.
    roles_.sync(
        positions, [](int position) { return position; },
        [this](int position) -> QWidget* {
            auto* entry = new RoleEntry;
            connect(entry->editor, &RoleEditor::changed, this,
                    [this, position](const ShowConfig::Role& role) {
                        edit([&](ShowConfig& s) {
                            // The redraw comes later than the edit, so the list may already be
                            // shorter than the editors on screen; a change for a position past its
                            // end is dropped.
                            if (position < s.roles.size()) s.roles[position] = role;
                        });
                    });
            connect(entry->editor, &RoleEditor::deleteRequested, this, [this, position] {
                edit([&](ShowConfig& s) {
                    if (position < s.roles.size()) s.roles.removeAt(position);
                });
            });
            return entry;
        },
        [](QWidget*, int) {});
    for (const auto& [position, widget] : roles_.entries()) {
        auto* entry = static_cast<RoleEntry*>(widget);
        const ShowConfig::Role& role = setup.roles.at(position);
        // Left without a value while not linked, which the editor can tell apart from a linked
        // organisation that offers no positions.
        std::optional<std::vector<PositionChoice>> choices;
        if (linked) choices = positionChoices(role, setup.parties, setup.teams, teams);
        entry->editor->setSiblings(setup.roles, position);
        entry->editor->set(role, setup.parties, namedGroups, choices);
        // Measured against the whole list, not the editors on screen: with 45 roles and 20 shown,
        // the twentieth still has a divider below it.
        entry->divider->setVisible(position + 1 < setup.roles.size());
    }
}

// Joins up to three lines: the load message, the last outcome and the note about another show on
// the server. A last error that already begins with the load message replaces it, so the same
// words don't appear twice. The draft plays no part, as the note compares the server with the
// store's setup.
void PartiesRolesView::refreshError() {
    const ShowConfigStore& store = host_.show();
    QStringList lines;
    // Said here as long as the overview says it, though an apply of the same setup has had its
    // own outcome since (loading left it at the start of `lastError`).
    if (const std::optional<QString>& loaded = store.loadMessage();
        loaded && !(store.lastError() && store.lastError()->startsWith(*loaded)))
        lines.append(*loaded);
    if (store.lastError()) lines.append(*store.lastError());
    if (auto other = otherShowNote(store.config(), store.applying(), host_.status()))
        lines.append(*other);
    const QString text = lines.join(u'\n');
    if (error_->text() != text) error_->setText(text);
    error_->setVisible(!lines.isEmpty());
}

// The empty name stands for the parties without a group. Groups past the row budget are absent
// until "Show more" brings them in.
QStringList PartiesRolesView::groupSections() const {
    QStringList sections;
    for (const auto& [group, widget] : groups_.entries()) sections.append(group);
    return sections;
}

StyledButton* PartiesRolesView::addPartyButton(const QString& group) const {
    auto* section = static_cast<PartyGroupSection*>(groups_.find(group));
    return section ? section->addButton() : nullptr;
}

// Asks section after section, since a row is known only to the section of its party's group. Null
// also for a party that is in the setup but past the row budget.
PartyEditorRow* PartiesRolesView::partyRow(const QString& partyId) const {
    for (const auto& [group, widget] : groups_.entries())
        if (PartyEditorRow* row = static_cast<PartyGroupSection*>(widget)->row(partyId)) return row;
    return nullptr;
}

// Null when the group has no section, when it is the section without a group, or when the picker
// is hidden for want of a link. isHidden() looks at the picker's own state, so the answer is the
// same before the window is shown.
TeamPicker* PartiesRolesView::teamPicker(const QString& group) const {
    auto* section = static_cast<PartyGroupSection*>(groups_.find(group));
    return section && section->picker() && !section->picker()->isHidden() ? section->picker()
                                                                          : nullptr;
}

// Null for a position whose editor isn't made yet, such as 20 while only the first 20 roles are
// shown.
RoleEditor* PartiesRolesView::roleEditor(int position) const {
    QWidget* entry = roles_.find(position);
    return entry ? static_cast<RoleEntry*>(entry)->editor : nullptr;
}

// With three roles, all on screen, this gives 2, as the last has its divider hidden.
int PartiesRolesView::roleDividerCount() const {
    int count = 0;
    for (const auto& [position, widget] : roles_.entries())
        if (!static_cast<RoleEntry*>(widget)->divider->isHidden()) ++count;
    return count;
}

}  // namespace talvane
