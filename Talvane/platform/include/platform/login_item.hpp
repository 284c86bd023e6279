#pragma once

// Opening the application at login. On a Linux desktop that is an XDG autostart entry: a
// `.desktop` file in the user's autostart folder, read by the session at login.

#include <QString>
#include <optional>

namespace talvane {

class LoginItem {
  public:
    virtual ~LoginItem() = default;

    // Whether the application is registered to open at login right now.
    virtual bool isEnabled() const = 0;
    // Registers (true) or unregisters (false). Nothing on success, else the failure's sentence.
    virtual std::optional<QString> setEnabled(bool enabled) = 0;
};

class AutostartLoginItem final : public LoginItem {
  public:
    // `autostartFolder` holds the entry; `executable` is what the session starts at login.
    AutostartLoginItem(QString autostartFolder, QString executable);

    // "$XDG_CONFIG_HOME/autostart" (normally "~/.config/autostart").
    static QString userAutostartFolder();

    bool isEnabled() const override;
    std::optional<QString> setEnabled(bool enabled) override;

    QString entryPath() const;

  private:
    QString folder_;
    QString executable_;
};

// The autostart entry that starts `executable`, or nothing when the path cannot be written into
// an entry safely (a control character would end the line and let the rest become new keys).
std::optional<QString> autostartEntry(const QString& executable);

}  // namespace talvane
