#pragma once

// One crew station in the director window's crew card: avatar, name with tally chip, details,
// message / ping / call buttons, and the person menu while the media server lets them be moved.

#include <QLabel>
#include <QStringList>
#include <functional>

#include "engine_bindings/records.hpp"

namespace talvane {

class Chip;
class DirectorStation;
class PersonAvatar;
class PersonMenu;
class StyledButton;

// What the row needs of the application model and the media-server supervisor.
struct CrewRowActions {
    std::function<bool(std::uint32_t)> canMove;
    std::function<QStringList()> roleNames;
    std::function<void(std::uint32_t, const QString&)> move;
    std::function<void(std::uint32_t)> remove;
};

class DirectorCrewRow : public QWidget {
    Q_OBJECT
  public:
    DirectorCrewRow(const CrewRowActions& actions, DirectorStation& station,
                       intercom_engine::StationState person, QWidget* parent = nullptr);
    void setPerson(const intercom_engine::StationState& person);
    void refresh();

    QString detailsText() const { return details_->text(); }
    // "Live", "Pvw" or empty.
    QString tallyText() const;
    // The name and the tally chip, for layout tests.
    QWidget* nameLabel() const { return name_; }
    QWidget* tallyChip() const;
    PersonMenu* personMenu() const { return menu_; }
    StyledButton* messageButton() const { return message_; }
    StyledButton* pingButton() const { return ping_; }
    StyledButton* callButton() const { return call_; }

  private:
    const CrewRowActions& actions_;
    DirectorStation& station_;
    intercom_engine::StationState person_;
    PersonAvatar* avatar_;
    QLabel* name_;
    Chip* tally_;
    QLabel* details_;
    StyledButton* message_;
    StyledButton* ping_;
    StyledButton* call_;
    // Holds the person menu where there is one, and its room where there is none, so that every
    // row's buttons stand in the same columns.
    QWidget* menuSlot_;
    PersonMenu* menu_ = nullptr;
};

}  // namespace talvane
