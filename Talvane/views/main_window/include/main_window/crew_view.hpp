#pragma once

// The crew section: who is connected now, one table row per crew station (name, role, parties,
// delay, headset) with a person menu to move or remove them, and the pending join requests above
// the table. The table alone also sits at the foot of the overview, read-only.

#include <QWidget>
#include <functional>
#include <optional>

#include "kit/brand_card.hpp"
#include "kit/keyed_widgets.hpp"
#include "server/talvane_status.hpp"

class QLabel;
class QVBoxLayout;

namespace talvane {

class JoinRequestsPanel;
class PersonMenu;
class TalvaneHost;

class CrewTable : public BrandCard {
    Q_OBJECT
  public:
    using Move = std::function<void(const TalvaneStatus::Station&, const QString& role)>;
    using Remove = std::function<void(const TalvaneStatus::Station&)>;

    struct Column {
        QString title;
        std::optional<int> width;  // none: the rest of the row
    };
    static const std::vector<Column>& columns();
    // The five columns' widths in `cellsWidth` (the row less its padding, spacing and menu slot):
    // the fixed columns at their widths and PARTIES the rest while that leaves it 120; in a
    // narrower row the fixed columns give way in proportion, their texts shortened with "…".
    static std::vector<int> columnWidths(int cellsWidth);

    // Without `remove` the rows have no person menus; without `move` the menus offer no roles.
    CrewTable(Move move, Remove remove, QWidget* parent = nullptr);
    void setContent(const std::optional<TalvaneStatus>& status, const QStringList& roles);

    QString headingCount() const;
    bool showsNobody() const;
    std::size_t rowCount() const { return rows_.size(); }
    // The five cell texts of a row, for tests.
    QStringList rowTexts(std::uint32_t station) const;
    // The row's person menu; none for a local station or without `remove`.
    PersonMenu* personMenu(std::uint32_t station) const;

  private:
    Move move_;
    Remove remove_;
    std::optional<TalvaneStatus> status_;
    QStringList roles_;
    QLabel* count_;
    QWidget* nobody_;
    QVBoxLayout* rowsLayout_;
    KeyedWidgets<std::uint32_t> rows_;
};

class CrewView : public QWidget {
    Q_OBJECT
  public:
    explicit CrewView(TalvaneHost& talvane, QWidget* parent = nullptr);
    void refresh();
    JoinRequestsPanel* requests() const { return requests_; }
    CrewTable* table() const { return table_; }

  private:
    TalvaneHost& talvane_;
    JoinRequestsPanel* requests_;
    CrewTable* table_;
};

}  // namespace talvane
