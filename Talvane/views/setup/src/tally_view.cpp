/*
 * Shows the tally page: a field for the switcher's address with its connection chip, and one row
 * per switcher input with crew and tally state. Typing, a changed setup and a new server status
 * all lead to the same refresh, which recomputes everything on display except the address field.
 * Saving only hands a new setup to the host; the page catches up when the store reports the
 * change. The rows are kept by input id, so a status update refills existing rows. The small
 * accessors at the end report what the page currently shows.
 */
#include "setup/tally_view.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>

#include "kit/brand_card.hpp"
#include "kit/elided_label.hpp"
#include "kit/palette.hpp"
#include "kit/typeface.hpp"
#include "setup/setup_rules.hpp"
#include "setup/setup_widgets.hpp"
#include "show/show_config_store.hpp"
#include "show/show_edits.hpp"

namespace talvane {

using namespace setup_view;
using namespace show_edits;

namespace {

QString intro() {
    return QStringLiteral(
        "The Talvane follows your ATEM switcher. Camera operators pick their camera on the phone's "
        "Tally tab and "
        "see red when they're live and green when they're next.");
}

// One switcher input: the divider above it, then camera number, input name, crew and tally.
class CameraRow : public QWidget {
  public:
    // The number and name columns have fixed widths, so they line up across rows that know nothing
    // of each other. The crew column takes the remaining space, and the elided labels shorten what
    // does not fit.
    CameraRow() {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(divider());
        auto* row = new QHBoxLayout;
        row->setContentsMargins(20, 12, 20, 12);
        row->setSpacing(16);
        number_ = new ElidedLabel(this);
        QFont numberFont = Typeface::mono(12, QFont::Medium);
        numberFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        number_->setFont(numberFont);
        number_->setFixedWidth(70);
        number_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(number_);
        name_ = new ElidedLabel(this);
        name_->setFont(Typeface::sans(14, QFont::DemiBold));
        name_->setFixedWidth(180);
        name_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(name_);
        crew_ = new ElidedLabel(this);
        crew_->setFont(Typeface::sans(14, QFont::Normal));
        crew_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row->addWidget(crew_, 1);
        // Starts without text; the row is filled by set, which has to be called before the row is
        // shown.
        tally_ = new Chip(QString(), Palette::sunken, Palette::inkSecondary, false, this);
        row->addWidget(tally_);
        column->addLayout(row);
    }

    // Fills a new row and refills a reused one, so every branch sets text and colours in full;
    // anything left out would keep the previous status's look.
    void set(const TalvaneStatus::TallyInput& input, const QString& crew) {
        number_->setFullText(QStringLiteral("CAM %1").arg(input.id));
        name_->setFullText(input.name);
        crew_->setFullText(crew.isEmpty() ? QStringLiteral("Not assigned") : crew);
        // Set in both cases, because a row that was unassigned before must return to the normal
        // ink once someone takes the camera.
        setTextColour(crew_, crew.isEmpty() ? Palette::inkSecondary : Palette::ink);
        // The colours follow the light: live is red, preview green, and a clear input uses the
        // same muted look the chip was built with.
        switch (tallyLight(input)) {
            case TallyLight::Live:
                tallyText = QStringLiteral("Live");
                tally_->set(tallyText, Palette::danger, Qt::white, false);
                break;
            case TallyLight::Preview:
                tallyText = QStringLiteral("Preview");
                tally_->set(tallyText, Palette::green, Qt::white, false);
                break;
            case TallyLight::Clear:
                tallyText = QStringLiteral("Clear");
                tally_->set(tallyText, Palette::sunken, Palette::inkSecondary, false);
                break;
        }
        // Keeps the same wording the label shows, including the one for an unassigned camera, so
        // the view can report it without reading the label.
        crewText = crew.isEmpty() ? QStringLiteral("Not assigned") : crew;
    }

    // Copies of what the row shows, read by the view's accessors of the same names.
    QString tallyText;
    QString crewText;

