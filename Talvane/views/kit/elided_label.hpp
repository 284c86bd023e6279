#pragma once

// A one-line plain-text label that shortens its text with "…" to the width it is given, so a long
// name never pushes its neighbours out of view. The full text stays its tooltip.

#include <QLabel>

class QScrollArea;

namespace talvane {

class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    // Sets the text unless it is unchanged.
    void setFullText(const QString& text);
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// Lets a scroll area show its parent's background instead of painting its own.
void makeTransparent(QScrollArea* area);

}  // namespace talvane
