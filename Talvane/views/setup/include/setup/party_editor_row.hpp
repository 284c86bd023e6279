#pragma once

// One party of the draft setup (colour, name, group, id, delete) and the menu that links a group
// to an organisation team. Neither changes a model: each reports a complete new value, and the
// parties editor puts it into its draft.

#include <QLineEdit>
#include <QMenu>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "cloud/quorvel_records.hpp"
#include "kit/styled_button.hpp"
#include "setup/setup_widgets.hpp"
#include "show/show_config.hpp"

namespace talvane {

class ElidedLabel;

class ColourMenuButton;

class PartyEditorRow : public QWidget {
    Q_OBJECT
  public:
    explicit PartyEditorRow(const ShowConfig::Party& party, QWidget* parent = nullptr);

    // Shows another value of the party in place: a field is refilled only when its value changed,
    // so typing, the cursor and the focus stay.
    void setParty(const ShowConfig::Party& party);
    const ShowConfig::Party& party() const { return party_; }

    // Commits the group text typed and not yet committed (the view does this before saving, so
    // that what is saved is what the row shows).
    void commitTypedText();
    // Puts the party's own values back in both fields, over whatever was typed.
    void showStoredValues();

    QLineEdit* nameField() const { return name_; }
    QLineEdit* groupField() const { return group_; }
    QMenu* colourMenu() const { return colourMenu_; }
    QAbstractButton* colourButton() const;
    QAbstractButton* deleteButton() const { return delete_; }
    QColor dotColour() const;

  signals:
    // A copy of the party with exactly one field changed.
    void changed(const ShowConfig::Party& party);
    void deleteRequested();
    // The group field's text was edited: it is committed when the field is left, and the view
    // already offers to save or discard it.
    void groupTyped();

  private:
    void commitName();
    void commitGroup();
    // Refills what differs from `old` (everything without one).
    void showParty(const ShowConfig::Party* old);

    ShowConfig::Party party_;
    // The name the draft holds for this party, as far as the row knows: its own report goes there
    // at once, before the party comes back through `setParty`.
    QString draftName_;
    // The party's name when the typing began; absent while the field shows the party's name. A
    // blank field puts it back in the draft.
    std::optional<QString> settledName_;
    ColourMenuButton* colour_;
    QMenu* colourMenu_;
    QLineEdit* name_;
    QLineEdit* group_;
    ElidedLabel* id_;
    SymbolButton* delete_;
};

class TeamPicker : public StyledButton {
    Q_OBJECT
  public:
    using Pick = std::optional<std::pair<QString, QString>>;  // team id and name; none unlinks

    explicit TeamPicker(QWidget* parent = nullptr);
    void set(const std::vector<quorvel::Team>& teams,
             const std::optional<ShowConfig::GroupTeam>& linked);
    QMenu* menu() const { return menu_; }

  signals:
    void picked(const Pick& team);

  private:
    QMenu* menu_;
    std::vector<quorvel::Team> teams_;
    std::optional<ShowConfig::GroupTeam> linked_;
    bool built_ = false;
};

}  // namespace talvane
