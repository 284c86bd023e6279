#pragma once

// One party of the draft setup (colour, name, group, id, delete) and the menu that links a group
// to an organisation team. Neither changes a model: each reports a complete new value, and the
// parties editor puts it into its draft.

#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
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

    QLineEdit* nameField() const { return name_; }
    QLineEdit* groupField() const { return group_; }
    QMenu* colourMenu() const { return colourMenu_; }
    QAbstractButton* colourButton() const;
    QToolButton* deleteButton() const { return delete_; }
    QColor dotColour() const;

  signals:
    // A copy of the party with exactly one field changed.
    void changed(const ShowConfig::Party& party);
    void deleteRequested();

  private:
    void commitName();
    void commitGroup();
    // Refills what differs from `old` (everything without one).
    void showParty(const ShowConfig::Party* old);

    ShowConfig::Party party_;
    ColourMenuButton* colour_;
    QMenu* colourMenu_;
    QLineEdit* name_;
    QLineEdit* group_;
    ElidedLabel* id_;
    QToolButton* delete_;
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
