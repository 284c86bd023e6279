/*
 * Edits one role: its name, the groups it sees, its positions, the parties it hears and talks on,
 * and its crew right. The controls do not alter role_; they emit changed with an edited copy, and
 * set stores the role that comes back and redraws from it. Name typing keeps two values,
 * draftName_ as last reported or received and settledName_ as the fallback for a refused text.
 * Call setSiblings before set, since set may check the typed name against the other roles again.
 */
#include "setup/role_editor.hpp"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "kit/chip.hpp"
#include "kit/palette.hpp"
#include "kit/typeface.hpp"
#include "show/show_edits.hpp"
#include "show/show_rules.hpp"

namespace talvane {

using namespace setup_view;
using namespace show_edits;

namespace {

// Chips per row at first, and added at each "Show more": a show of thousands of parties would
// otherwise make thousands of chips in every role.
constexpr int kChipsAtOnce = 50;

// Makes one chip per party, keyed by its id, which is also what selected holds. A selected id
// without a party in the list gets no chip.
std::vector<ChipFlow::Item> partyChips(const QList<ShowConfig::Party>& parties,
                                       const QStringList& selected) {
    std::vector<ChipFlow::Item> items;
    items.reserve(static_cast<std::size_t>(parties.size()));
    for (const ShowConfig::Party& party : parties)
        items.push_back(
            {party.id, party.name, partyDotColour(party.color), selected.contains(party.id)});
    return items;
}

}  // namespace

RoleEditor::RoleEditor(QWidget* parent) : QWidget(parent), chipLimit_(kChipsAtOnce) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    name_ = new QLineEdit(this);
    name_->setPlaceholderText(QStringLiteral("Role name"));
    name_->setFont(Typeface::sans(15, QFont::DemiBold));
    name_->setMaximumWidth(260);
    connect(name_, &QLineEdit::textEdited, this, &RoleEditor::commitName);
    connect(name_, &QLineEdit::returnPressed, this, &RoleEditor::commitName);
    // Leaving the field while it shows the name the draft holds settles that name: a refused one
    // typed later falls back to it.
    connect(name_, &QLineEdit::editingFinished, this, [this] {
        if (settledName_ && trimRoleName(name_->text()) == draftName_) settledName_.reset();
    });
    top->addWidget(name_, 1);
    top->addStretch(1);
    delete_ = makeTrashButton(QString());
    connect(delete_, &QAbstractButton::clicked, this, &RoleEditor::deleteRequested);
    top->addWidget(delete_);
    column->addLayout(top);
    nameProblem_ = makeLabel(QString(), Typeface::sans(12, QFont::Normal), Palette::red, true);
    nameProblem_->hide();
    column->addWidget(nameProblem_);

    // Sees
    auto* seesControls = new QWidget(this);
    auto* seesColumn = new QVBoxLayout(seesControls);
    seesColumn->setContentsMargins(0, 0, 0, 0);
    seesColumn->setSpacing(8);
    sees_ =
        new SegmentedPicker({QStringLiteral("Every group"), QStringLiteral("Only these groups")},
                            300, QStringLiteral("Sees"), seesControls);
    // Segment 0 stands for a role without a group list, segment 1 for one that has a list; set
    // picks the segment by the same rule.
    connect(sees_, &SegmentedPicker::picked, this, [this](int index) {
        emit changed(index == 0 ? seeEveryGroup(role_) : seeOnlyTheseGroups(role_, groups_));
    });
    seesColumn->addWidget(sees_, 0, Qt::AlignLeft);
    groupChips_ = new ChipFlow(12, seesControls);
    // A group chip's id is the group's own name, as refreshChips builds it.
    connect(groupChips_, &ChipFlow::toggled, this,
            [this](const QString& group) { emit changed(toggleGroup(role_, group)); });
    seesColumn->addWidget(groupChips_);
    seesRow_ = addRow(QStringLiteral("Sees"), seesControls);

