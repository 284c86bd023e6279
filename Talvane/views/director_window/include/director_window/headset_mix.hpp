#pragma once

// The director's own headset mix: the "Mix" button in the window's header and the popover it
// opens, with the overall level, each party's level, the announcement level, program ducking and
// which ear each party goes to. Every setting belongs to the director station.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QPointer>
#include <QPainterPath>
#include <QSlider>
#include <QVBoxLayout>
#include <functional>
#include <map>
#include <optional>

#include "engine_bindings/records.hpp"
#include "kit/keyed_widgets.hpp"
#include "kit/palette.hpp"

class QCheckBox;

namespace talvane {

class DirectorStation;
class DirectorMixPopover;

// One labelled level slider, 0…1.5, with its value as a whole percentage.
class MixFaderRow : public QWidget {
    Q_OBJECT
  public:
    MixFaderRow(QString name, Shade colour, std::function<void(float)> onUserChange,
                QWidget* parent = nullptr);
    // Shows `level` without reporting it as a change.
    void showLevel(float level);
    void setName(const QString& name, const Shade& colour);
    QSlider* slider() const { return slider_; }
    QString valueText() const { return value_->text(); }

  private:
    void showColour();
    Shade colour_;
    QSlider* slider_;
    QLabel* name_;
    QLabel* value_;
    QWidget* dot_;
    std::function<void(float)> onUserChange_;
};

// A party's fader: follows the engine's level and hands every change of it to the station.
class MixPartyFader : public MixFaderRow {
    Q_OBJECT
  public:
    MixPartyFader(DirectorStation& station, const intercom_engine::PartyState& party,
                  QWidget* parent = nullptr);
    void follow(const intercom_engine::PartyState& party);
    float level() const { return level_; }

  private:
    void changeLevel(float level);
    DirectorStation& station_;
    std::string partyId_;
    float level_ = 1.0f;
    std::optional<float> reported_;
};

class MixEars : public QWidget {
    Q_OBJECT
  public:
    explicit MixEars(DirectorStation& station, QWidget* parent = nullptr);
    void refresh();
    bool showsMonoWarning() const { return !mono_->isHidden(); }
    bool showsEmptyText() const { return !empty_->isHidden(); }
    // The segment buttons ("Left", "Both", "Right") of a party's row.
    QList<QAbstractButton*> segments(const std::string& party) const;

  private:
    DirectorStation& station_;
    QLabel* empty_;
    QLabel* mono_;
    QVBoxLayout* rowsLayout_;
    KeyedWidgets<std::string> rows_;
};

class ScrollArea;

// The popover's content scrolls inside it when the screen leaves it less height than it needs.
class DirectorMixPopover : public QWidget {
    Q_OBJECT
  public:
    explicit DirectorMixPopover(DirectorStation& station, QWidget* parent = nullptr);
    void refresh();

    MixFaderRow* everything() const { return everything_; }
    MixFaderRow* announcements() const { return announcements_; }
    MixPartyFader* partyFader(const std::string& party) const;
    QCheckBox* duckSwitch() const { return duck_; }
    bool showsDuckSwitch() const { return !duckBlock_->isHidden(); }
    MixEars* ears() const { return ears_; }
    // Shown as a popover: an arrow above the content points up at `x` (in the popover's
    // coordinates), the middle of the button that opened it; `below` false puts it under the
    // content, pointing down, for a popover opened above its button.
    void pointArrowAt(int x, bool below = true);
    static constexpr int arrowHeight = 8;
    ScrollArea* scrollArea() const { return scroll_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QPainterPath outline() const;
    DirectorStation& station_;
    MixFaderRow* everything_;
    MixFaderRow* announcements_;
    QVBoxLayout* partiesLayout_;
    KeyedWidgets<std::string> parties_;
    QWidget* duckBlock_;
    QCheckBox* duck_;
    MixEars* ears_;
    ScrollArea* scroll_;
    std::optional<int> arrowX_;
    bool arrowOnTop_ = true;
};

class DirectorMixButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit DirectorMixButton(DirectorStation& station, QWidget* parent = nullptr);
    bool isOpen() const { return popover_ != nullptr; }
    DirectorMixPopover* popover() const { return popover_; }
    void refresh();
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void toggle();
    DirectorStation& station_;
    // Cleared by Qt when the popover goes, also while this button is itself being destroyed.
    QPointer<DirectorMixPopover> popover_;
};

}  // namespace talvane
