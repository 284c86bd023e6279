#pragma once

// The main window's "Parties & roles" section: the parties in their groups with team links, the
// roles, and the built-in templates. Every edit goes into a draft; nothing reaches the show
// store, the show file or the media server until "Save and apply". The draft lives as long as the
// view: the main window builds a new view each time the section is shown.

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>
#include <vector>

#include "kit/confirm_dialog.hpp"
#include "kit/keyed_widgets.hpp"
#include "kit/styled_button.hpp"
#include "shared/talvane_host.hpp"
#include "show/show_config.hpp"
#include "show/show_rules.hpp"
#include "show/show_template.hpp"

namespace talvane {

class PartyEditorRow;
class RoleEditor;
class TeamPicker;
class PartyGroupSection;

class PartiesRolesView : public QWidget {
    Q_OBJECT
  public:
    // The section's number in the main window ("02").
    static constexpr int sectionPosition = 2;

    // `host` outlives the view.
    explicit PartiesRolesView(TalvaneHost& host, QWidget* parent = nullptr);
    ~PartiesRolesView() override;

    const std::optional<ShowConfig>& draft() const { return draft_; }
    // The draft when there is one, else the store's setup.
    const ShowConfig& shownSetup() const;

    // The editor's operations, as its buttons and menus run them.
    void mergeTemplate(const ShowTemplate& showTemplate);
    // Brings up the replace confirmation.
    void askToReplace(const ShowTemplate& showTemplate);
    void addParty(const std::optional<QString>& group);
    void addRole();
    // Warns first when people on the server use roles the draft no longer has.
    void saveAndApply();
    void discard();

    // What is on screen (tests and the gallery).
    QMenu* templateMenu() const { return templateMenu_; }
    StyledButton* templateButton() const { return templateButton_; }
    bool showsUnsavedBar() const { return !unsavedBar_->isHidden(); }
    StyledButton* saveButton() const { return save_; }
    StyledButton* discardButton() const { return discard_; }
    bool showsError() const { return !error_->isHidden(); }
    QString errorText() const { return error_->text(); }
    QString partiesCardText() const { return partiesText_->text(); }
    QStringList groupSections() const;
    StyledButton* addPartyButton(const QString& group) const;
    StyledButton* addGroupButton() const { return addGroup_; }
    StyledButton* addRoleButton() const { return addRole_; }
    // Shown while the show has more parties, or roles, than have rows yet.
    StyledButton* morePartiesButton() const {
        return moreParties_->isHidden() ? nullptr : moreParties_;
    }
    StyledButton* moreRolesButton() const { return moreRoles_->isHidden() ? nullptr : moreRoles_; }
    PartyEditorRow* partyRow(const QString& partyId) const;
    std::vector<PartyEditorRow*> partyRows() const;
    TeamPicker* teamPicker(const QString& group) const;
    RoleEditor* roleEditor(int position) const;
    int roleEditorCount() const { return static_cast<int>(roles_.size()); }
    int roleDividerCount() const;
    ConfirmDialog* replaceConfirmation() const { return replaceConfirmation_; }
    ConfirmDialog* rolesWarning() const { return rolesWarning_; }

  private:
    // Every edit: a copy of the shown setup, changed, becomes the draft.
    template <typename Edit>
    void edit(Edit change);
    void commit();
    // Says why the draft is not applied, in the store's last outcome, where the windows look.
    void refuse(const BrokenShowRule& rule);
    // Commits what the fields show and not yet the draft (a group typed and not left, a role name
    // whose clash went away); the first name a field shows that the rules refuse.
    std::optional<BrokenShowRule> takeTypedText();
    // Every field shows its row's value again, over whatever was typed.
    void showStoredValues();
    // Redraws on the next turn of the event loop: the row whose signal led here may be deleted.
    void scheduleRefresh();
    void refresh();
    void refreshError();
    QWidget* buildHeader();
    QWidget* buildUnsavedBar();

    TalvaneHost& host_;
    std::optional<ShowConfig> draft_;
    // The refusal of the draft this view said, and the outcome it took the place of: that
    // outcome still stands for the saved setup once the draft is discarded.
    std::optional<QString> refusal_;
    std::optional<QString> outcomeBeforeRefusal_;
    bool refreshPending_ = false;

    StyledButton* templateButton_;
    QMenu* templateMenu_;
    QWidget* unsavedBar_;
    StyledButton* discard_;
    StyledButton* save_;
    QLabel* error_;
    QLabel* partiesText_;
    QVBoxLayout* groupsLayout_;
    KeyedWidgets<QString> groups_;
    StyledButton* moreParties_;
    int partyRowsShown_;
    StyledButton* addGroup_;
    QVBoxLayout* rolesLayout_;
    KeyedWidgets<int> roles_;
    StyledButton* moreRoles_;
    int rolesShown_;
    StyledButton* addRole_;
    QPointer<ConfirmDialog> replaceConfirmation_;
    QPointer<ConfirmDialog> rolesWarning_;
};

// The section view under its name in the main window's list of sections.
using PartiesView = PartiesRolesView;

}  // namespace talvane
