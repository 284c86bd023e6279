/*
 * Shows the program feeds as editable cards and turns what the user picks there into new feed
 * configurations. FeedsView holds the list of audio inputs, asks the host for it again in
 * refreshInputs(), and passes it to the cards through refreshEditors(), which also runs when the
 * feed store's runners change. In a FeedEditor, a change made by the user builds a modified copy
 * of the runner's config and goes through apply(), which sets it, starts the runner if there is a
 * server, and saves the store. The way back is separate: the runner's configChanged signal calls
 * refresh(), which redraws the controls from the config.
 */
#include "main_window/feeds_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "feeds/feed_runner.hpp"
#include "feeds/feed_store.hpp"
#include "kit/brand_card.hpp"
#include "kit/chip.hpp"
#include "kit/palette.hpp"
#include "kit/styled_button.hpp"
#include "kit/symbols.hpp"
#include "kit/typeface.hpp"
#include "main_window/main_texts.hpp"
#include "shared/feed_state_view.hpp"
#include "shared/talvane_host.hpp"
#include "shared/view_parts.hpp"

namespace talvane {

using namespace main_view;
using namespace shared_view;

namespace {

QVBoxLayout* pickerColumn(const QString& eyebrow, QComboBox* box) {
    auto* layout = column(6);
    layout->addWidget(new Eyebrow(std::nullopt, eyebrow), 0, Qt::AlignLeft);
    layout->addWidget(box);
    // The stretch takes the spare height, so label and box stay together at the top of the column.
    layout->addStretch(1);
    return layout;
}

// Labels count from 1 while the item data counts from 0, and the data is what goes into the
// config. With count 2 and withNone set, the items are "None (mono)" with -1, "Channel 1" with 0
// and "Channel 2" with 1.
void fillChannels(QComboBox* picker, std::int64_t count, bool withNone) {
    picker->clear();
    // -1 stands for "no right channel" inside the picker only. withRightChannel() turns it back
    // into an empty optional, and refresh() uses the same -1 to find this item. The value is
    // stored as qlonglong here and in the lookups, so both sides compare as the same type.
    if (withNone) picker->addItem(QStringLiteral("None (mono)"), QVariant::fromValue<qlonglong>(-1));
    for (std::int64_t i = 0; i < count; ++i)
        picker->addItem(QStringLiteral("Channel ") + QString::number(i + 1), QVariant::fromValue<qlonglong>(i));
}

}  // namespace

// Builds the controls first, then connects them, and calls refresh() last, because refresh()
// writes to the caption, the switch and the three pickers and needs them to exist. The name field
// is the exception: it is filled here once and refresh() leaves it alone, so a config change from
// elsewhere does not wipe out a name that is being typed.
FeedEditor::FeedEditor(TalvaneHost& talvane, FeedRunner& runner, std::vector<AudioInput> inputs, QWidget* parent)
    : BrandCard(20, parent), talvane_(talvane), runner_(&runner), inputs_(std::move(inputs)) {
    content()->setSpacing(16);

    auto* top = row(12);
    name_ = new QLineEdit;
    name_->setPlaceholderText(QStringLiteral("Name"));
    // A plain field: the kit's style sheet gives a frameless field no fill and no border.
    name_->setFrame(false);
    name_->setFont(Typeface::display(24, QFont::Bold));
    name_->setAccessibleName(QStringLiteral("Name"));
    top->addWidget(name_, 1);
    caption_ = new Chip(QString(), Palette::sunken, Palette::inkSecondary, false);
    top->addWidget(caption_, 0, Qt::AlignVCenter);
    on_ = new Switch(QString());
    top->addWidget(on_, 0, Qt::AlignVCenter);
    content()->addLayout(top);

    auto* devices = row(16);
    input_ = picker(QStringLiteral("Input"), Typeface::sans(14, QFont::Normal));
    left_ = picker(QStringLiteral("Left channel"), Typeface::sans(14, QFont::Normal));
    right_ = picker(QStringLiteral("Right channel"), Typeface::sans(14, QFont::Normal));
    devices->addLayout(pickerColumn(QStringLiteral("Input"), input_), 1);
    devices->addLayout(pickerColumn(QStringLiteral("Left / mono channel"), left_), 1);
    devices->addLayout(pickerColumn(QStringLiteral("Right channel"), right_), 1);
    content()->addLayout(devices);

    auto* bottom = row(16);
    bottom->addWidget(new FeedStateView(runner, 360, Qt::AlignLeft), 0, Qt::AlignVCenter);
    bottom->addStretch(1);
    remove_ = new TextButton(QStringLiteral("Remove"), Typeface::sans(14, QFont::DemiBold), Palette::red);
    bottom->addWidget(remove_);
    content()->addLayout(bottom);

    // The name field starts from the feed each time the card appears; typing alone changes nothing.
    name_->setText(runner.config().name);
    // setText() leaves the cursor at the end, which would scroll a long name so that its beginning
    // is out of sight.
    name_->setCursorPosition(0);
    // Return commits the name. withName() keeps the old name when the field holds only spaces and
    // tabs.
    connect(name_, &QLineEdit::returnPressed, this, [this] {
        if (runner_) apply(withName(runner_->config(), name_->text()));
    });
    // This handler and the ones for the pickers follow one pattern: copy the runner's current
    // config, change the field concerned, and hand the copy to apply(). Starting from the live
    // config rather than from what the widgets show keeps the other fields as they are.
    connect(on_, &QCheckBox::toggled, this, [this](bool on) {
        if (!runner_) return;
        FeedConfig next = runner_->config();
        next.enabled = on;
        apply(next);
    });
    // QComboBox sends activated only when the user picks an item, not when code changes the index.
    // That keeps refresh(), which refills the pickers, from being taken for a choice and applied
    // again.
    connect(input_, &QComboBox::activated, this, [this](int index) {
        if (!runner_) return;
        // withInput() gives nothing when the uid is not in inputs_. That is the case for the "(not
        // connected)" item, so picking it leaves the feed alone. Picking a connected input also
        // resets both channels.
        if (const auto next = withInput(runner_->config(), input_->itemData(index).toString(), inputs_)) apply(*next);
    });
    connect(left_, &QComboBox::activated, this, [this](int index) {
        if (!runner_) return;
        FeedConfig next = runner_->config();
        next.leftChannel = left_->itemData(index).toLongLong();
        apply(next);
    });
    connect(right_, &QComboBox::activated, this, [this](int index) {
        // The item data may be -1 for "None (mono)"; withRightChannel() turns that into an empty
        // optional before it reaches the config.
        if (runner_) apply(withRightChannel(runner_->config(), right_->itemData(index).toLongLong()));
    });
    connect(remove_, &QAbstractButton::clicked, this, [this] {
        if (runner_) talvane_.feeds().remove(runner_);
    });
    // Brings the controls back in line with the config whenever the runner reports a change,
    // whether or not it began in this card.
    connect(&runner, &FeedRunner::configChanged, this, &FeedEditor::refresh);
    refresh();
}

// Callers must have checked runner_ first, since it is used here without a test. The new config is
// set before start(), so the runner already holds it when it is started.
void FeedEditor::apply(const FeedConfig& next) {
    FeedRunner* runner = runner_;
    runner->setConfig(next);
    // The store's server, not the runner's: the runner keeps the address of a server that has
    // gone, and its port may be another program's by now.
    if (const auto& server = talvane_.feeds().server()) runner->start(*server);
    // Saving does not depend on a server: with none there, the change is still kept and only the
    // start is left out.
    talvane_.feeds().save();
}

void FeedEditor::setInputs(const std::vector<AudioInput>& inputs) {
    // refreshEditors() may pass the same list many times, for instance when another feed is added.
    // Stopping here avoids refilling the pickers for nothing.
    if (inputs == inputs_) return;
    inputs_ = inputs;
    refresh();
}

QString FeedEditor::caption() const { return caption_->shownText(); }

// Redraws the card from the runner's config and writes nothing back. The pickers are emptied and
// refilled because their items depend on the connected inputs and on the channel count of the
// chosen one.
void FeedEditor::refresh() {
    if (!runner_) return;
    const FeedConfig& config = runner_->config();
    caption_->set(feedCaption(config), Palette::sunken, Palette::inkSecondary, false);
    on_->setAccessibleName(config.name + QStringLiteral(" feed on"));
    on_->showValue(config.enabled);

    // Clearing and refilling moves the current index several times. The blocker holds back the
    // box's signals until the end of this function, so nobody listening sees the steps in between.
    const QSignalBlocker blockInput(input_);
    input_->clear();
    // A configured device that is unplugged gets an item of its own, placed first and carrying the
    // saved uid. With a saved uid "A" and connected inputs "B" and "C", the box lists A as not
    // connected, then B and C, and the lookup below lands on index 0. Without this item it would
    // find nothing and the box would show no selection.
    if (!currentInput(config, inputs_)) input_->addItem(notConnectedItemText(config), config.deviceUID);
    for (const auto& input : inputs_) input_->addItem(inputItemText(input), input.uid);
    input_->setCurrentIndex(input_->findData(config.deviceUID));

    const std::int64_t channels = offeredChannels(config, inputs_);
    const QSignalBlocker blockLeft(left_);
    fillChannels(left_, channels, false);
    left_->setCurrentIndex(left_->findData(QVariant::fromValue<qlonglong>(config.leftChannel)));
    const QSignalBlocker blockRight(right_);
    fillChannels(right_, channels, true);
    // An empty right channel is looked up as -1, the data fillChannels() gives to "None (mono)",
    // so a mono feed shows that item.
    right_->setCurrentIndex(right_->findData(QVariant::fromValue<qlonglong>(config.rightChannel.value_or(-1))));
}

// editors_ starts on a null layout because the layout it works in does not exist yet. It must be
// replaced with one bound to editorsLayout_ before refreshInputs() runs at the end, as that call
// leads to editors_.sync().
FeedsView::FeedsView(TalvaneHost& talvane, QWidget* parent) : QWidget(parent), talvane_(talvane), editors_(nullptr) {
    auto* layout = column(this, 24);
    layout->addWidget(sectionHeader(
        sectionNumber(TalvaneSection::feeds), QStringLiteral("Program feeds"), QStringLiteral("Program feeds"),
        QStringLiteral("Show audio the crew can hear under the intercom. Anything this computer sees as an input works: the "
                       "ATEM's USB audio, a console aux into an interface, Waves SoundGrid, or Dante Virtual Soundcard. "
                       "The Talvane never changes an input's sample rate, so it can share one with ProPresenter or OBS.")));
    editorsLayout_ = column(24);
    layout->addLayout(editorsLayout_);
    editors_ = KeyedWidgets<QString>(editorsLayout_);

    auto* buttons = row(12);
    add_ = new StyledButton(QStringLiteral("Add feed"), PrimaryButtonStyle(44));
    add_->setIcon(symbolIcon(QStringLiteral("plus"), Qt::white));
    add_->setFixedWidth(180);
    refresh_ = new StyledButton(QStringLiteral("Refresh inputs"), SecondaryButtonStyle(40));
    noInputs_ = plainLabel(QStringLiteral("No audio inputs found on this computer."), Typeface::sans(14, QFont::Normal), Palette::red);
    buttons->addWidget(add_, 0, Qt::AlignVCenter);
    buttons->addWidget(refresh_, 0, Qt::AlignVCenter);
    buttons->addWidget(noInputs_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(add_, &QAbstractButton::clicked, this, [this] {
        // A new feed starts on the first input in the list. The test matters because front() on an
        // empty vector is undefined.
        if (!inputs_.empty()) talvane_.feeds().add(inputs_.front());
    });
    connect(refresh_, &QAbstractButton::clicked, this, &FeedsView::refreshInputs);
    connect(&talvane_.feeds(), &FeedStore::runnersChanged, this, &FeedsView::refreshEditors);
    // The section is made each time it comes on screen: that is when the inputs are asked for.
    refreshInputs();
}

// inputs_ has to be replaced before refreshEditors(), which hands the list to new and existing
// cards alike. The button and the red note follow the same list: with no inputs, adding is
// disabled and the note says why.
void FeedsView::refreshInputs() {
    inputs_ = talvane_.audioInputs();
    add_->setEnabled(!inputs_.empty());
    dimWhenDisabled(add_);
    noInputs_->setVisible(inputs_.empty());
    refreshEditors();
}

// Cards are matched to runners by config id. The three functions give the key of a runner, make a
// card for it, and pass the current inputs to a card. The cast to FeedEditor holds because the
// second function is the one that makes these widgets, and it makes nothing else.
void FeedsView::refreshEditors() {
    editors_.sync(
        talvane_.feeds().runners(), [](FeedRunner* r) { return r->configID().toString(); },
        [this](FeedRunner* r) { return new FeedEditor(talvane_, *r, inputs_); },
        [this](QWidget* w, FeedRunner*) { static_cast<FeedEditor*>(w)->setInputs(inputs_); });
}

// An index past the last card gives nullptr, so callers have to test the result.
FeedEditor* FeedsView::editor(std::size_t index) const {
    return index < editors_.size() ? static_cast<FeedEditor*>(editors_.entries()[index].second) : nullptr;
}

// isHidden() reports what setVisible() asked for on this label. isVisible() would also be false
// whenever the window around it is not on screen.
bool FeedsView::showsNoInputs() const { return !noInputs_->isHidden(); }

}  // namespace talvane
