/*
 * Provides a vertical scroll area whose built-in bars are hidden and whose position shows in a
 * slim bar laid over its right edge. The hidden vertical bar holds the state: SlimScrollBar reads
 * it to draw its handle and writes to it on clicks and drags, and its signals bring the repaint.
 * ScrollArea places the slim bar, shows it only when there is something to scroll, and can ask its
 * layout for a height that follows the content or is set outright.
 */
#include "kit/scroll_area.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "kit/palette.hpp"

namespace talvane {
namespace {

constexpr int minimumHandle = 32;

}  // namespace

SlimScrollBar::SlimScrollBar(QScrollBar* driven, QWidget* parent) : QWidget(parent), driven_(driven) {
    setFixedWidth(thickness);
    setCursor(Qt::ArrowCursor);
    connect(driven_, &QAbstractSlider::valueChanged, this, qOverload<>(&QWidget::update));
    connect(driven_, &QAbstractSlider::rangeChanged, this, qOverload<>(&QWidget::update));
}

// The handle takes the page's share of the track. With a track of 200, a page of 200 and a range
// of 600 it is 200 * 200 / 800 = 50 long, and value 300 puts its top at 150 * 300 / 600 = 75. An
// empty range gives an empty rectangle, which the callers take as nothing to draw or grab.
QRect SlimScrollBar::handleRect() const {
    const int range = driven_->maximum() - driven_->minimum();
    if (range <= 0) return {};
    const int page = std::max(1, driven_->pageStep());
    const int track = height();
    // On a track shorter than the minimum handle the lower limit drops to the track, as std::clamp
    // needs its limits in order.
    const int length = std::clamp(track * page / (range + page), std::min(minimumHandle, track), track);
    const int top = (track - length) * (driven_->value() - driven_->minimum()) / range;
    return {width() - handleWidth, top, handleWidth, length};
}

void SlimScrollBar::paintEvent(QPaintEvent*) {
    const QRect handle = handleRect();
    if (handle.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(handle), handleWidth / 2.0, handleWidth / 2.0);
    QColor ink = Palette::inkTertiary();
    // A negative offset means that no drag is under way; the handle is slightly see-through until
    // it is held.
    if (dragOffset_ < 0) ink.setAlphaF(0.8f);
    painter.fillPath(shape, ink);
}

void SlimScrollBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QRect handle = handleRect();
    const int y = event->position().toPoint().y();
    if (handle.isEmpty()) return;
    if (y < handle.top()) {
        driven_->triggerAction(QAbstractSlider::SliderPageStepSub);
    } else if (y > handle.bottom()) {
        driven_->triggerAction(QAbstractSlider::SliderPageStepAdd);
    } else {
        // Where in the handle it was grabbed; the drag subtracts this, so the handle does not jump
        // to put its top under the pointer.
        dragOffset_ = y - handle.top();
        update();
    }
}

void SlimScrollBar::mouseMoveEvent(QMouseEvent* event) {
    if (dragOffset_ < 0) return;
    const QRect handle = handleRect();
    const int free = height() - handle.height();
    // A handle as long as the track has nowhere to go, and the division below would be by zero.
    if (free <= 0) return;
    const int top = std::clamp(event->position().toPoint().y() - dragOffset_, 0, free);
    const int range = driven_->maximum() - driven_->minimum();
    // The reverse of handleRect: with 150 free and a range of 600, a top of 75 gives value 300.
    // Working in double keeps the product from overflowing on long content.
    driven_->setValue(driven_->minimum() + static_cast<int>(std::lround(double(top) * range / free)));
}

void SlimScrollBar::mouseReleaseEvent(QMouseEvent*) {
    dragOffset_ = -1;
    update();
}

ScrollArea::ScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area's own bar keeps the range, the value and the wheel; the slim one shows them.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette clear = palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    setPalette(clear);
    viewport()->setPalette(clear);
    // The slim bar must exist before placeBar runs, here or from the range signal.
    bar_ = new SlimScrollBar(verticalScrollBar(), this);
    connect(verticalScrollBar(), &QAbstractSlider::rangeChanged, this, &ScrollArea::placeBar);
    placeBar();
}

void ScrollArea::setWidget(QWidget* content) {
    QScrollArea::setWidget(content);
    // QScrollArea::setWidget turns the content's background fill on, so it is turned off after
    // that call, not before. The content must not be null.
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
}

bool ScrollArea::eventFilter(QObject* watched, QEvent* event) {
    // Content that grows or shrinks changes what an area that follows it asks for.
    if (followsContent_ >= 0 && watched == widget() &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show || event->type() == QEvent::Hide))
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

void ScrollArea::setBarInsets(int top, int trailing, int bottom) {
    top_ = top;
    trailing_ = trailing;
    bottom_ = bottom;
    placeBar();
}

void ScrollArea::setHeightFollowsContent(int shownAtLeast) {
    // Called again with the same height, as a window refits its areas, it changes nothing.
    if (shownAtLeast == followsContent_) return;
    followsContent_ = shownAtLeast;
    // Maximum makes the size hint a ceiling: the area may shrink from it, down to minimumSizeHint,
    // but does not grow past its content.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    updateGeometry();
}

int ScrollArea::contentHeight() const {
    const QWidget* content = widget();
    if (!content || content->isHidden()) return 0;
    // Before the first layout the viewport may have no width, so wrapping content is measured at
    // its own preferred width.
    const int width = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
    return content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
}

void ScrollArea::setHeightHint(int height) {
    heightHint_ = height;
    updateGeometry();
}

QSize ScrollArea::sizeHint() const {
    // A height set by setHeightHint wins over the content's; a negative value means that none is
    // set.
    if (heightHint_ >= 0) return {QScrollArea::sizeHint().width(), heightHint_};
    if (followsContent_ < 0) return QScrollArea::sizeHint();
    return {QScrollArea::sizeHint().width(), contentHeight()};
}

QSize ScrollArea::minimumSizeHint() const {
    // Scrolling, the area can give way to nothing at all; one that follows its content keeps a
    // part of it in view.
    return {0, followsContent_ < 0 ? 0 : std::min(contentHeight(), followsContent_)};
}

bool ScrollArea::overflows() const { return verticalScrollBar()->maximum() > verticalScrollBar()->minimum(); }

void ScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeBar();
}

void ScrollArea::placeBar() {
    bar_->setGeometry(width() - trailing_ - SlimScrollBar::thickness, top_, SlimScrollBar::thickness,
                      std::max(0, height() - top_ - bottom_));
    bar_->setVisible(overflows());
    // The viewport is a sibling that fills the area, and would cover the bar if it lay above it.
    bar_->raise();
}

}  // namespace talvane
