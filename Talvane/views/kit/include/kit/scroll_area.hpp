#pragma once

// The one scroll area of every view: vertical only (its content always gets the area's width, so
// nothing can hide beyond a sideways edge), no frame, the fill behind it showing through, and no
// keyboard focus from a click (in the director window Space keeps talking). Its scroll bar is the
// kit's slim one, drawn over the content's trailing edge rather than beside it, so the content
// keeps its width; it shows only while the content is taller than the area. Views never put one
// scroll area inside another.

#include <QScrollArea>

class QScrollBar;

namespace talvane {

// A slim bar: a rounded handle on no track, in the tertiary ink. It drives a standard scroll bar
// (the area's own, kept hidden), so wheel, keys and the area's range stay the platform's.
class SlimScrollBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int thickness = 10;
    // The handle runs along the bar's trailing edge, this wide.
    static constexpr int handleWidth = 6;
    explicit SlimScrollBar(QScrollBar* driven, QWidget* parent = nullptr);
    QRect handleRect() const;
    // Where the handle can be: the whole length of the bar.
    QRect track() const { return {width() - handleWidth, 0, handleWidth, height()}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QScrollBar* driven_;
    int dragOffset_ = -1;
};

class ScrollArea : public QScrollArea {
    Q_OBJECT
  public:
    explicit ScrollArea(QWidget* parent = nullptr);
    // Puts `content` in the area, with the fill behind the area showing through it.
    void setWidget(QWidget* content);
    // How far the bar keeps from the area's trailing edge and from its two ends (clear of a card's
    // border and rounded corners).
    void setBarInsets(int top, int trailing, int bottom);
    SlimScrollBar* bar() const { return bar_; }
    // Whether the content is taller than the area (the bar is then shown).
    bool overflows() const;
    // The area asks for its content's whole height, and gives way down to `shownAtLeast` of it
    // when its neighbours need the room.
    void setHeightFollowsContent(int shownAtLeast);
    // The height the area asks for, whatever its content: an area that takes the room its
    // neighbours leave asks for no more than it needs at the least.
    void setHeightHint(int height);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void placeBar();
    int contentHeight() const;
    SlimScrollBar* bar_;
    int followsContent_ = -1;
    int heightHint_ = -1;
    int top_ = 2;
    int trailing_ = 2;
    int bottom_ = 2;
};

}  // namespace talvane