  private:
    ElidedLabel* number_;
    ElidedLabel* name_;
    ElidedLabel* crew_;
    Chip* tally_;
};

}  // namespace

// The row keeper starts without a layout and gets its real one further down, once the cards are
// built. The final refresh needs all the widgets, so it must stay last.
TallyView::TallyView(TalvaneHost& host, QWidget* parent)
    : QWidget(parent), host_(host), rows_(nullptr) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto* header = new QVBoxLayout;
    header->setSpacing(12);
    header->addWidget(new Eyebrow(sectionNumber(sectionPosition), QStringLiteral("Tally"), this));
    header->addWidget(
        makeLabel(QStringLiteral("Tally"), Typeface::display(44, QFont::Black), Palette::ink));
    header->addWidget(
        makeWrappedLabel(intro(), Typeface::sans(17, QFont::Normal), Palette::inkSecondary, 680));
    column->addLayout(header);

    auto* switcher = new BrandCard(20);
    switcher->content()->setSpacing(14);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(makeLabel(QStringLiteral("ATEM switcher"),
                                  Typeface::display(22, QFont::Bold), Palette::ink));
    titleRow->addStretch(1);
    chip_ = new Chip(QString(), Palette::redSoft, Palette::red, true, switcher);
    titleRow->addWidget(chip_);
    switcher->content()->addLayout(titleRow);
    auto* entry = new QHBoxLayout;
    entry->setSpacing(12);
    address_ = new QLineEdit(switcher);
    address_->setPlaceholderText(QStringLiteral("192.168.1.40"));
    address_->setFont(Typeface::mono(14, QFont::Normal));
    address_->setMaximumWidth(260);
    address_->setAccessibleName(QStringLiteral("ATEM switcher address"));
    // Each time the view is shown the field starts from the saved address, and then keeps what is
    // typed: a setup changed elsewhere does not overwrite it.
    address_->setText(host_.show().config().atem.value_or(QString()));
    // Connected only after the saved address is put in the field. Otherwise setting that text
    // would already run the refresh, while the save button and the camera list do not exist yet.
    connect(address_, &QLineEdit::textChanged, this, &TallyView::refresh);
    connect(address_, &QLineEdit::returnPressed, this, &TallyView::saveAddress);
    entry->addWidget(address_, 1);
    save_ = new StyledButton(QStringLiteral("Save"), SecondaryButtonStyle(40), switcher);
    connect(save_, &QAbstractButton::clicked, this, &TallyView::saveAddress);
    // The kit's buttons do not dim by themselves.
    saveFade_ = new QGraphicsOpacityEffect(save_);
    saveFade_->setOpacity(0.4);
    save_->setGraphicsEffect(saveFade_);
    entry->addWidget(save_);
    entry->addStretch(1);
    switcher->content()->addLayout(entry);
    switcher->content()->addWidget(
        makeLabel(QStringLiteral("The switcher's IP address (ATEM Setup → Network). Leave it empty "
                                 "if you don't use tally."),
                  Typeface::sans(13, QFont::Normal), Palette::inkSecondary, true));
    fillWidth(switcher);
    column->addWidget(switcher);

    auto* cameras = new BrandCard(0);
    cameras->content()->setSpacing(0);
    QLabel* camerasTitle =
        makeLabel(QStringLiteral("Cameras"), Typeface::display(22, QFont::Bold), Palette::ink);
    setTextInset(camerasTitle, {20, 20, 20, 20});
    cameras->content()->addWidget(camerasTitle);
    // The divider and the text share one widget, so both appear and vanish together when the list
    // of inputs becomes empty or fills.
    empty_ = new QWidget(cameras);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    emptyColumn->setSpacing(0);
    emptyColumn->addWidget(divider());
    emptyText_ =
        makeLabel(QString(), Typeface::sans(14, QFont::Normal), Palette::inkSecondary, true);
    setTextInset(emptyText_, {20, 20, 20, 20});
    emptyColumn->addWidget(emptyText_);
    cameras->content()->addWidget(empty_);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    // Replaces the keeper made without a layout, so it has to come after the layout is created and
    // before the first refresh.
    rows_ = KeyedWidgets<std::uint16_t>(rowsLayout_);
    cameras->content()->addLayout(rowsLayout_);
    fillWidth(cameras);
    column->addWidget(cameras);
    column->addStretch(1);

