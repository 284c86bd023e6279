#pragma once

// The pending join requests: one card per person who asked to join from a phone, with a role to
// give them and the answers "Decline" and "Let in". The crew section lays the cards out in a grid,
// the menu-bar window and the director window in a column.

#include <QComboBox>
#include <QWidget>
#include <cstdint>

#include "kit/brand_card.hpp"
#include "kit/keyed_widgets.hpp"
#include "server/talvane_status.hpp"

namespace talvane {

class Chip;
class ElidedLabel;
class PersonAvatar;
class StyledButton;
class TalvaneHost;

class JoinRequestRow : public BrandCard {
    Q_OBJECT
  public:
    JoinRequestRow(TalvaneHost& talvane, TalvaneStatus::JoinRequest request, QWidget* parent = nullptr);
    void setRequest(const TalvaneStatus::JoinRequest& request);

    const TalvaneStatus::JoinRequest& request() const { return request_; }
    const QString& role() const { return role_; }
    // As if the person picked `role` in the "Role" menu.
    void chooseRole(const QString& role);
    QComboBox* rolePicker() const { return picker_; }
    StyledButton* letInButton() const { return letIn_; }
    StyledButton* declineButton() const { return decline_; }
    QString chipText() const;
    QString accountText() const;

  private:
    void refreshRoles();
    void refreshButtons();

    TalvaneHost& talvane_;
    TalvaneStatus::JoinRequest request_;
    QString role_;
    PersonAvatar* avatar_;
    ElidedLabel* name_;
    Chip* chip_;
    ElidedLabel* account_;
    QComboBox* picker_;
    StyledButton* decline_;
    StyledButton* letIn_;
};

class JoinRequestsPanel : public QWidget {
    Q_OBJECT
  public:
    enum class Arrangement {
        column,  // one card under the other, `spacing` apart
        grid,    // as many columns of at least 320 as fit, 16 apart
    };
    JoinRequestsPanel(TalvaneHost& talvane, Arrangement arrangement, int spacing = 14, QWidget* parent = nullptr);

    void refresh();
    std::size_t rowCount() const { return rows_.size(); }
    JoinRequestRow* row(std::uint64_t request) const;
    std::vector<std::uint64_t> rowIds() const;
    int columnsFor(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();

    TalvaneHost& talvane_;
    Arrangement arrangement_;
    int spacing_;
    std::vector<std::pair<std::uint64_t, JoinRequestRow*>> rows_;
};

}  // namespace talvane
