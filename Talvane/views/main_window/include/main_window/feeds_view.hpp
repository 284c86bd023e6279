#pragma once

// The program feeds section: one editor card per feed (name, on switch, input and channels, live
// state, remove), then "Add feed" and "Refresh inputs". Every change applies at once: the feed's
// settings are replaced, the feed restarts when it knows its server, and all feeds are saved.

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "audio/audio_input.hpp"
#include "kit/brand_card.hpp"
#include "kit/keyed_widgets.hpp"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace talvane {

class Chip;
struct FeedConfig;
class FeedRunner;
class StyledButton;
class TalvaneHost;
namespace shared_view {
class Switch;
}

class FeedEditor : public BrandCard {
    Q_OBJECT
  public:
    FeedEditor(TalvaneHost& talvane, FeedRunner& runner, std::vector<AudioInput> inputs, QWidget* parent = nullptr);
    void setInputs(const std::vector<AudioInput>& inputs);
    void refresh();

    QLineEdit* nameField() const { return name_; }
    shared_view::Switch* onSwitch() const { return on_; }
    QComboBox* inputPicker() const { return input_; }
    QComboBox* leftPicker() const { return left_; }
    QComboBox* rightPicker() const { return right_; }
    QAbstractButton* removeButton() const { return remove_; }
    QString caption() const;

  private:
    void apply(const FeedConfig& next);

    TalvaneHost& talvane_;
    QPointer<FeedRunner> runner_;
    std::vector<AudioInput> inputs_;
    QLineEdit* name_;
    Chip* caption_;
    shared_view::Switch* on_;
    QComboBox* input_;
    QComboBox* left_;
    QComboBox* right_;
    QAbstractButton* remove_;
};

class FeedsView : public QWidget {
    Q_OBJECT
  public:
    explicit FeedsView(TalvaneHost& talvane, QWidget* parent = nullptr);
    void refreshInputs();
    void refreshEditors();

    const std::vector<AudioInput>& inputs() const { return inputs_; }
    std::size_t editorCount() const { return editors_.size(); }
    FeedEditor* editor(std::size_t index) const;
    StyledButton* addButton() const { return add_; }
    StyledButton* refreshButton() const { return refresh_; }
    bool showsNoInputs() const;

  private:
    TalvaneHost& talvane_;
    std::vector<AudioInput> inputs_;
    QVBoxLayout* editorsLayout_;
    KeyedWidgets<QString> editors_;
    StyledButton* add_;
    StyledButton* refresh_;
    QLabel* noInputs_;
};

}  // namespace talvane
