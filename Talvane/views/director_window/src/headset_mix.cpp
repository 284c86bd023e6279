/*
 * Builds the director's headset mix: a button that opens a popover with volume sliders, a switch
 * for dipping the program and an ear choice per party. Changes by the user go to DirectorStation,
 * and refresh() reads the station's state back and hands it down to the rows. showLevel moves a
 * slider without its signals, so a level read from the station is not mistaken for a drag. Party
 * rows are keyed by party id. The popover reserves its arrow's height before it is measured, and
 * gets the arrow's final place once its position is known.
 */
#include "director_window/headset_mix.hpp"

#include <QBitmap>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>

#include "director/director_station.hpp"
#include "director_window/director_texts.hpp"
#include "kit/colour_dot.hpp"
#include "kit/elided_label.hpp"
#include "kit/kit_look.hpp"
#include "kit/palette.hpp"
#include "kit/popover_place.hpp"
#include "kit/scroll_area.hpp"
#include "kit/switch_button.hpp"
#include "kit/symbols.hpp"
#include "kit/text_parts.hpp"
#include "kit/typeface.hpp"

namespace talvane {
namespace {

using namespace director_view;
using intercom_engine::Ear;

constexpr int sliderSteps = 1500;  // 0…1.5 in thousandths: continuous to the eye

// One line, shortened with "…" when the name is longer than its room.
QLabel* nameLabel(const QFont& font, const Shade& colour) { return elidedLabel(QString(), font, colour); }

int toSlider(float level) {
    // NaN and infinity go to 0, because lround has no meaningful result for them. Other levels are
    // rounded to the nearest thousandth and held in the slider's range: 0.75 gives 750, 2.0 gives
    // 2000 and is cut to 1500.
    if (!std::isfinite(level)) return 0;
    return std::clamp(static_cast<int>(std::lround(level * 1000.0f)), 0, sliderSteps);
}

QString earName(Ear ear) {
    switch (ear) {
        case Ear::left:
            return QStringLiteral("Left");
        case Ear::right:
            return QStringLiteral("Right");
        case Ear::both:
            break;
    }
    return QStringLiteral("Both");
}

// The three ear choices drawn as one segmented control: a sunken track with the chosen segment
// raised on it in the accent colour, readable in both appearances.
class SegmentTrack : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath track;
        // Half a pixel in on each side, the one-pixel line lies centred on whole pixels and is not
        // clipped at the widget's edge.
        track.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.fillPath(track, Palette::sunken());
        p.setPen(QPen(Palette::line(), 1));
        p.drawPath(track);
    }
};

class Segment : public QAbstractButton {
  public:
    explicit Segment(const QString& text) {
        setText(text);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(28);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {56, 28}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            QPainterPath pill;
            pill.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
            p.fillPath(pill, Palette::accent());
        }
        p.setFont(Typeface::sans(13, QFont::Medium));
        p.setPen(isChecked() ? QColor(Qt::white) : Palette::ink());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// One party's ear choice: a dot, the name, and three segments.
class EarRow : public QWidget {
  public:
    EarRow(DirectorStation& station, const intercom_engine::PartyState& party) : station_(station) {
        setMinimumHeight(32);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        dot_ = new ColourDot(10);
        dot_->setColour(partyColour(party.color));
        name_ = nameLabel(Typeface::sans(14, QFont::DemiBold), Palette::ink);
        row->addWidget(dot_);
        row->addWidget(name_, 1);
        auto* segments = new SegmentTrack;
        segments->setFixedWidth(180);
        auto* segmentRow = new QHBoxLayout(segments);
        segmentRow->setContentsMargins(0, 0, 0, 0);
        segmentRow->setSpacing(0);
        group_ = new QButtonGroup(this);
        group_->setExclusive(true);
        // The loop's order is the order on screen, with Both in the middle. The button carries its
        // ear as a property, read back on a click and on an update, so neither depends on position
        // or text.
        for (Ear ear : {Ear::left, Ear::both, Ear::right}) {
            auto* button = new Segment(earName(ear));
            button->setProperty("ear", static_cast<int>(ear));
            group_->addButton(button);
            segmentRow->addWidget(button);
        }
        row->addWidget(segments);
        connect(group_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
            // Qt has already checked the clicked segment by now. setEar passes on the wish, and
            // show(shown_) puts the check back on the last reported ear: with Both reported, a
            // click on Left springs back to Both until the row is shown a party with Left.
            station_.setEar(partyId_, static_cast<Ear>(button->property("ear").toInt()));
            // The choice shows once the engine reports it.
            show(shown_);
        });
        show(party);
    }