    // Positions
    auto* positionsControls = new QWidget(this);
    auto* positionsColumn = new QVBoxLayout(positionsControls);
    positionsColumn->setContentsMargins(0, 0, 0, 0);
    positionsColumn->setSpacing(6);
    positionsButton_ = new StyledButton(QString(), SecondaryButtonStyle(34), positionsControls);
    positionsMenu_ = new QMenu(positionsButton_);
    connect(positionsButton_, &QAbstractButton::clicked, this,
            [this] { popUpBelow(positionsMenu_, positionsButton_); });
    positionsColumn->addWidget(positionsButton_, 0, Qt::AlignLeft);
    positionsCaption_ =
        makeLabel(QString(), Typeface::sans(12, QFont::Normal), Palette::inkSecondary, true);
    positionsColumn->addWidget(positionsCaption_);
    positionsRow_ = addRow(QStringLiteral("Positions"), positionsControls);

    // Hears
    hears_ = new ChipFlow(10, this);
    connect(hears_, &ChipFlow::toggled, this,
            [this](const QString& id) { emit changed(toggleListen(role_, id)); });
    addRow(QStringLiteral("Hears"), hears_);

    // Talks on
    auto* talksControls = new QWidget(this);
    auto* talksColumn = new QVBoxLayout(talksControls);
    talksColumn->setContentsMargins(0, 0, 0, 0);
    talksColumn->setSpacing(8);
    talks_ = new SegmentedPicker(
        {QStringLiteral("Any party"), QStringLiteral("Only these"), QStringLiteral("Listen only")},
        320, QStringLiteral("Talks on"), talksControls);
    connect(talks_, &SegmentedPicker::picked, this, [this](int index) {
        // The order must match the segments above and the mapping back to 0, 1 and 2 in set;
        // changing one alone would report a different mode from the one clicked.
        static constexpr TalkMode modes[] = {TalkMode::AnyParty, TalkMode::OnlyThese,
                                             TalkMode::ListenOnly};
        emit changed(setTalkMode(role_, modes[index]));
    });
    talksColumn->addWidget(talks_, 0, Qt::AlignLeft);
    talkChips_ = new ChipFlow(10, talksControls);
    connect(talkChips_, &ChipFlow::toggled, this,
            [this](const QString& id) { emit changed(toggleTalk(role_, id)); });
    talksColumn->addWidget(talkChips_);
    addRow(QStringLiteral("Talks on"), talksControls);

    // Crew
    crew_ = new CheckRow(QStringLiteral("Can let people in and remove them"),
                         Typeface::sans(14, QFont::Normal), this);
    // The click has already flipped the box, so on is the wanted state. The box is put back before
    // the report, not after it, so that a set called during the report has the last word.
    connect(crew_, &QAbstractButton::clicked, this, [this](bool on) {
        crew_->setChecked(
            managesShown(role_));  // the box shows the role until it comes back changed
        emit changed(setManages(role_, on));
    });
    auto* crewControls = new QWidget(this);
    auto* crewRow = new QHBoxLayout(crewControls);
    crewRow->setContentsMargins(0, 0, 0, 0);
    crew_->setParent(crewControls);
    crewRow->addWidget(crew_);
    crewRow->addStretch(1);
    addRow(QStringLiteral("Crew"), crewControls);

    moreChips_ = new StyledButton(QString(), SecondaryButtonStyle(34), this);
    moreChips_->hide();
    connect(moreChips_, &QAbstractButton::clicked, this, [this] {
        // The limit goes from 50 to 100 and so on, for groups and parties alike, and stays raised
        // when set shows another role.
        chipLimit_ += kChipsAtOnce;
        refreshChips();
    });
    column->addWidget(moreChips_, 0, Qt::AlignLeft);
}

