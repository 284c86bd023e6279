#pragma once

// A plain-text label that never draws past its edges: it shortens its text with "…" to the width
// it is given, so a long name never pushes its neighbours out of view. With a line limit above
// one it first wraps onto that many lines and shortens only the last.

#include <QFont>
#include <QLabel>
#include <QStringList>

namespace talvane {

// `text` broken at word boundaries into lines of at most `width` pixels in `font`. With `maxLines`
// reached, the rest goes on the last line, cut with "…" when `elide`; otherwise a word too long for
// a line is cut there. An empty text gives no line.
QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int maxLines, bool elide = true);

class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    // Sets the text unless it is unchanged.
    void setFullText(const QString& text);
    // How many lines the text may wrap onto before it is shortened (1 at first).
    void setMaximumLines(int lines);
    int maximumLines() const { return maxLines_; }
    // The lines as drawn at the label's present width.
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int maxLines_ = 1;
};

}  // namespace talvane
