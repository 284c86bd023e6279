#pragma once

// The main window's "Tally" section: the switcher's address (part of the show setup, applied at
// once), whether the media server reaches the switcher, and the switcher's inputs with the crew on
// each camera and the input's tally.

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdint>

#include "kit/chip.hpp"
#include "kit/keyed_widgets.hpp"
#include "kit/styled_button.hpp"
#include "shared/talvane_host.hpp"

class QGraphicsOpacityEffect;

namespace talvane {

class TallyView : public QWidget {
    Q_OBJECT
  public:
    // The section's number in the main window ("04").
    static constexpr int sectionPosition = 4;

    // `host` outlives the view.
    explicit TallyView(TalvaneHost& host, QWidget* parent = nullptr);

    // Applies the setup with the typed address (trimmed; absent when blank). The field keeps the
    // text as typed.
    void saveAddress();

    QLineEdit* addressField() const { return address_; }
    StyledButton* saveButton() const { return save_; }
    // The status chip, or nothing while it is not shown.
    const Chip* statusChip() const;
    QString camerasEmptyText() const;  // empty while inputs are listed
    int cameraRowCount() const { return static_cast<int>(rows_.size()); }
    // Crew text and tally chip of an input's row.
    QString crewText(std::uint16_t input) const;
    QString tallyText(std::uint16_t input) const;

  private:
    void refresh();

    TalvaneHost& host_;
    Chip* chip_;
    QLineEdit* address_;
    StyledButton* save_;
    QGraphicsOpacityEffect* saveFade_;
    QWidget* empty_;
    QLabel* emptyText_;
    QVBoxLayout* rowsLayout_;
    KeyedWidgets<std::uint16_t> rows_;
};

// The section view under its name in the main window's list of sections.
using TallyTalvaneView = TallyView;

}  // namespace talvane
