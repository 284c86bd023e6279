#pragma once

// A filled circle in one colour: a party's colour beside its name, a state beside its word.

#include <QColor>
#include <QWidget>

namespace talvane {

class ColourDot : public QWidget {
    Q_OBJECT
  public:
    explicit ColourDot(int size, QWidget* parent = nullptr);
    // Repaints only when the colour changes.
    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor colour_;
};

}  // namespace talvane