    // Hides QWidget::show(): called with a party it takes over that party's state and does not
    // make the row visible.
    void show(const intercom_engine::PartyState& party) {
        shown_ = party;
        partyId_ = party.id;
        dot_->setColour(partyColour(party.color));
        if (name_->text() != toQString(party.name)) name_->setText(toQString(party.name));
        // Adding the segments to the track's layout made the track their parent, so the first
        // button leads to it. The group must hold its buttons before this runs.
        group_->buttons().front()->parentWidget()->setAccessibleName(toQString(party.name) +
                                                                     QStringLiteral(" ear"));
        const QSignalBlocker block(group_);
        // In an exclusive group Qt ignores unchecking the checked button, and checking another one
        // releases it. The loop therefore ends with the reported ear checked, whatever order the
        // buttons come in.
        for (QAbstractButton* button : group_->buttons())
            button->setChecked(static_cast<Ear>(button->property("ear").toInt()) == party.ear);
    }

    QList<QAbstractButton*> buttons() const { return group_->buttons(); }

  private:
    DirectorStation& station_;
    std::string partyId_;
    intercom_engine::PartyState shown_;
    ColourDot* dot_;
    QLabel* name_;
    QButtonGroup* group_;
};

}  // namespace

// onUserChange may be empty, as MixPartyFader passes it; the check before the call allows for
// that. The name's block and the number have fixed widths, so in rows of equal width the sliders
// start and end at the same x.
MixFaderRow::MixFaderRow(QString name, Shade colour, std::function<void(float)> onUserChange,
                         QWidget* parent)
    : QWidget(parent), onUserChange_(std::move(onUserChange)) {
    setMinimumHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* label = new QWidget;
    label->setFixedWidth(110);
    auto* labelRow = new QHBoxLayout(label);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(8);
    auto* dot = new ColourDot(10);
    dot->setColour(colour);
    dot_ = dot;
    name_ = nameLabel(Typeface::sans(14, QFont::DemiBold), Palette::ink);
    labelRow->addWidget(dot_);
    labelRow->addWidget(name_, 1);
    row->addWidget(label);
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setRange(0, sliderSteps);
    row->addWidget(slider_, 1);
    value_ = plainLabel(QString(), Typeface::mono(12, QFont::Medium), Palette::inkSecondary);
    value_->setFixedWidth(34);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_);
    // The name, dot and slider must exist by now, as setName writes to all three.
    setName(name, colour);
    // The slider's fill is the row's colour; "Everything" is in the ink, which changes with the
    // appearance.
    connect(&AppearanceNotice::instance(), &AppearanceNotice::changed, this, &MixFaderRow::showColour);
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        // Turns thousandths back into a level: 750 becomes 0.75 and reads "75".
        const float level = static_cast<float>(value) / 1000.0f;
        value_->setText(faderValueText(level));
        if (onUserChange_) onUserChange_(level);
    });
    showLevel(1.0f);
}

void MixFaderRow::setName(const QString& name, const Shade& colour) {
    if (name_->text() != name) name_->setText(name);
    static_cast<ColourDot*>(dot_)->setColour(colour);
    colour_ = colour;
    showColour();
    slider_->setAccessibleName(name + QStringLiteral(" volume"));
}

