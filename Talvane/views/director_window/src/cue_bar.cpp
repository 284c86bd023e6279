/*
 * Sends a cue to one crew party chosen in a picker. picked_ holds the director's last choice,
 * while chosen_ is the party a cue goes to now, worked out again by each refresh() from picked_
 * and the station's present crew parties. Picking an entry stores its id and refreshes; the cue
 * buttons read chosen_ when clicked.
 */
#include "director_window/cue_bar.hpp"

#include <QHBoxLayout>
#include <QSignalBlocker>

#include "director/director_station.hpp"
#include "director_window/director_texts.hpp"
#include "kit/chip.hpp"
#include "kit/picker.hpp"
#include "kit/styled_button.hpp"
#include "kit/text_parts.hpp"
#include "kit/typeface.hpp"
#include "kit/wrap_row.hpp"
#include "shared/view_parts.hpp"

namespace talvane {

CueBar::CueBar(DirectorStation& station, QWidget* parent) : BrandCard(16, parent), station_(station) {
    // In a narrow column the cue buttons go onto a line of their own under the picker.
    auto* row = new WrapRow(12, 12);
    row->addLeading(new Eyebrow(std::nullopt, QStringLiteral("Cue")));
    auto* to = new QWidget;
    to->setFixedWidth(200);
    auto* toRow = new QHBoxLayout(to);
    toRow->setContentsMargins(0, 0, 0, 0);
    toRow->setSpacing(6);
    auto* title = plainLabel(QStringLiteral("To"), Typeface::sans(13, QFont::Normal), Palette::ink);
    picker_ = new Picker;
    picker_->setAccessibleName(QStringLiteral("To"));
    // Picking a party leaves the focus with the window, so Space keeps talking.
    picker_->setFocusPolicy(Qt::TabFocus);
    picker_->setPlaceholderText(director_view::kNoCueParty);
    toRow->addWidget(title);
    toRow->addWidget(picker_, 1);
    row->addLeading(to);
    for (const auto& [cue, text] : director_view::cueButtons()) {
        auto* button = new StyledButton(text, SecondaryButtonStyle(44));
        const auto kind = cue;
        connect(button, &QAbstractButton::clicked, this, [this, kind] {
            if (chosen_) station_.sendCue(*chosen_, kind);
        });
        buttons_.push_back(button);
        row->addTrailing(button);
    }
    content()->addLayout(row);
    // activated comes only from the user's own pick, so selections made by refresh() never
    // overwrite picked_.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        picked_ = picker_->itemData(index).toString().toStdString();
        refresh();
    });
    refresh();
}

void CueBar::refresh() {
    const auto parties = station_.crewParties();
    // picked_ is kept when its party goes. With parties A and B and B picked, losing B moves the
    // cue to A, and B is chosen again when it returns.
    chosen_ = director_view::chosenCueParty(picked_, parties);

    // Ids and names alternate, so a new, renamed or reordered party refills the picker, while an
    // unchanged list leaves its entries alone.
    QStringList signature;
    for (const auto& party : parties)
        signature << QString::fromStdString(party.id) << QString::fromStdString(party.name);
    const QSignalBlocker block(picker_);
    if (picker_->property("entries").toStringList() != signature) {
        picker_->clear();
        for (const auto& party : parties)
            picker_->addItem(QString::fromStdString(party.name), QString::fromStdString(party.id));
        picker_->setProperty("entries", signature);
    }
    // Index -1 selects nothing, which lets the placeholder show.
    const int index = chosen_ ? picker_->findData(QString::fromStdString(*chosen_)) : -1;
    if (picker_->currentIndex() != index) picker_->setCurrentIndex(index);
    // With no party to cue, nothing here can act, and it looks so: the picker says why.
    picker_->setEnabled(chosen_.has_value());
    for (auto* button : buttons_) {
        button->setEnabled(chosen_.has_value());
        shared_view::dimWhenDisabled(button);
    }
}

}  // namespace talvane
