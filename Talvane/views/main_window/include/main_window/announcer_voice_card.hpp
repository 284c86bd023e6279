#pragma once

// The announcer voice card: download the natural voice, follow the download, choose a voice, hear
// a sample on the director's headset, or remove the download. All state lives in the shared
// `AnnouncerVoice`; the card only starts its transitions.

#include <QWidget>
#include "kit/brand_card.hpp"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace talvane {

class AnnouncerVoice;
class DirectorStation;
class StyledButton;

class AnnouncerVoiceCard : public BrandCard {
    Q_OBJECT
  public:
    AnnouncerVoiceCard(DirectorStation& director, AnnouncerVoice& voice, QWidget* parent = nullptr);
    void refresh();

    // Which of the five displays shows: "unsupported", "notDownloaded", "downloading", "failed", "ready".
    QString shownState() const;
    StyledButton* downloadButton() const { return download_; }
    QPushButton* cancelButton() const { return cancel_; }
    StyledButton* retryButton() const { return retry_; }
    QProgressBar* progress() const { return progress_; }
    QComboBox* voicePicker() const { return picker_; }
    StyledButton* hearButton() const { return hear_; }
    QPushButton* removeButton() const { return remove_; }
    QString failedText() const;
    QString hintText() const;

  private:
    DirectorStation& director_;
    AnnouncerVoice& voice_;
    QLabel* unsupported_;
    StyledButton* download_;
    QWidget* downloading_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QLabel* failed_;
    StyledButton* retry_;
    QWidget* ready_;
    QComboBox* picker_;
    StyledButton* hear_;
    QPushButton* remove_;
    QLabel* hint_;
};

}  // namespace talvane
