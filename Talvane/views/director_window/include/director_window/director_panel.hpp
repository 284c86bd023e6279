#pragma once

// The director window's content: a header band (name, crew count, program meters, headset mix,
// voice activation, all talk), the party tiles with the cue bar, and a side area with join
// requests, calls, messages and crew. It has the host start the director station when it comes on
// screen and whenever the media server's state changes while it is shown (the host joins only a
// running server), and stop it when it goes away.

#include <QCheckBox>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>

#include "director_window/crew_row.hpp"
#include "engine_bindings/records.hpp"
#include "kit/elided_label.hpp"
#include "kit/keyed_widgets.hpp"

namespace talvane {

class CallsPanel;
class Chip;
class CueBar;
class DirectorMixButton;
class DirectorStation;
class DirectorTile;
class FaceKey;
class MessagesPanel;
class ScrollArea;
class SpaceTalk;
class TalvaneHost;
class TileGrid;

class DirectorPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr int wideWidth = 1600;
    // Below this height the side column cannot hold a call, the messages and three crew rows
    // each in its own room: with one side column the messages and the crew then scroll as one,
    // below the join requests and calls, which stay pinned in view.
    static constexpr int roomyHeight = 800;
    // A crew row with the line above it.
    static constexpr int crewRowHeight = 55;

    DirectorPanel(TalvaneHost& talvane, bool scrollable, bool forceWide, QWidget* parent = nullptr);
    ~DirectorPanel() override;

    bool isWide() const { return wide_; }
    bool showsTwoSideColumns() const { return wide_ || forceWide_; }
    // The side column's messages and crew scroll as one (a short window with one side column).
    bool sideScrollsAsOne() const { return scrollable_ && !showsTwoSideColumns() && short_; }
    QString subtitleText() const { return subtitle_->text(); }
    bool showsLiveChip() const;
    // The header's title and "Live" chip, for layout tests.
    QWidget* titleLabel() const { return title_; }
    QWidget* liveChip() const;
    bool showsError() const;
    QString errorText() const { return error_->text(); }
    QCheckBox* voiceSwitch() const { return voice_; }
    FaceKey* allTalkKey() const { return allTalk_; }
    TileGrid* tileGrid() const { return grid_; }
    CueBar* cueBar() const { return cueBar_; }
    bool showsSpaceHint() const;
    // Empty while there are parties.
    QString noPartiesText() const;
    CallsPanel* callsPanel() const { return calls_; }
    MessagesPanel* messagesPanel() const { return messages_; }
    DirectorMixButton* mixButton() const { return mix_; }
    QString tallyLineText() const { return tally_->text(); }
    bool showsNobodyOn() const;
    std::size_t crewRowCount() const { return crewRows_.size(); }
    std::size_t programMeterCount() const { return meters_.size(); }
    // The crew card, for layout tests.
    QWidget* crewCard() const { return crewCard_; }
    DirectorCrewRow* crewRow(std::uint32_t station) const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* buildHeader();
    QWidget* buildPartiesColumn();
    void buildSideArea();
    void refreshAll();
    void refreshHeader();
    void refreshTiles();
    void refreshCrew();
    void keepCrewInView();
    void showSignalsArea();
    void fitSignals();
    int roomForSignals(int crewRows) const;
    int crewInView(int rows) const;
    void refreshCalls();
    void revealCall();

    TalvaneHost& talvane_;
    DirectorStation& station_;
    const bool scrollable_;
    const bool forceWide_;
    bool wide_ = false;
    bool short_ = false;
    bool onScreen_ = false;
    CrewRowActions crewActions_;
    SpaceTalk* spaceTalk_;

    ElidedLabel* title_;
    ElidedLabel* subtitle_;
    Chip* live_;
    QWidget* errorRow_;
    ElidedLabel* error_;
    QHBoxLayout* metersLayout_;
    KeyedWidgets<std::string> meters_;
    DirectorMixButton* mix_;
    QCheckBox* voice_;
    FaceKey* allTalk_;
    TileGrid* grid_;
    CueBar* cueBar_;
    QWidget* spaceHint_;
    QLabel* noParties_;

    // How many of the newest messages a short window shows, where the side column scrolls as one.
    static constexpr std::size_t newestInShortWindow = 3;

    QWidget* header_ = nullptr;
    QWidget* side_ = nullptr;
    // Where the side column scrolls as one: the layout of what it scrolls.
    QHBoxLayout* sideColumns_ = nullptr;
    // The call that has just come in, kept in view until the next snapshot.
    QString revealedCall_;
    QHBoxLayout* sideHost_;
    ScrollArea* signalsArea_ = nullptr;
    QWidget* signalBlocks_ = nullptr;
    // Above the join requests and calls, while not every waiting call has room in view.
    Chip* callCount_ = nullptr;
    // The side column's first stack; the calls' area is its first part.
    QVBoxLayout* firstColumn_ = nullptr;
    QLayout* crewHeading_ = nullptr;
    QWidget* requests_ = nullptr;
    CallsPanel* calls_ = nullptr;
    MessagesPanel* messages_ = nullptr;
    QLabel* tally_ = nullptr;
    QWidget* crewCard_ = nullptr;
    QWidget* crewList_ = nullptr;
    ScrollArea* partiesScroll_ = nullptr;
    QWidget* nobodyOn_ = nullptr;
    QVBoxLayout* crewLayout_ = nullptr;
    KeyedWidgets<std::uint32_t> crewRows_;
};

// The tile grid: as many columns as fit at 230 points or more, sharing the width, 14 apart, the
// whole grid centred. Where the column has height to spare, fewer and wider columns fill it first
// (a tile grows to 520 points before another column comes), so long names keep their room. A tile
// is made only once its cell comes into view (a show with many parties makes no widgets for tiles
// scrolled out of sight); made tiles stay and are updated in place.
class TileGrid : public QWidget {
    Q_OBJECT
  public:
    explicit TileGrid(DirectorStation& station, QWidget* parent = nullptr);
    // The parties in order; tiles of vanished parties go, tiles of staying ones are updated.
    void setParties(std::vector<intercom_engine::PartyState> parties);
    // Every made tile reads the station again (keys, selection, talkers).
    void refreshTiles();
    // Makes the tiles whose cells are now in view; called on scrolling and resizing.
    void makeTilesInView();
    // Makes tiles in view whenever `area` scrolls or its viewport changes size.
    void followScrolling(ScrollArea* area);
    // What the followed area keeps below the grid (the cue bar and the padding): the rest of its
    // height is the grid's to fill before it scrolls.
    void setRoomBelow(int height);

    std::size_t partyCount() const { return parties_.size(); }
    std::size_t madeTileCount() const { return made_.size(); }
    DirectorTile* tile(const std::string& party) const;
    int columnsFor(int width) const;
    QRect cellRect(std::size_t index) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();
    void followAreaHeight();
    QRect visibleArea() const;
    DirectorStation& station_;
    QWidget* followed_ = nullptr;
    int roomBelow_ = 0;
    int heightInView_ = 0;
    std::vector<intercom_engine::PartyState> parties_;
    std::map<std::string, DirectorTile*> made_;
};

}  // namespace talvane