// resolved() gives a plain colour for this moment, so the style sheet has to be built again after
// a change of colour or appearance; setName and the appearance notice both come here.
void MixFaderRow::showColour() { slider_->setStyleSheet(sliderStyleSheet(colour_.resolved())); }

void MixFaderRow::showLevel(float level) {
    value_->setText(faderValueText(level));
    // Without the block, setValue would run the valueChanged handlers, and a level just read from
    // the station would go back to it as a user's change, rounded to a thousandth. That is why the
    // number is set by hand above.
    const QSignalBlocker block(slider_);
    slider_->setValue(toSlider(level));
}

// The base gets no callback; this class listens to the slider itself and keeps its own level.
// follow() then puts the party's level in place of the 1.0 that the base starts with.
MixPartyFader::MixPartyFader(DirectorStation& station, const intercom_engine::PartyState& party,
                             QWidget* parent)
    : MixFaderRow(toQString(party.name), partyColour(party.color), nullptr, parent),
      station_(station),
      partyId_(party.id) {
    connect(slider(), &QSlider::valueChanged, this,
            [this](int value) { changeLevel(static_cast<float>(value) / 1000.0f); });
    follow(party);
}

void MixPartyFader::follow(const intercom_engine::PartyState& party) {
    setName(toQString(party.name), partyColour(party.color));
    // The engine's level is taken when first shown and whenever it reports a different one.
    if (reported_ && *reported_ == party.level) return;
    // reported_ is the engine's last word, level_ the one in use here, and the two may differ for
    // a while. Say 0.8 was reported and the user drags to 0.5: refreshes that still say 0.8 return
    // above and leave the slider at 0.5. Once 0.5 is reported, changeLevel finds nothing to do and
    // the slider is set to where it stands.
    reported_ = party.level;
    changeLevel(party.level);
    showLevel(level_);
}

void MixPartyFader::changeLevel(float level) {
    // The slider and follow() both come through here, and a level that is already in use is not
    // sent again. level_ is stored before the call, so a nested call with the same level returns
    // at once.
    if (level == level_) return;
    level_ = level;
    station_.setLevel(partyId_, level);
}

MixEars::MixEars(DirectorStation& station, QWidget* parent)
    : QWidget(parent), station_(station), rows_(nullptr) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(
        plainLabel(QStringLiteral("Ears"), Typeface::sans(14, QFont::DemiBold), Palette::ink));
    auto* explain = plainLabel(QStringLiteral("Put each party in your left ear, right ear or both"),
                               Typeface::sans(12, QFont::Normal), Palette::inkSecondary);
    explain->setWordWrap(true);
    heading->addWidget(explain);
    column->addLayout(heading);
    empty_ = plainLabel(QStringLiteral("Parties show up here once the director station is on."),
                        Typeface::sans(12, QFont::Normal), Palette::inkSecondary);
    empty_->setWordWrap(true);
    column->addWidget(empty_);
    auto* rowsHost = new QWidget;
    rowsLayout_ = new QVBoxLayout(rowsHost);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    // rows_ starts without a layout and gets the real one here. refresh() fills it and also
    // touches empty_ and mono_, so it has to stay at the end of the constructor.
    rows_ = KeyedWidgets<std::string>(rowsLayout_);
    column->addWidget(rowsHost);
    mono_ = plainLabel(QStringLiteral("This output is mono, so both ears get everything."),
                       Typeface::sans(12, QFont::Normal), QColor(0xFF9500));
    mono_->setWordWrap(true);
    column->addWidget(mono_);
    refresh();
}

QList<QAbstractButton*> MixEars::segments(const std::string& party) const {
    // The cast holds because refresh() builds nothing but EarRow widgets for rows_. An unknown
    // party gives an empty list.
    if (auto* row = static_cast<EarRow*>(rows_.find(party))) return row->buttons();
    return {};
}

