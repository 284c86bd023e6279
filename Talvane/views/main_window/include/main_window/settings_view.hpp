#pragma once

// The settings section: the station name (the one setting with a save button, since renaming
// restarts the media server), the organisation card, the director's name, the announcer voice,
// opening at login, updates, the network facts and the media server's log.

#include <QLocale>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QAbstractButton;

namespace talvane {

class AnnouncerVoiceCard;
class QuorvelCard;
class StyledButton;
class TalvaneHost;
namespace shared_view {
class Switch;
}

class SettingsView : public QWidget {
    Q_OBJECT
  public:
    explicit SettingsView(TalvaneHost& talvane, QLocale locale = QLocale(), QWidget* parent = nullptr);
    void refresh();

    QLineEdit* nameField() const { return name_; }
    StyledButton* saveButton() const { return save_; }
    QLineEdit* directorField() const { return director_; }
    shared_view::Switch* loginSwitch() const { return login_; }
    QString launchErrorText() const;
    QString settingsProblemText() const;
    StyledButton* checkNowButton() const { return checkNow_; }
    QString updatesDetailText() const;
    shared_view::Switch* automaticChecksSwitch() const { return automatic_; }
    QString addressesText() const;
    QAbstractButton* logToggle() const { return logToggle_; }
    bool showsLog() const;
    QString logText() const;
    QuorvelCard* quorvelCard() const { return quorvel_; }
    AnnouncerVoiceCard* voiceCard() const { return voice_; }

  private:
    void refreshName();
    void refreshLog();

    TalvaneHost& talvane_;
    QLabel* settingsProblem_;
    QLineEdit* name_;
    StyledButton* save_;
    QuorvelCard* quorvel_;
    QLineEdit* director_;
    AnnouncerVoiceCard* voice_;
    shared_view::Switch* login_;
    QLabel* launchError_;
    QLabel* updatesDetail_;
    StyledButton* checkNow_;
    shared_view::Switch* automatic_;
    QLabel* addresses_;
    QAbstractButton* logToggle_;
    QPlainTextEdit* log_;
};

}  // namespace talvane
