#pragma once

// A filled circle in one colour: a party's colour beside its name, a state beside its word.

#include <QColor>
#include <QWidget>

#include "kit/palette.hpp"

namespace talvane {

class ColourDot : public QWidget {
    Q_OBJECT
  public:
    explicit ColourDot(int size, QWidget* parent = nullptr);
    // Repaints only when the colour changes.
    void setColour(const Shade& colour);
    QColor colour() const { return colour_.resolved(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Shade colour_;
};

}  // namespace talvane
