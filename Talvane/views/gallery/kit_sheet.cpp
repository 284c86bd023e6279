// The kit on one sheet: every control in its states, with the names from the fixture.

#include <QGridLayout>
#include <QJsonArray>
#include <QMenu>

#include "gallery.hpp"
#include "kit/brand_card.hpp"
#include "kit/chip.hpp"
#include "kit/confirm_dialog.hpp"
#include "kit/elided_label.hpp"
#include "kit/level_meter.hpp"
#include "kit/palette.hpp"
#include "kit/person_avatar.hpp"
#include "kit/picker.hpp"
#include "kit/styled_button.hpp"
#include "kit/symbols.hpp"
#include "kit/text_parts.hpp"
#include "kit/typeface.hpp"

namespace talvane::gallery {
namespace {

// Builds three pictures of the kit's parts: a sheet of controls, a picker with its menu, and a
// confirmation. Each builder returns a parentless widget that the caller owns, and that widget
// owns what its layouts hold. No models are involved, so keepAlive goes unused. The registrations
// at the end run before main and put the builders in the shared map, where the view's name finds
// them.
QWidget* kitSheet(const QJsonObject& fixture, std::vector<std::shared_ptr<void>>&) {
    auto* sheet = new QWidget;
    auto* grid = new QVBoxLayout(sheet);
    grid->setContentsMargins(32, 32, 32, 32);
    grid->setSpacing(16);

    grid->addWidget(new Eyebrow(QString("01"), "Overview"));
    grid->addWidget(plainLabel("Talvane is running", Typeface::display(34, QFont::Bold), Palette::ink));
    grid->addWidget(plainLabel("for the crew of the morning service", Typeface::serif(22), Palette::inkSecondary));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* primary = new StyledButton("Save and apply", PrimaryButtonStyle(44));
    primary->setFixedWidth(220);
    buttons->addWidget(primary);
    auto* secondary = new StyledButton("Call back", SecondaryButtonStyle(36));
    secondary->setIcon(symbolIcon("phone.fill", Palette::ink));
    buttons->addWidget(secondary);
    auto* pressed = new StyledButton("Pressed", SecondaryButtonStyle(36));
    // Set by hand, since no mouse holds the button down while the picture is taken.
    pressed->setDown(true);
    buttons->addWidget(pressed);
    buttons->addWidget(new StyledButton("Remove", DangerButtonStyle(36)));
    buttons->addStretch();
    grid->addLayout(buttons);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    chips->addWidget(new Chip("Live", Palette::danger, Qt::white, true));
    chips->addWidget(new Chip("Connected", Palette::green, Palette::surface, false));
    chips->addWidget(new Chip("Not answering", Palette::redSoft, Palette::red, true));
    chips->addWidget(new Chip("Guest", Palette::sunken, Palette::inkSecondary, false));
    chips->addWidget(new StatusDot(Palette::green));
    chips->addWidget(new StatusDot(Palette::red));
    chips->addStretch();
    grid->addLayout(chips);

    auto* card = new BrandCard(20);
    auto* people = new QHBoxLayout;
    people->setSpacing(12);
    // A missing or non-array "people" gives an empty array, so the card is then drawn with no one
    // in it.
    const QJsonArray names = fixture.value("people").toArray();
    for (const auto& entry : names) {
        const QJsonObject person = entry.toObject();
        auto* row = new QVBoxLayout;
        // Only a text counts as a colour. A missing or null "color" passes nullopt to the avatar
        // rather than an empty string.
        const QJsonValue colour = person.value("color");
        row->addWidget(new PersonAvatar(person.value("name").toString(), std::nullopt,
                                        colour.isString() ? std::optional(colour.toString()) : std::nullopt, 40),
                       0, Qt::AlignHCenter);
        // Long names are shortened to the column, as everywhere a name meets a fixed width.
        auto* name = elidedLabel(person.value("name").toString(), Typeface::sans(13, QFont::Medium), Palette::ink);
        name->setFixedWidth(140);
        row->addWidget(name);
        people->addLayout(row);
    }
    people->addStretch();
    card->content()->addLayout(people);
    grid->addWidget(card);

    // Each level is set once, and settle gives the meters at least 200 ms to come to rest before
    // the picture. The comparison after an appearance switch leaves meters out, so a wrong colour
    // in one is not reported there.
    const float levels[] = {0.0f, 0.4f, 0.95f, 1.4f};
    for (float level : levels) {
        auto* meter = new LevelMeter(6);
        meter->setLevel(level);
        grid->addWidget(meter);
    }

    auto* symbols = new QHBoxLayout;
    for (const char* name : {"headset", "phone.fill", "phone.down.fill", "phone.arrow.up.right", "phone.connection",
                             "bell.fill", "ear.fill", "megaphone.fill", "person.3", "person.3.fill",
                             "exclamationmark.triangle.fill", "gearshape.fill", "slider.vertical.3", "text.bubble",
                             "trash", "plus", "ellipsis", "arrow.down.circle.fill", "rectangle.stack.badge.plus"}) {
        symbols->addWidget(new SymbolView(QString::fromLatin1(name), Palette::ink, 22));
    }
    symbols->addStretch();
    grid->addLayout(symbols);
    grid->addStretch();
    return sheet;
}

// A picker with its menu open, the menu laid into the sheet under it so that the picture holds
// both. Fixture keys: "items" (texts) and "current" (an index).
QWidget* pickerOpen(const QJsonObject& fixture, std::vector<std::shared_ptr<void>>&) {
    auto* sheet = new QWidget;
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(4);
    auto* picker = new Picker;
    picker->setFixedWidth(260);
    // The items go in before the index is set, so that it has an entry to point at. A missing
    // "current" reads as 0.
    for (const auto& item : fixture.value("items").toArray()) picker->addItem(item.toString());
    picker->setCurrentIndex(fixture.value("current").toInt());
    column->addWidget(picker);
    picker->showPopup();
    // Fetched only after showPopup, the call that opens the menu.
    QMenu* menu = picker->popupMenu();
    menu->hide();
    // The sheet and its layout keep the menu from here on; with the attribute set, closing the
    // menu would delete it under them.
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    // Qt::Widget turns the popup from a window of its own into a child of the sheet. Grabbing the
    // sheet draws its children but not separate windows, so the menu would otherwise be absent
    // from the picture.
    menu->setParent(sheet, Qt::Widget);
    // Fixed at its hint so that the column can neither stretch nor squeeze the menu.
    menu->setFixedSize(menu->sizeHint());
    column->addWidget(menu, 0, Qt::AlignLeft);
    // Needed because the menu was hidden explicitly, and showing the sheet later does not bring
    // back such a child.
    menu->show();
    column->addStretch();
    return sheet;
}

// The kit's confirmation. Fixture keys: "title", "body", "confirm", "cancel", "destructive".
QWidget* confirmation(const QJsonObject& fixture, std::vector<std::shared_ptr<void>>&) {
    // The values follow the order title, body, confirm, cancel, destructive. A missing "cancel"
    // becomes "Cancel", other missing texts are empty, and a missing "destructive" is false.
    return new ConfirmDialog({fixture.value("title").toString(), fixture.value("body").toString(),
                              fixture.value("confirm").toString(), fixture.value("cancel").toString("Cancel"),
                              fixture.value("destructive").toBool()});
}

// The names must be unique across all gallery sources: emplace keeps the first entry and silently
// drops a later one of the same name.
const Registration registration("kit", kitSheet);
const Registration pickerRegistration("picker", pickerOpen);
const Registration confirmationRegistration("confirm", confirmation);

}  // namespace
}  // namespace talvane::gallery