void MixEars::refresh() {
    std::vector<intercom_engine::PartyState> parties;
    // No snapshot and a snapshot without parties look the same from here on: an empty list and the
    // hint text.
    if (const auto& snapshot = station_.snapshot()) parties = snapshot->parties;
    empty_->setVisible(parties.empty());
    DirectorStation& station = station_;
    // sync gets the parties, their key, a builder and an updater. A new EarRow fills itself
    // through show() in its constructor, the same path the updater takes.
    rows_.sync(
        parties, [](const intercom_engine::PartyState& p) { return p.id; },
        [&station](const intercom_engine::PartyState& p) -> QWidget* {
            return new EarRow(station, p);
        },
        [](QWidget* w, const intercom_engine::PartyState& p) { static_cast<EarRow*>(w)->show(p); });
    mono_->setVisible(director_view::showsMonoWarning(parties, station_.timer() != nullptr,
                                                      station_.headsetIsStereo()));
}

DirectorMixPopover::DirectorMixPopover(DirectorStation& station, QWidget* parent)
    : QWidget(parent), station_(station), parties_(nullptr) {
    setFixedWidth(380);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    auto* title = new QHBoxLayout;
    title->addWidget(
        plainLabel(QStringLiteral("My mix"), Typeface::display(22, QFont::Bold), Palette::ink), 0,
        Qt::AlignBaseline);
    title->addStretch();
    title->addWidget(plainLabel(QStringLiteral("Saved for next time"),
                                Typeface::sans(12, QFont::Normal), Palette::inkSecondary),
                     0, Qt::AlignBaseline);
    column->addLayout(title);
    column->addSpacing(8);

    everything_ = new MixFaderRow(QStringLiteral("Everything"), Palette::ink,
                                  [this](float level) { station_.setMasterLevel(level); });
    column->addWidget(everything_);

    auto* partiesHost = new QWidget;
    partiesLayout_ = new QVBoxLayout(partiesHost);
    partiesLayout_->setContentsMargins(0, 0, 0, 0);
    partiesLayout_->setSpacing(0);
    parties_ = KeyedWidgets<std::string>(partiesLayout_);
    column->addWidget(partiesHost);

    column->addWidget(divider());
    announcements_ = new MixFaderRow(QStringLiteral("Ping & call"), Palette::inkSecondary,
                                     [this](float level) { station_.setAnnouncementLevel(level); });
    column->addWidget(announcements_);

    duckBlock_ = new QWidget;
    auto* duckColumn = new QVBoxLayout(duckBlock_);
    duckColumn->setContentsMargins(0, 0, 0, 0);
    duckColumn->setSpacing(0);
    duckColumn->addWidget(divider());
    duckColumn->addSpacing(12);
    auto* duckRow = new QHBoxLayout;
    auto* duckText = new QVBoxLayout;
    duckText->setSpacing(2);
    duckText->addWidget(plainLabel(QStringLiteral("Quieter when someone talks"),
                                   Typeface::sans(14, QFont::DemiBold), Palette::ink));
    duckText->addWidget(plainLabel(QStringLiteral("Program dips so you never miss a call"),
                                   Typeface::sans(12, QFont::Normal), Palette::inkSecondary));
    duckRow->addLayout(duckText, 1);
    duck_ = new SwitchButton;
    duck_->setAccessibleName(QStringLiteral("Quieter when someone talks"));
    duckRow->addWidget(duck_);
    duckColumn->addLayout(duckRow);
    column->addWidget(duckBlock_);
    // clicked comes from the user and not from setChecked, so refresh() cannot set this off.
    // Refreshing right after the call puts the switch on what the station holds, even if the
    // change was not taken.
    connect(duck_, &QCheckBox::clicked, this, [this](bool on) {
        station_.setDuckProgram(on);
        refresh();
    });

    column->addSpacing(12);
    column->addWidget(divider());
    column->addSpacing(12);
    ears_ = new MixEars(station);
    column->addWidget(ears_);
    // Given more height than it needs, the column keeps its spacing and leaves the rest below.
    column->addStretch(1);
    // Asks for all of its content; the bar runs in the trailing margin, clear of the rounded
    // corners.
    scroll_ = new ScrollArea;
    scroll_->setBarInsets(12, 5, 12);
    scroll_->setWidget(content);
    scroll_->setHeightFollowsContent(0);
    frame->addWidget(scroll_);
    refresh();
}

