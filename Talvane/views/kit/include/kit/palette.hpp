#pragma once

// The colours every view draws with: warm neutrals, one blue accent, green and red signals.
// Thirteen adapt to light and dark; `danger` is the same in both. The appearance follows the
// application palette (a dark window colour means dark), unless a test or screenshot fixes it.

#include <QColor>
#include <QObject>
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
    // Views already on screen take the new colours at once.
    static void setAppearanceOverride(std::optional<Appearance> appearance);
};

// A colour as a view asks for it: one of the Palette's, looked up in the appearance of the moment
// each time it is drawn, or a fixed one (white on a filled key, a party's colour). Views keep
// shades rather than colours, so that a light/dark change reaches everything already built.
class Shade {
  public:
    using Role = QColor (*)();
    Shade() = default;
    Shade(Role role) : role_(role) {}
    Shade(const QColor& fixed) : fixed_(fixed) {}
    Shade(Qt::GlobalColor fixed) : fixed_(fixed) {}

    QColor resolved() const { return role_ ? role_() : fixed_; }
    bool followsAppearance() const { return role_ != nullptr; }
    bool operator==(const Shade& other) const { return role_ == other.role_ && fixed_ == other.fixed_; }

  private:
    Role role_ = nullptr;
    QColor fixed_;
};

// Says when the appearance changes (the desktop's light/dark switch, or a fixed appearance in a
// test), after the kit has given every text its new colour.
class AppearanceNotice : public QObject {
    Q_OBJECT
  public:
    static AppearanceNotice& instance();
    // Re-reads the appearance; when it changed, recolours what the kit coloured and says so.
    void check();

  signals:
    void changed();

  private:
    AppearanceNotice();
    Appearance last_;
};

}  // namespace talvane

Q_DECLARE_METATYPE(talvane::Shade)
