/*
 * Shows a feed's state as one of three looks: a level meter, a plain word or a problem message.
 * All three widgets are built once, and each refresh makes the one chosen by feedStateLook visible
 * and hides the others. Level changes take a shorter path that touches only the meter.
 */
#include "shared/feed_state_view.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "feeds/feed_runner.hpp"
#include "kit/elided_label.hpp"
#include "kit/level_meter.hpp"
#include "kit/palette.hpp"
#include "kit/symbols.hpp"
#include "kit/typeface.hpp"
#include "shared/shared_texts.hpp"
#include "shared/view_parts.hpp"

namespace talvane {

using namespace shared_view;

FeedStateView::FeedStateView(FeedRunner& runner, int meterWidth, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), runner_(&runner), meterWidth_(meterWidth) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    meter_ = new LevelMeter(6);
    meter_->setFixedWidth(meterWidth);
    word_ = plainLabel(QString(), Typeface::sans(12, QFont::Normal), Palette::inkSecondary);
    problem_ = new QWidget;
    auto* problemRow = new QHBoxLayout(problem_);
    problemRow->setContentsMargins(0, 0, 0, 0);
    problemRow->setSpacing(6);
    // The symbol stands right before the text, on its first line.
    auto* icon = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), Palette::red, 13);
    problemText_ = elidedLabel(QString(), Typeface::sans(12, QFont::DemiBold), Palette::red);
    problemText_->setMaximumLines(2);
    // Only the horizontal part of the caller's alignment is used; the text stays at the top so
    // that its first line meets the icon.
    problemText_->setAlignment((alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
    problemRow->addWidget(icon, 0, Qt::AlignTop);
    problemRow->addWidget(problemText_);
    // The message takes the width it needs up to the frame's limit, then wraps onto a second
    // line, and a longer one loses its end.
    const int frame = std::max(meterWidth, 200);
    // The 13 is the icon size and the 6 the row spacing. A meter width of 120 gives a frame of 200
    // and a text of at most 181; a width of 260 gives 260 and 241.
    problemText_->setMaximumWidth(frame - 13 - 6);
    problem_->setMaximumWidth(frame);
    problem_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    layout->addWidget(meter_, 0, alignment | Qt::AlignVCenter);
    layout->addWidget(word_, 0, alignment | Qt::AlignVCenter);
    layout->addWidget(problem_, 0, alignment | Qt::AlignVCenter);
    connect(&runner, &FeedRunner::stateChanged, this, &FeedStateView::refresh);
    connect(&runner, &FeedRunner::levelChanged, this, [this] {
        if (runner_) meter_->setLevel(runner_->level());
    });
    refresh();
}

void FeedStateView::refresh() {
    if (!runner_) return;
    const FeedStateLook look = feedStateLook(runner_->state());
    meter_->setVisible(look.kind == FeedStateLook::Kind::meter);
    word_->setVisible(look.kind == FeedStateLook::Kind::word);
    problem_->setVisible(look.kind == FeedStateLook::Kind::problem);
    // Set here as well, so that a new view shows the current level without waiting for the next
    // levelChanged.
    meter_->setLevel(runner_->level());
    word_->setText(look.kind == FeedStateLook::Kind::word ? look.text : QString());
    // Both texts are emptied when their look is not the chosen one, so a hidden label holds no
    // outdated message.
    const QString problem = look.kind == FeedStateLook::Kind::problem ? look.text : QString();
    problemText_->setFullText(problem);
    // The label may cut the message after two lines; the tooltip carries all of it.
    problemText_->setToolTip(problem);
    // Beside a feed's name the message keeps the width it needs, up to the frame.
    problemText_->setMinimumWidth(problemText_->sizeHint().width() < problemText_->maximumWidth()
                                      ? problemText_->sizeHint().width()
                                      : problemText_->maximumWidth());
}

// Works from the runner's current state, not from the widgets. The meter look has no text of its
// own, so "meter" stands in for it.
QString FeedStateView::shownText() const {
    if (!runner_) return {};
    const FeedStateLook look = feedStateLook(runner_->state());
    return look.kind == FeedStateLook::Kind::meter ? QStringLiteral("meter") : look.text;
}

// isHidden() reads the meter's own flag, so the answer is right even while a parent window is not
// on screen, when isVisible() would be false.
bool FeedStateView::showsMeter() const { return !meter_->isHidden(); }

}  // namespace talvane
