#pragma once

// The colours every view draws with: warm neutrals, one blue accent, green and red signals.
// Thirteen adapt to light and dark; `danger` is the same in both. The appearance follows the
// application palette (a dark window colour means dark), unless a test or screenshot fixes it.

#include <QColor>
#include <optional>

namespace talvane {

enum class Appearance { Light, Dark };

class Palette {
  public:
    static QColor background();
    static QColor surface();
    static QColor sunken();
    static QColor ink();
    static QColor inkSecondary();
    static QColor inkTertiary();
    static QColor line();
    static QColor accent();
    static QColor accentText();
    static QColor accentSoft();
    static QColor redSoft();
    static QColor green();
    static QColor red();
    static QColor danger();

    static Appearance appearance();
    // Fixes the appearance (tests, the gallery); nothing returns to following the palette.
    static void setAppearanceOverride(std::optional<Appearance> appearance);
};

}  // namespace talvane