// Checks the typed name, reports it and returns the rule it breaks, or null if it breaks none. The
// settled name is pinned at the first edit, so a refused text falls back to the name from before
// the typing: with "Usher" settled and "Ushe" as draft, a refusal makes the draft "Usher" again.
std::optional<BrokenShowRule> RoleEditor::commitName() {
    if (!settledName_) settledName_ = draftName_;
    const QString text = name_->text();
    const TypedRoleName typed = typedRoleName(siblings_, position_, text, *settledName_);
    showNameProblem(typed.refusal);
    // A refused name is reported even when the draft holds the settled name already, so that a
    // draft exists: its bar discards the name, or says why it is not saved.
    if (typed.name == draftName_ && !typed.refusal) return std::nullopt;
    // Set before the report, so that set recognises the returning name as this editor's own and
    // leaves the field alone.
    draftName_ = typed.name;
    // A refused text stays in the field beside its message, and a blank one is not filled in
    // again.
    if (!typed.refusal && text != typed.name && !trimRoleName(text).isEmpty()) {
        // The field shows the name as committed, without the white space trimmed off.
        const QSignalBlocker block(name_);
        name_->setText(typed.name);
    }
    ShowConfig::Role renamed = role_;
    renamed.name = typed.name;
    emit changed(renamed);
    return typed.refusal;
}

// Checks once more a name whose typing has not settled, and hands any refusal to the caller.
// Without a settled name no typing is pending, so nothing is reported.
std::optional<BrokenShowRule> RoleEditor::commitTypedName() {
    if (!settledName_) return std::nullopt;
    return commitName();
}

void RoleEditor::showNameProblem(const std::optional<BrokenShowRule>& problem) {
    const QString text = problem ? problem->text : QString();
    if (nameProblem_->text() != text) nameProblem_->setText(text);
    nameProblem_->setVisible(problem.has_value());
}

// Only stores the list and this role's place in it. A message already on screen is not checked
// again until the next set or commit.
void RoleEditor::setSiblings(const QList<ShowConfig::Role>& roles, qsizetype position) {
    siblings_ = roles;
    position_ = position;
}

// Appends a titled row to the column, so the order of calls is the order on screen. The title
// frame is 96 wide and the spacing 12, which starts the controls of every row at 108. The returned
// row lets set hide title and controls together.
QWidget* RoleEditor::addRow(const QString& title, QWidget* controls) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* eyebrow = new Eyebrow(std::nullopt, title, row);
    auto* frame = new QWidget(row);
    frame->setFixedWidth(96);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 6, 0, 0);
    frameLayout->addWidget(eyebrow, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(frame, 0, Qt::AlignTop);
    controls->setParent(row);
    layout->addWidget(controls, 1);
    // Relies on the constructor having installed its QVBoxLayout before the first row is added.
    static_cast<QVBoxLayout*>(this->layout())->addWidget(row);
    return row;
}

// Drops the typed name, its message and the pending fallback, and returns the field to role_. The
// message goes even if the text already matches.
void RoleEditor::showStoredValues() {
    const QSignalBlocker block(name_);
    settledName_.reset();
    draftName_ = role_.name;
    showNameProblem(std::nullopt);
    if (name_->text() == role_.name) return;
    name_->setText(role_.name);
    name_->setCursorPosition(0);
}

// Takes in a role and redraws the editor. Null positions hide the positions row, while an empty
// list keeps it and shows a hint in its menu.
void RoleEditor::set(const ShowConfig::Role& role, const QList<ShowConfig::Party>& parties,
                     const QStringList& groups,
                     const std::optional<std::vector<PositionChoice>>& positions) {
    // The editor's own report coming back changes nothing in the field: it shows the typed text,
    // a refused one included.
    const bool nameFromElsewhere = !shown_ || role.name != draftName_;
    // Differs from nameFromElsewhere when the editor's own rename comes back: the field is left
    // alone, but the delete label and the caption must follow. These comparisons need the old
    // members, so they precede the assignments.
    const bool nameChanged = !shown_ || role.name != role_.name;
    const bool positionsChanged =
        !shown_ || positions != positions_ || role.positions != role_.positions;
    role_ = role;
    parties_ = parties;
    groups_ = groups;
    positions_ = positions;
    shown_ = true;
    draftName_ = role_.name;

    if (nameFromElsewhere) {
        settledName_.reset();
        showNameProblem(std::nullopt);
        if (name_->text() != role_.name) {
            name_->setText(role_.name);
            if (!name_->hasFocus()) name_->setCursorPosition(0);
        }
    } else if (settledName_) {
        // The other roles may have changed since the name was typed.
        showNameProblem(typedRoleName(siblings_, position_, name_->text(), *settledName_).refusal);
    }
    if (nameChanged) {
        delete_->setAccessibleName(QStringLiteral("Delete role ") + role_.name);
        setPlainToolTip(delete_, delete_->accessibleName());
        positionsCaption_->setText(positionsCaption(role_));
    }

    seesRow_->setHidden(groups_.isEmpty());
    // A group list that is present but empty still counts as "Only these groups"; only a missing
    // one means every group.
    sees_->setCurrent(role_.groups ? 1 : 0);
    groupChips_->setHidden(!role_.groups);
    positionsRow_->setHidden(!positions_);
    // The menu code dereferences positions_, so it runs only when there is a list. A list
    // returning after null counts as changed and is built again.
    if (positions_ && positionsChanged) rebuildPositionsMenu();

    const TalkMode mode = talkMode(role_);
    talks_->setCurrent(mode == TalkMode::AnyParty ? 0 : mode == TalkMode::OnlyThese ? 1 : 2);
    talkChips_->setHidden(mode != TalkMode::OnlyThese);
    refreshChips();

    const QSignalBlocker block(crew_);
    crew_->setChecked(managesShown(role_));
}

