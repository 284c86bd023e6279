#pragma once

// The card every section is built of: content inset by a padding, on the surface colour with a
// hairline border, rounded corners of 20 and a faint shadow below. The shadow is drawn in a strip
// along the card's bottom edge; with the kit's style that strip lies outside the card's layout
// footprint, so cards in a layout stand exactly its spacing apart.

#include <QFrame>
#include <QPainterPath>
#include <QVBoxLayout>

namespace talvane {

class BrandCard : public QFrame {
    Q_OBJECT
  public:
    // Below the card's edge for its shadow (offset 2, blur 4).
    static constexpr int shadowRoom = 4;

    explicit BrandCard(qreal padding, QWidget* parent = nullptr);
    // Where the caller puts the card's content, leading-aligned.
    QVBoxLayout* content() const { return content_; }
    // The card's rounded outline in its own coordinates, without the shadow strip below it.
    QPainterPath outline() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVBoxLayout* content_;
};

}  // namespace talvane
