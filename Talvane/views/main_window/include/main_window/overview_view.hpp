#pragma once

// The overview section: whether the station is ready, the banners for a missing microphone
// permission and a failed media server, four figures (server, crew, feeds, delay), the program
// feeds with a shortcut to add one, the addresses phones can type in, and the crew table.

#include <QWidget>
#include <functional>
#include <optional>

#include "kit/brand_card.hpp"
#include "kit/keyed_widgets.hpp"
#include "main_window/main_texts.hpp"

class QLabel;
class QVBoxLayout;

namespace talvane {

class CrewTable;
class ElidedLabel;
class StatusDot;
class StyledButton;
class TalvaneHost;

class OverviewStatTile : public BrandCard {
    Q_OBJECT
  public:
    explicit OverviewStatTile(QWidget* parent = nullptr);
    void set(const main_view::OverviewStat& stat);
    const main_view::OverviewStat& stat() const { return stat_; }

  private:
    main_view::OverviewStat stat_;
    class Eyebrow* label_;
    ElidedLabel* value_;
    StatusDot* dot_;
    class ElidedLabel* note_;
};

class OverviewView : public QWidget {
    Q_OBJECT
  public:
    OverviewView(TalvaneHost& talvane, std::function<void(TalvaneSection)> go, QWidget* parent = nullptr);
    void refresh();

    QString headlineText() const;
    QString summaryText() const;
    bool showsMicBanner() const;
    bool showsServerBanner() const;
    bool showsOtherShowBanner() const;
    // What loading put in place of the saved show, as Parties & roles says it; nothing when the
    // saved show runs.
    std::optional<QString> loadBannerText() const;
    OverviewStatTile* tile(int index) const { return tiles_[index]; }
    StyledButton* addFeedButton() const { return addFeed_; }
    bool showsFeedsHint() const;
    bool showsNoInputs() const;
    QString phonesIntroText() const;
    std::size_t feedRowCount() const { return feedRows_.size(); }
    QStringList addressLines() const;
    CrewTable* crewTable() const { return crew_; }

  private:
    void refreshFeeds();

    TalvaneHost& talvane_;
    std::function<void(TalvaneSection)> go_;
    QLabel* headline_;
    QLabel* summary_;
    QLabel* noInputs_;
    QWidget* micBanner_;
    QWidget* serverBanner_;
    QLabel* serverBannerText_;
    QWidget* otherShowBanner_;
    QWidget* loadBanner_;
    QLabel* loadBannerText_;
    OverviewStatTile* tiles_[4];
    StyledButton* addFeed_;
    QLabel* feedsHint_;
    QVBoxLayout* feedsLayout_;
    KeyedWidgets<QString> feedRows_;
    QLabel* phonesIntro_;
    QVBoxLayout* addressesLayout_;
    QStringList addresses_;
    CrewTable* crew_;
};

}  // namespace talvane
