#pragma once

// The card every section is built of: content inset by a padding, on the surface colour with a
// hairline border, rounded corners of 20 and a faint shadow below.

#include <QFrame>
#include <QVBoxLayout>

namespace talvane {

class BrandCard : public QFrame {
    Q_OBJECT
  public:
    explicit BrandCard(qreal padding, QWidget* parent = nullptr);
    // Where the caller puts the card's content, leading-aligned.
    QVBoxLayout* content() const { return content_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVBoxLayout* content_;
};

}  // namespace talvane
