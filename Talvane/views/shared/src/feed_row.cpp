/*
 * Lays out one feed as a row, with name and subtitle on the left and the live state on the right.
 * The row refreshes its texts when the configuration changes, while the embedded state view
 * follows state and level by itself.
 */
#include "shared/feed_row.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "feeds/feed_runner.hpp"
#include "kit/elided_label.hpp"
#include "kit/palette.hpp"
#include "kit/text_parts.hpp"
#include "kit/typeface.hpp"
#include "shared/feed_state_view.hpp"

namespace talvane {

FeedRow::FeedRow(FeedRunner& runner, const FeedRowLook& look, QWidget* parent) : QWidget(parent), runner_(&runner) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The divider sits in the outer layout, outside the row's vertical padding.
    if (look.dividerAbove) outer->addWidget(divider());
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, look.verticalPadding, 0, look.verticalPadding);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    name_ = elidedLabel(QString(), Typeface::sans(look.nameSize, QFont::DemiBold), Palette::ink);
    subtitle_ = elidedLabel(QString(), Typeface::sans(look.subtitleSize, QFont::Normal), Palette::inkSecondary);
    texts->addWidget(name_);
    texts->addWidget(subtitle_);
    // The texts get the spare width; the state view has no stretch.
    line->addLayout(texts, 1);
    line->addWidget(new FeedStateView(runner, look.meterWidth, Qt::AlignRight), 0, Qt::AlignVCenter | Qt::AlignRight);
    outer->addLayout(line);
    connect(&runner, &FeedRunner::configChanged, this, [this] { refresh(); });
    refresh();
}

void FeedRow::refresh() {
    // Without a runner the labels keep their last texts.
    if (!runner_) return;
    name_->setFullText(runner_->config().name);
    subtitle_->setFullText(runner_->subtitle());
}

}  // namespace talvane