MixPartyFader* DirectorMixPopover::partyFader(const std::string& party) const {
    // The keyed widget is a block of divider and fader, so the fader is looked up among its
    // children. A party without a block gives null.
    QWidget* block = parties_.find(party);
    return block ? block->findChild<MixPartyFader*>() : nullptr;
}

void DirectorMixPopover::refresh() {
    // The two fixed faders take the station's level at each refresh; party faders go through
    // follow(), which leaves the slider alone while the reported level is unchanged.
    everything_->showLevel(station_.masterLevel());
    announcements_->showLevel(station_.announcementLevel());
    std::vector<intercom_engine::PartyState> parties;
    if (const auto& snapshot = station_.snapshot()) parties = snapshot->parties;
    DirectorStation& station = station_;
    parties_.sync(
        parties, [](const intercom_engine::PartyState& p) { return p.id; },
        [&station](const intercom_engine::PartyState& p) -> QWidget* {
            auto* block = new QWidget;
            auto* blockColumn = new QVBoxLayout(block);
            blockColumn->setContentsMargins(0, 0, 0, 0);
            blockColumn->setSpacing(0);
            blockColumn->addWidget(divider());
            blockColumn->addWidget(new MixPartyFader(station, p));
            return block;
        },
        [](QWidget* block, const intercom_engine::PartyState& p) {
            block->findChild<MixPartyFader*>()->follow(p);
        });
    duckBlock_->setVisible(!station_.programParties().empty());
    if (duck_->isChecked() != station_.duckProgram()) {
        const QSignalBlocker block(duck_);
        duck_->setChecked(station_.duckProgram());
    }
    ears_->refresh();
}

void DirectorMixPopover::mousePressEvent(QMouseEvent* event) {
    // A press outside closes the popover. On the Mix button itself that press must not reach the
    // button again, or its click would open the popover once more instead of closing it.
    if (isWindow() && !rect().contains(event->position().toPoint())) {
        if (QWidget* button = parentWidget()) {
            const QPoint onButton = button->mapFromGlobal(event->globalPosition().toPoint());
            if (button->rect().contains(onButton)) setAttribute(Qt::WA_NoMouseReplay);
        }
    }
    QWidget::mousePressEvent(event);
}

// x is in the popover's own coordinates. below means that the popover is below the button, so the
// arrow and its margin go on top. Either side takes the same height, so a size measured before the
// side is known stays right.
void DirectorMixPopover::pointArrowAt(int x, bool below) {
    arrowX_ = x;
    arrowOnTop_ = below;
    // The arrow sits outside the content and its 20-point margin.
    layout()->setContentsMargins(0, below ? arrowHeight : 0, 0, below ? 0 : arrowHeight);
    update();
}

QPainterPath DirectorMixPopover::outline() const {
    // arrowX_ is an optional: an x of 0 still counts as an arrow, and without a value the outline
    // is a plain rounded rectangle over the full height.
    const qreal top = arrowX_ && arrowOnTop_ ? arrowHeight : 0;
    const qreal bottom = arrowX_ && !arrowOnTop_ ? arrowHeight : 0;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, top + 0.5, -0.5, -bottom - 0.5), 12, 12);
    if (arrowX_) {
        QPainterPath arrow;
        // The arrow is twice arrowHeight wide, and the clamp keeps its foot off the corners of
        // radius 12. Near an edge the tip therefore stops short of the button's middle.
        const qreal x = std::clamp<qreal>(*arrowX_, 12 + arrowHeight, width() - 12 - arrowHeight);
        // The base lies half a pixel inside the body, whose upper edge is at top + 0.5, so the two
        // shapes overlap and united() leaves no line between them.
        const qreal base = arrowOnTop_ ? top + 1 : height() - bottom - 1;
        const qreal tip = arrowOnTop_ ? 0.5 : height() - 0.5;
        arrow.moveTo(x - arrowHeight, base);
        arrow.lineTo(x, tip);
        arrow.lineTo(x + arrowHeight, base);
        arrow.closeSubpath();
        shape = shape.united(arrow);
    }
    return shape;
}

