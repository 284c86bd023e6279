/*
 * Edits one party in a row of fields, and picks the team that a group is linked to. The row leaves
 * its stored party_ alone while someone edits: an edit copies it, changes one field and emits
 * changed, and the new value comes in through setParty, which refreshes what differs. Two names
 * steer the name field: draftName_ is the one last reported or received, settledName_ the one held
 * when typing began. The team picker likewise emits picked and waits for set before it shows
 * another link.
 */
#include "setup/party_editor_row.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>

#include "kit/elided_label.hpp"
#include "kit/palette.hpp"
#include "kit/symbols.hpp"
#include "kit/typeface.hpp"
#include "setup/setup_rules.hpp"
#include "show/show_edits.hpp"
#include "show/show_template.hpp"

namespace talvane {

using namespace setup_view;
using namespace show_edits;

// The party's colour as an 18-point dot that opens the colour menu.
class ColourMenuButton : public QAbstractButton {
  public:
    explicit ColourMenuButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setFixedSize(18, 18);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the dot, while a mouse click on it leaves the keyboard focus where it was.
        setFocusPolicy(Qt::TabFocus);
    }
    void setColour(const QColor& colour) {
        if (colour == colour_) return;
        colour_ = colour;
        update();
    }
    QColor colour() const { return colour_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The focus ring is 2 wide and centred on the ellipse's edge. The ellipse is inset by 1,
        // so it is 16 across and the ring ends exactly at the widget's 18.
        painter.setPen(hasFocus() ? QPen(Palette::accent(), 2) : Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

  private:
    QColor colour_;
};

PartyEditorRow::PartyEditorRow(const ShowConfig::Party& party, QWidget* parent)
    : QWidget(parent), party_(party) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    colour_ = new ColourMenuButton(this);
    colourMenu_ = new QMenu(this);
    for (const PartyColor& colour : PartyColor::allCases()) {
        QString title = colour.rawValue();
        title[0] = title[0].toUpper();
        QAction* action = colourMenu_->addAction(title);
        connect(action, &QAction::triggered, this, [this, raw = colour.rawValue()] {
            // Reported even when unchanged.
            ShowConfig::Party changed = party_;
            changed.color = raw;
            emit this->changed(changed);
        });
    }
    connect(colour_, &QAbstractButton::clicked, this, [this] { popUpBelow(colourMenu_, colour_); });
    row->addWidget(colour_);

    name_ = new QLineEdit(this);
    name_->setPlaceholderText(QStringLiteral("Party name"));
    name_->setFont(Typeface::sans(15, QFont::Normal));
    name_->setMaximumWidth(320);
    name_->setMinimumWidth(120);
    // textEdited comes from the user's typing only, so the setText calls in this row do not start
    // a commit.
    connect(name_, &QLineEdit::textEdited, this, &PartyEditorRow::commitName);
    connect(name_, &QLineEdit::returnPressed, this, &PartyEditorRow::commitName);
    // Leaving the field ends the typing once text and draft agree, and the next edit then takes
    // the draft as its settled name. If the field is blank while the draft is "Guests", they
    // differ and the settled name is kept.
    connect(name_, &QLineEdit::editingFinished, this, [this] {
        if (settledName_ && trimSpacesAndTabs(name_->text()) == draftName_) settledName_.reset();
    });
    row->addWidget(name_, 1);

    group_ = new QLineEdit(this);
    group_->setPlaceholderText(QStringLiteral("Group"));
    group_->setFont(Typeface::sans(13, QFont::Normal));
    group_->setFixedWidth(160);
    group_->setToolTip(QStringLiteral("The team this party belongs to. Leave empty for everyone."));
    // The group is committed when the field is left (Return, Tab, a click elsewhere), not on each
    // keystroke: a party follows its group into that group's section, which would move the row
    // away from under the typing.
    connect(group_, &QLineEdit::editingFinished, this, &PartyEditorRow::commitGroup);
    connect(group_, &QLineEdit::textEdited, this, &PartyEditorRow::groupTyped);
    row->addWidget(group_);

    // One width for every row's id (a long one shortened, all of it in its tooltip), so that the
    // name and group fields stand at the same place on every row.
    id_ = elidedLabel(QString(), Typeface::mono(11, QFont::Normal), Palette::inkSecondary);
    id_->setFixedWidth(150);
    row->addWidget(id_);
    row->addStretch(1);

    delete_ = makeTrashButton(QString());
    connect(delete_, &QAbstractButton::clicked, this, &PartyEditorRow::deleteRequested);
    row->addWidget(delete_);

    // Comes last because it fills the widgets made above.
    showParty(nullptr);
}

void PartyEditorRow::setParty(const ShowConfig::Party& party) {
    const ShowConfig::Party old = std::exchange(party_, party);
    showParty(&old);
}

// Brings the fields in line with party_. A null old means nothing has been shown yet, so
// everything is filled; otherwise old is the party before the change.
void PartyEditorRow::showParty(const ShowConfig::Party* old) {
    const ShowConfig::Party& party = party_;
    // The row's own report coming back changes nothing in the field: it shows the typed text, a
    // blank one included.
    const bool nameFromElsewhere = !old || party.name != draftName_;
    draftName_ = party.name;
    if (nameFromElsewhere) settledName_.reset();
    // A long text refilled while nobody types in it shows from its start.
    if (nameFromElsewhere && name_->text() != party.name) {
        name_->setText(party.name);
        if (!name_->hasFocus()) name_->setCursorPosition(0);
    }
    // Compared with the old stored group, not with the field, so a group still being typed
    // survives an update that changes only the name or colour.
    if ((!old || party.group != old->group) && group_->text() != party.group.value_or(QString())) {
        group_->setText(party.group.value_or(QString()));
        if (!group_->hasFocus()) group_->setCursorPosition(0);
    }
    if (!old || party.color != old->color) {
        colour_->setColour(partyDotColour(party.color));
        colour_->setAccessibleName(QStringLiteral("Color: ") + party.color);
        setPlainToolTip(colour_, QStringLiteral("Color: ") + party.color);
    }
    if (!old || party.id != old->id) {
        id_->setFullText(party.id);
        setPlainToolTip(id_, party.id);
    }
    // Compared with the old name rather than the draft: the row's own rename must reach this label
    // too.
    if (!old || party.name != old->name) {
        delete_->setAccessibleName(QStringLiteral("Delete ") + party.name);
        setPlainToolTip(delete_, delete_->accessibleName());
    }
}

// Only the group can be waiting here, since the name is committed at each keystroke.
void PartyEditorRow::commitTypedText() {
    commitGroup();
}

// Drops whatever was typed and returns both fields to party_, even under the cursor. The blockers
// keep the refill from being signalled as a change.
void PartyEditorRow::showStoredValues() {
    const QSignalBlocker blockName(name_);
    const QSignalBlocker blockGroup(group_);
    settledName_.reset();
    draftName_ = party_.name;
    if (name_->text() != party_.name) {
        name_->setText(party_.name);
        name_->setCursorPosition(0);
    }
    if (group_->text() != party_.group.value_or(QString())) {
        group_->setText(party_.group.value_or(QString()));
        group_->setCursorPosition(0);
    }
}

QAbstractButton* PartyEditorRow::colourButton() const {
    return colour_;
}

QColor PartyEditorRow::dotColour() const {
    return colour_->colour();
}

// Reports the name at each edit. The settled name is pinned at the first one: going from "Guests"
// to "Guest" to "Gues" moves the draft each time, while typedPartyName is still given "Guests" to
// fall back on.
void PartyEditorRow::commitName() {
    if (!settledName_) settledName_ = draftName_;
    const QString text = name_->text();
    const QString name = typedPartyName(text, *settledName_);
    // Returning before the field is rewritten lets a space be typed between words: "Main " gives
    // the draft "Main" again, so the space stays for the next letter.
    if (name == draftName_) return;
    // Set before the report, because showParty compares the returning name with it to recognise
    // the row's own edit.
    draftName_ = name;
    if (text != name && !trimSpacesAndTabs(text).isEmpty()) {
        // The field shows the name as committed, without the spaces trimmed off.
        const QSignalBlocker block(name_);
        name_->setText(name);
    }
    ShowConfig::Party renamed = party_;
    renamed.name = name;
    emit changed(renamed);
}

void PartyEditorRow::commitGroup() {
    // An empty result means there is nothing to report.
    if (const auto changed = commitPartyGroup(party_, group_->text())) emit this->changed(*changed);
}

TeamPicker::TeamPicker(QWidget* parent)
    : StyledButton(QString(), SecondaryButtonStyle(34), parent) {
    setToolTip(
        QStringLiteral("Only people on this Quorvel team (and its sub-teams) get these parties."));
    setIconSize({16, 16});
    menu_ = new QMenu(this);
    connect(this, &QAbstractButton::clicked, this, [this] { popUpBelow(menu_, this); });
}

// Refreshes the label and the menu separately, so a new link does not rebuild the menu. Until the
// first call built_ is false and both are made, even for an empty team list.
void TeamPicker::set(const std::vector<quorvel::Team>& teams,
                     const std::optional<ShowConfig::GroupTeam>& linked) {
    if (built_ && teams == teams_ && linked == linked_) return;
    if (!built_ || linked.has_value() != linked_.has_value() ||
        (linked && linked->teamName != linked_->teamName)) {
        setButtonText(this, teamPickerLabel(linked), buttonStyle().labelFont(), 300);
        setIcon(symbolIcon(linked ? QStringLiteral("person.3.fill") : QStringLiteral("person.3"),
                           Palette::ink));
        updateGeometry();
        update();
    }
    // Stored before the return below, or a new link with unchanged teams would be lost.
    linked_ = linked;
    if (built_ && teams == teams_) return;
    teams_ = teams;
    built_ = true;
    // Clearing deletes the menu's own actions, and their connections go with them.
    menu_->clear();
    connect(menu_->addAction(QStringLiteral("Not linked (no one signed in gets it)")),
            &QAction::triggered, this, [this] { emit picked(std::nullopt); });
    menu_->addSeparator();
    for (const TeamEntry& entry : teamEntries(teams_)) {
        connect(
            menu_->addAction(menuTitle(entry.title)), &QAction::triggered, this,
            [this, id = entry.id, name = entry.name] { emit picked(std::make_pair(id, name)); });
    }
}

}  // namespace talvane