// Cuts each chip list to chipLimit_ and offers the rest through one button. notShown is the
// largest remainder, not the sum: with a limit of 50, 60 groups and 120 visible parties leave 10
// and 70, so the label is made for 70. One click leaves 0 and 20, a second hides the button.
void RoleEditor::refreshChips() {
    qsizetype notShown = 0;
    if (role_.groups) {
        QStringList lowered;
        // Groups are matched without regard to case, so "Stewards" in the role marks the chip
        // "stewards".
        for (const QString& g : *role_.groups) lowered.append(g.toLower());
        const QStringList offered = groups_.mid(0, chipLimit_);
        notShown = std::max(notShown, groups_.size() - offered.size());
        std::vector<ChipFlow::Item> items;
        for (const QString& group : offered)
            items.push_back({group, group, std::nullopt, lowered.contains(group.toLower())});
        groupChips_->setItems(items);
    }
    // Hears and Talks on offer the same parties, those visibleParties allows this role.
    const QList<ShowConfig::Party> visible = visibleParties(role_, parties_);
    const QList<ShowConfig::Party> offered = visible.mid(0, chipLimit_);
    notShown = std::max(notShown, visible.size() - offered.size());
    hears_->setItems(partyChips(offered, role_.listen));
    // talk is optional and is read only in this mode, which therefore requires it to hold a list.
    if (talkMode(role_) == TalkMode::OnlyThese)
        talkChips_->setItems(partyChips(offered, *role_.talk));
    moreChips_->setVisible(notShown > 0);
    if (notShown > 0) {
        const QString label = setup_view::morePartiesLabel(notShown);
        if (moreChips_->text() != label) moreChips_->setText(label);
    }
}

// Needs positions_ to hold a list. The check marks come from role_, so a rebuild also follows a
// change in the role's positions alone.
void RoleEditor::rebuildPositionsMenu() {
    setButtonText(positionsButton_, positionsSummary(role_, *positions_),
                  positionsButton_->buttonStyle().labelFont(), 360);
    setPlainToolTip(positionsButton_, positionsButton_->accessibleName());
    positionsMenu_->clear();
    // A disabled entry explains the empty menu and cannot be chosen.
    if (positions_->empty()) {
        positionsMenu_->addAction(QStringLiteral("Link this role's groups to teams first"))
            ->setEnabled(false);
    }
    for (const PositionChoice& choice : *positions_) {
        QAction* action = positionsMenu_->addAction(menuTitle(choice.label));
        action->setCheckable(true);
        action->setChecked(role_.positions.contains(choice.id));
        // The action has flipped its own check mark by now, so on is the state the user wants for
        // this position.
        connect(action, &QAction::triggered, this,
                [this, id = choice.id](bool on) { emit changed(choosePosition(role_, id, on)); });
    }
}

}  // namespace talvane