// The window takes the outline's shape, so no corner shows the desktop's black where nothing
// composites translucent windows. The mask covers the outline's whole stroke: a mask cut from the
// outline's polygon alone loses half of the top edge and of the arrow's tip.
void DirectorMixPopover::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QBitmap mask(size());
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    // A pen two wide reaches one pixel out from the outline. The mask is cut at a resize, so the
    // arrow must be in place by then: toggle() places it while the popover is hidden, and Qt
    // delivers a hidden widget's resize before showing it.
    painter.setPen(QPen(Qt::color1, 2));
    painter.setBrush(Qt::color1);
    painter.drawPath(outline());
    painter.end();
    setMask(mask);
}

void DirectorMixPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = outline();
    painter.fillPath(shape, Palette::surface());
    painter.setPen(QPen(Palette::line(), 1));
    painter.drawPath(shape);
}

DirectorMixButton::DirectorMixButton(DirectorStation& station, QWidget* parent)
    : QAbstractButton(parent), station_(station) {
    setText(QStringLiteral("Mix"));
    setToolTip(QStringLiteral("Your headset mix"));
    setCursor(Qt::PointingHandCursor);
    // Clicking it leaves the focus with the window, so Space keeps talking.
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(44);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &DirectorMixButton::toggle);
}

QSize DirectorMixButton::sizeHint() const {
    const QFontMetrics metrics(Typeface::sans(15, QFont::DemiBold));
    // Left margin 18, symbol 18, gap 6, the text and right margin 18, as paintEvent places them: a
    // text 30 wide gives 90. The font must be the one paintEvent sets, or the text no longer fits
    // its room.
    return {18 + 18 + 6 + metrics.horizontalAdvance(text()) + 18, 44};
}

void DirectorMixButton::toggle() {
    // A click with the popover open closes it, and closing deletes it; the next opening builds a
    // new one, which reads the station afresh.
    if (popover_) {
        popover_->close();
        return;
    }
    popover_ = new DirectorMixPopover(station_, this);
    popover_->setWindowFlags(Qt::Popup);
    popover_->setAttribute(Qt::WA_DeleteOnClose);
    // Below the button where the screen leaves it room, above it where only there it fits, and
    // otherwise as tall as the roomier side allows, scrolling inside.
    popover_->pointArrowAt(0);
    // Laid out at its width first, so that wrapped texts ask for the height they take there.
    popover_->resize(popover_->width(), popover_->sizeHint().height());
    popover_->layout()->activate();
    const QRect button(mapToGlobal(QPoint(0, 0)), size());
    const QSize wanted(popover_->width(), popover_->sizeHint().height());
    const PopoverPlace place = placePopover(button, wanted, availableAreaAround(this), 2);
    // The arrow points at the middle of the button.
    popover_->pointArrowAt(button.center().x() - place.geometry.x(), !place.above);
    popover_->setGeometry(place.geometry);
    popover_->show();
}

void DirectorMixButton::refresh() {
    if (popover_) popover_->refresh();
}

void DirectorMixButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(shape, Palette::surface());
    painter.setPen(QPen(Palette::inkTertiary(), 1));
    painter.drawPath(shape);
    painter.drawPixmap(
        QPointF(18, (height() - 18) / 2.0),
        symbolPixmap(QStringLiteral("slider.vertical.3"), Palette::ink(), 18, devicePixelRatioF()));
    painter.setFont(Typeface::sans(15, QFont::DemiBold));
    painter.setPen(Palette::ink());
    // The text begins after margin, symbol and gap, 42 in all, and its rectangle runs to the
    // button's right edge.
    painter.drawText(QRectF(18 + 18 + 6, 0, width() - 42, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace talvane
