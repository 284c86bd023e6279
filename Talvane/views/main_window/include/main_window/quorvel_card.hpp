#pragma once

// The organisation card: before linking it asks for the 10-digit device code; once linked it names
// the organisation and offers the guests and remote-access switches, "Refresh teams", "Unlink…"
// and the time of the last check-in. The link's last error shows under either form.

#include <QLocale>
#include <QPointer>
#include <QWidget>

#include "kit/brand_card.hpp"
#include "kit/confirm_dialog.hpp"

class QLabel;
class QLineEdit;

namespace talvane {

class StyledButton;
class TalvaneHost;
namespace shared_view {
class Switch;
}

class GuestsRow : public QWidget {
    Q_OBJECT
  public:
    explicit GuestsRow(TalvaneHost& talvane, QWidget* parent = nullptr);
    void refresh();
    shared_view::Switch* toggle() const { return switch_; }

  private:
    TalvaneHost& talvane_;
    shared_view::Switch* switch_;
};

class RemoteAccessRow : public QWidget {
    Q_OBJECT
  public:
    explicit RemoteAccessRow(TalvaneHost& talvane, QWidget* parent = nullptr);
    void refresh();
    shared_view::Switch* toggle() const { return switch_; }
    // The relay line's text; empty while it is hidden.
    QString relayText() const;

  private:
    TalvaneHost& talvane_;
    shared_view::Switch* switch_;
    QLabel* relay_;
};

class QuorvelCard : public BrandCard {
    Q_OBJECT
  public:
    explicit QuorvelCard(TalvaneHost& talvane, QLocale locale = QLocale(), QWidget* parent = nullptr);
    void refresh();

    // The submit rule of the button and of Return in the field.
    void submitCode();

    bool showsLinkedForm() const;
    QLineEdit* codeField() const { return code_; }
    StyledButton* setUpButton() const { return setUp_; }
    StyledButton* refreshButton() const { return refreshTeams_; }
    StyledButton* unlinkButton() const { return unlink_; }
    QString headingText() const;
    QString lastCheckedText() const;
    QString errorText() const;
    ConfirmDialog* unlinkConfirmation() const { return confirmation_; }
    GuestsRow* guestsRow() const { return guests_; }
    RemoteAccessRow* remoteAccessRow() const { return remote_; }

  private:
    void askToUnlink();

    TalvaneHost& talvane_;
    QLocale locale_;
    QWidget* linked_;
    QLabel* heading_;
    GuestsRow* guests_;
    RemoteAccessRow* remote_;
    StyledButton* refreshTeams_;
    StyledButton* unlink_;
    QLabel* lastChecked_;
    QWidget* notLinked_;
    QLineEdit* code_;
    StyledButton* setUp_;
    QLabel* error_;
    QPointer<ConfirmDialog> confirmation_;
};

}  // namespace talvane
