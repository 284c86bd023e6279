#pragma once

// Rounded shapes the views paint themselves: a panel's fill and the application mark.

#include <QColor>
#include <QWidget>

namespace talvane {

// Fills the whole widget with a rounded rectangle; for a widget's paintEvent.
void paintRoundedFill(QWidget* widget, qreal radius, const QColor& colour);

// The application mark: the white headset on an accent square with rounded corners, the symbol
// `inset` from each edge.
class AppMark : public QWidget {
    Q_OBJECT
  public:
    AppMark(int size, qreal radius, int inset, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal radius_;
    int inset_;
};

}  // namespace talvane
