#pragma once

// One role of the draft setup: its name, the groups it sees, the organisation positions that join
// as it, the parties it hears and talks on, and whether it manages the crew. It changes no model:
// every edit is reported as a complete new role.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

#include "kit/styled_button.hpp"
#include "setup/setup_rules.hpp"
#include "setup/setup_widgets.hpp"
#include "show/show_config.hpp"
#include "show/show_rules.hpp"

namespace talvane {

class RoleEditor : public QWidget {
    Q_OBJECT
  public:
    explicit RoleEditor(QWidget* parent = nullptr);

    // Shows the values in place; the name field is refilled only when the role's name changed
    // elsewhere (not by the editor's own report of what is typed).
    void set(const ShowConfig::Role& role, const QList<ShowConfig::Party>& parties,
             const QStringList& groups,
             const std::optional<std::vector<setup_view::PositionChoice>>& positions);
    const ShowConfig::Role& role() const { return role_; }
    // Puts the role's own name back in the name field, over whatever was typed.
    void showStoredValues();
    // Every role of the setup and this one's position among them: a name another role has
    // (letter case aside) is not taken, and the reason shows under the field.
    void setSiblings(const QList<ShowConfig::Role>& roles, qsizetype position);
    // Takes the name the field holds, as a keystroke does (the other roles may have changed since
    // it was typed); the reason when the rules refuse it. Nothing while nobody typed.
    std::optional<BrokenShowRule> commitTypedName();
    // Why the typed name is not taken; empty while it is.
    QString nameProblem() const {
        return nameProblem_->isHidden() ? QString() : nameProblem_->text();
    }
    // Shown while a chip row holds fewer chips than the role could pick from.
    StyledButton* moreChipsButton() const { return moreChips_->isHidden() ? nullptr : moreChips_; }

    QLineEdit* nameField() const { return name_; }
    QAbstractButton* deleteButton() const { return delete_; }
    bool showsSeesRow() const { return !seesRow_->isHidden(); }
    bool showsPositionsRow() const { return !positionsRow_->isHidden(); }
    setup_view::SegmentedPicker* seesPicker() const { return sees_; }
    setup_view::ChipFlow* groupChips() const { return groupChips_; }
    StyledButton* positionsButton() const { return positionsButton_; }
    QMenu* positionsMenu() const { return positionsMenu_; }
    setup_view::ChipFlow* hearsChips() const { return hears_; }
    setup_view::SegmentedPicker* talksPicker() const { return talks_; }
    setup_view::ChipFlow* talkChips() const { return talkChips_; }
    QAbstractButton* crewBox() const { return crew_; }

  signals:
    void changed(const ShowConfig::Role& role);
    void deleteRequested();

  private:
    QWidget* addRow(const QString& title, QWidget* controls);
    void rebuildPositionsMenu();
    std::optional<BrokenShowRule> commitName();
    void showNameProblem(const std::optional<BrokenShowRule>& problem);
    void refreshChips();

    ShowConfig::Role role_;
    // The name the draft holds for this role, as far as the editor knows: its own report goes
    // there at once, before the role comes back through `set`.
    QString draftName_;
    // The role's name when the typing began; absent while the field shows the role's name. A
    // blank or refused name puts it back in the draft.
    std::optional<QString> settledName_;
    QList<ShowConfig::Party> parties_;
    QStringList groups_;
    std::optional<std::vector<setup_view::PositionChoice>> positions_;
    bool shown_ = false;
    QList<ShowConfig::Role> siblings_;
    qsizetype position_ = -1;
    int chipLimit_;

    QLineEdit* name_;
    QLabel* nameProblem_;
    SymbolButton* delete_;
    QWidget* seesRow_;
    setup_view::SegmentedPicker* sees_;
    setup_view::ChipFlow* groupChips_;
    QWidget* positionsRow_;
    StyledButton* positionsButton_;
    QMenu* positionsMenu_;
    QLabel* positionsCaption_;
    setup_view::ChipFlow* hears_;
    setup_view::SegmentedPicker* talks_;
    setup_view::ChipFlow* talkChips_;
    setup_view::CheckRow* crew_;
    StyledButton* moreChips_;
};

}  // namespace talvane
