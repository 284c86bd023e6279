#pragma once

// The window that opens from the tray icon: whether the media server runs and who is on, a
// waiting update, the join requests, the director's calls, three counters, the program feeds and
// the crew, with the few actions needed during a show. A plain widget: the application puts it in
// a frameless popup at the tray icon, or, where the desktop has no tray, in a small window.

#include <QLocale>
#include <QWidget>
#include <functional>
#include <optional>

#include "kit/keyed_widgets.hpp"
#include "menu_window/menu_texts.hpp"
#include "shared/shared_texts.hpp"

class QLabel;
class QHBoxLayout;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace talvane {

class CallsPanel;
class Chip;
class ElidedLabel;
class JoinRequestsPanel;
class ScrollArea;
class StatusDot;
class StyledButton;
class TalvaneHost;

// One counter: a large value with an optional unit, and a label under it.
class StatTile : public QWidget {
    Q_OBJECT
  public:
    explicit StatTile(QWidget* parent = nullptr);
    void set(const menu_view::StatTileTexts& texts);
    const menu_view::StatTileTexts& texts() const { return texts_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    menu_view::StatTileTexts texts_;
    QLabel* value_;
    QLabel* unit_;
    QLabel* label_;
};

// A waiting update: "Update <version> is ready" with "Review".
class UpdateWaiting : public QWidget {
    Q_OBJECT
  public:
    UpdateWaiting(std::function<void()> review, QWidget* parent = nullptr);
    void setVersion(const QString& version);
    QString text() const;
    StyledButton* reviewButton() const { return review_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ElidedLabel* title_;
    StyledButton* review_;
};

class MenuView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 380;
    static constexpr int kMaxHeight = 600;

    explicit MenuView(TalvaneHost& talvane, QLocale locale = QLocale(), QWidget* parent = nullptr);
    void refresh();

    // The window's actions.
    void openMainWindow(TalvaneSection section);
    void openDirectorPanel();
    void checkForUpdates();

    QString statusLine() const;
    QColor statusDotColour() const;
    bool showsLiveChip() const;
    bool showsUpdate() const;
    // What loading put in place of the saved show, as Parties & roles says it; nothing when the
    // saved show runs.
    std::optional<QString> loadBannerText() const;
    UpdateWaiting* updateCard() const { return update_; }
    JoinRequestsPanel* requests() const { return requests_; }
    bool showsCalls() const;
    CallsPanel* calls() const { return calls_; }
    StatTile* tile(int index) const { return tiles_[index]; }
    bool showsFeedsCard() const;
    std::size_t feedRowCount() const { return feedRows_.size(); }
    QString crewLine() const;
    int avatarCount() const;
    QMenu* gearMenu() const { return gear_; }
    StyledButton* directorButton() const { return director_; }
    StyledButton* openButton() const { return open_; }
    // The blocks between the header and the buttons, which scroll when they need more room.
    ScrollArea* blocksArea() const { return middleScroll_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refreshFeeds();
    void refreshCalls();
    void showCallCount();
    void refreshUpdates();
    void refreshLoadMessage();
    // Shown as a window (a popup or a window of its own), the view's size follows its content,
    // once the change has settled.
    void followContent();

    TalvaneHost& talvane_;
    QLocale locale_;
    QWidget* middle_;
    ScrollArea* middleScroll_;
    StatusDot* dot_;
    ElidedLabel* status_;
    Chip* live_;
    QMenu* gear_;
    QAction* checkAction_;
    QWidget* loadBanner_;
    QLabel* loadBannerText_;
    UpdateWaiting* update_;
    JoinRequestsPanel* requests_;
    CallsPanel* calls_;
    Chip* callCount_;
    StatTile* tiles_[3];
    QWidget* feedsCard_;
    QVBoxLayout* feedsLayout_;
    KeyedWidgets<QString> feedRows_;
    QWidget* avatars_;
    QStringList avatarKey_;
    QLabel* crewLine_;
    StyledButton* director_;
    StyledButton* open_;
    bool followQueued_ = false;
};

}  // namespace talvane
