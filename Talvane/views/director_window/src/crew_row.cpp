/*
 * Builds and updates one person's row in the director's crew list: who they are, whether their
 * camera is live, and the controls for reaching or moving them. The constructor lays out the
 * widgets and ends with refresh(), which fills in what depends on the person; setPerson() stores a
 * newer record and runs refresh() again, so the widgets survive from one snapshot to the next.
 * Tally and details are worked out from the station's current snapshot by the plain functions of
 * director_texts. Button clicks go straight to the station, while the menu acts through the
 * callbacks in CrewRowActions.
 */
#include "director_window/crew_row.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "director/director_station.hpp"
#include "director_window/director_texts.hpp"
#include "kit/chip.hpp"
#include "kit/elided_label.hpp"
#include "kit/palette.hpp"
#include "kit/person_avatar.hpp"
#include "kit/styled_button.hpp"
#include "kit/symbols.hpp"
#include "kit/text_parts.hpp"
#include "kit/typeface.hpp"
#include "shared/person_menu.hpp"

namespace talvane {
namespace {

using namespace director_view;

// Keeps "no value" apart from an empty string: nullopt stays nullopt, while an empty string still
// gives an optional that holds a value.
std::optional<QString> qOpt(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return toQString(*s);
}

// The button comes back without a parent; adding it to the row's layout gives it one, which then
// owns it. It has no text, so refresh() must give it an accessible name.
StyledButton* iconButton(const QString& symbol) {
    auto* button = new StyledButton(QString(), SecondaryButtonStyle(32));
    button->setIcon(symbolIcon(symbol, Palette::ink));
    button->setIconSize(QSize(16, 16));
    return button;
}

}  // namespace

DirectorCrewRow::DirectorCrewRow(const CrewRowActions& actions, DirectorStation& station,
                                       intercom_engine::StationState person, QWidget* parent)
    : QWidget(parent), actions_(actions), station_(station), person_(std::move(person)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 10, 18, 10);
    row->setSpacing(12);
    avatar_ = new PersonAvatar(toQString(person_.name), qOpt(person_.photo), qOpt(person_.color), 34);
    row->addWidget(avatar_);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    name_ = new ElidedLabel;
    name_->setFont(Typeface::sans(14, QFont::DemiBold));
    // The name keeps its natural width (shortened only when the row is full) so that the tally
    // chip sits right beside it.
    name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    name_->setMinimumWidth(0);
    tally_ = new Chip(QString(), Palette::danger, Qt::white, false);
    nameLine->addWidget(name_);
    nameLine->addWidget(tally_, 0, Qt::AlignVCenter);
    nameLine->addStretch(1);
    details_ = new ElidedLabel;
    details_->setFont(Typeface::sans(12, QFont::Normal));
    // Ignored drops the text's own width from the layout, so long details are shortened instead of
    // widening the row.
    details_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextColour(details_, Palette::inkSecondary);
    text->addLayout(nameLine);
    text->addWidget(details_);
    row->addLayout(text, 1);

    message_ = iconButton(QStringLiteral("text.bubble"));
    ping_ = iconButton(QStringLiteral("bell"));
    call_ = iconButton(QStringLiteral("phone.fill"));
    row->addWidget(message_);
    row->addWidget(ping_);
    row->addWidget(call_);
    // The slot keeps the menu's size even while it is empty, so the buttons line up between rows
    // with and without a menu.
    menuSlot_ = new QWidget;
    menuSlot_->setFixedSize(PersonMenu::sizeFor(32));
    auto* slot = new QHBoxLayout(menuSlot_);
    slot->setContentsMargins(0, 0, 0, 0);
    row->addWidget(menuSlot_);

    // These handlers read person_ when clicked, so after setPerson() they act on the newer record.
    connect(message_, &QAbstractButton::clicked, this, [this] {
        station_.setMessageTarget(DirectorStation::MessageTarget::forStation(person_.id));
    });
    connect(ping_, &QAbstractButton::clicked, this, [this] {
        station_.ping(person_.id);
    });
    connect(call_, &QAbstractButton::clicked, this, [this] {
        station_.call(person_.id, person_.name);
    });
    refresh();
}

QWidget* DirectorCrewRow::tallyChip() const {
    return tally_;
}

// Hiding the chip leaves its last text in place, so the hidden state has to be tested first.
// isHidden() also gives the right answer before the window is shown, when isVisible() would be
// false.
QString DirectorCrewRow::tallyText() const {
    return tally_->isHidden() ? QString() : tally_->shownText();
}

void DirectorCrewRow::setPerson(const intercom_engine::StationState& person) {
    person_ = person;
    refresh();
}

void DirectorCrewRow::refresh() {
    const QString name = toQString(person_.name);
    avatar_->set(name, qOpt(person_.photo), qOpt(person_.color));
    if (name_->text() != name) name_->setText(name);
    message_->setAccessibleName(QStringLiteral("Message ") + name);
    ping_->setAccessibleName(QStringLiteral("Ping ") + name);
    call_->setAccessibleName(QStringLiteral("Call ") + name);

    switch (crewTally(person_.camera, station_.snapshot())) {
        case Tally::Live:
            tally_->set(QStringLiteral("Live"), Palette::danger, Qt::white, false);
            tally_->setHidden(false);
            break;
        case Tally::Preview:
            tally_->set(QStringLiteral("Pvw"), Palette::green, Qt::white, false);
            tally_->setHidden(false);
            break;
        case Tally::None:
            tally_->setHidden(true);
            break;
    }
    const QString details = crewDetails(person_, station_.snapshot());
    if (details_->text() != details) details_->setText(details);

    // An unset canMove counts as "not movable"; calling an empty std::function would throw.
    const bool movable = actions_.canMove && actions_.canMove(person_.id);
    if (movable && !menu_) {
        // The menu's callbacks outlive this call: they copy the id and refer to the object behind
        // actions_, which must outlive the menu. As the id is fixed here, setPerson() has to be
        // given the same person's record.
        const std::uint32_t id = person_.id;
        const CrewRowActions& actions = actions_;
        menu_ = new PersonMenu(
            name, toQString(person_.role), actions_.roleNames ? actions_.roleNames() : QStringList(), 32,
            [&actions, id](const QString& role) {
                if (actions.move) actions.move(id, role);
            },
            [&actions, id] {
                if (actions.remove) actions.remove(id);
            });
        menuSlot_->layout()->addWidget(menu_);
    } else if (!movable && menu_) {
        delete menu_;
        // Nulling the pointer lets a later refresh() build a new menu once the person is movable
        // again.
        menu_ = nullptr;
    }
    if (menu_)
        menu_->set(name, toQString(person_.role),
                   actions_.roleNames ? actions_.roleNames() : QStringList());
}

}  // namespace talvane