    // Both connections end in the same refresh: the setup decides the saved address and the chip's
    // visibility, the status decides the connection, the cameras and their crew.
    connect(&host_.show(), &ShowConfigStore::configChanged, this, &TallyView::refresh);
    connect(&host_, &TalvaneHost::statusChanged, this, &TallyView::refresh);
    refresh();
}

// Starts from the setup the store holds at this moment, not from one remembered when the page
// opened, so parties and roles changed meanwhile are carried along.
void TallyView::saveAddress() {
    // The address reaches the server inside the setup's JSON, written by the JSON writer: whatever
    // is typed stays one string value.
    host_.applyShow(withSwitcherAddress(host_.show().config(), address_->text()));
}

// Safe to call as often as needed: it reads the store, the status and the typed text, and never
// writes to the address field, so the cursor and a half-typed address stay as they are.
void TallyView::refresh() {
    const std::optional<QString>& saved = host_.show().config().atem;
    const std::optional<TalvaneStatus>& status = host_.status();

    // Without a saved address there is no connection to report, so the chip is hidden. The text
    // set below then stays unseen until an address is saved.
    chip_->setVisible(showsSwitcherChip(saved));
    // A missing status lands in the second branch too, so "Not answering" also covers the time
    // before the first status arrives.
    if (switcherConnected(status))
        chip_->set(QStringLiteral("Connected"), Palette::green, Qt::white, true);
    else
        chip_->set(QStringLiteral("Not answering"), Palette::redSoft, Palette::red, true);
    // Typing back the saved address disables the button again, since the comparison is made afresh
    // at each keystroke.
    save_->setEnabled(switcherSaveEnabled(address_->text(), saved));
    saveFade_->setEnabled(!save_->isEnabled());

    // Gives the reference below something lasting to bind to when there is no status. With a
    // temporary in its place the choice would copy the list on each refresh.
    static const std::vector<TalvaneStatus::TallyInput> none;
    const std::vector<TalvaneStatus::TallyInput>& inputs = status ? status->tally : none;
    empty_->setVisible(inputs.empty());
    // The namespace has to be written out, because the member function of the same name hides the
    // free one inside this class.
    emptyText_->setText(setup_view::camerasEmptyText(status));
    // Takes the inputs, a function for the key, one that makes a row and one that refills a row.
    // The input id is the key, so a renamed input keeps its row.
    rows_.sync(
        inputs, [](const TalvaneStatus::TallyInput& input) { return input.id; },
        [&status](const TalvaneStatus::TallyInput& input) -> QWidget* {
            // The row is filled as it is made, so it does not depend on a later refill to show its
            // first values.
            auto* row = new CameraRow;
            row->set(input, crewOnCamera(status, input.id));
            return row;
        },
        [&status](QWidget* widget, const TalvaneStatus::TallyInput& input) {
            // The cast holds because the function above is the only maker of these widgets, and it
            // makes camera rows.
            static_cast<CameraRow*>(widget)->set(input, crewOnCamera(status, input.id));
        });
}

const Chip* TallyView::statusChip() const {
    // Asks whether the chip was hidden on purpose, not whether it is on screen, so the answer is
    // right even while the page itself is not shown.
    return chip_->isHidden() ? nullptr : chip_;
}

QString TallyView::camerasEmptyText() const {
    // An empty string means the notice is hidden because there are inputs to list.
    return empty_->isHidden() ? QString() : emptyText_->text();
}

QString TallyView::crewText(std::uint16_t input) const {
    // An input without a row gives a null pointer, which is answered with an empty string. An
    // input that has a row but no crew gives "Not assigned" instead.
    QWidget* row = rows_.find(input);
    return row ? static_cast<CameraRow*>(row)->crewText : QString();
}

QString TallyView::tallyText(std::uint16_t input) const {
    // Here too an unknown input gives an empty string, which differs from "Clear", the text of a
    // known input that is neither live nor next.
    QWidget* row = rows_.find(input);
    return row ? static_cast<CameraRow*>(row)->tallyText : QString();
}

}  // namespace talvane
