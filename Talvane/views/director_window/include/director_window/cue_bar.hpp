#pragma once

// The strip under the party tiles from which the director sends "Stand by", "Ready", "Go" and
// "Clear" to everyone on one crew party (the first one until another is picked).

#include <QComboBox>
#include <optional>
#include <string>
#include <vector>

#include "kit/brand_card.hpp"

namespace talvane {

class DirectorStation;
class StyledButton;

class CueBar : public BrandCard {
    Q_OBJECT
  public:
    explicit CueBar(DirectorStation& station, QWidget* parent = nullptr);
    void refresh();

    QComboBox* partyPicker() const { return picker_; }
    const std::vector<StyledButton*>& cueButtons() const { return buttons_; }
    const std::optional<std::string>& chosenParty() const { return chosen_; }

  private:
    DirectorStation& station_;
    QComboBox* picker_;
    std::vector<StyledButton*> buttons_;
    std::optional<std::string> picked_;
    std::optional<std::string> chosen_;
};

}  // namespace talvane
