/*
 * Presents the natural announcer voice through its download states and lets the user fetch,
 * cancel, choose, hear or remove it. The constructor builds the widgets of all states once, and
 * refresh() then shows the group that matches the current status. Buttons change the voice or the
 * director rather than the card. Their signals lead back to refresh(), so the card keeps no copy
 * of the status and the widgets follow the model.
 */
#include "main_window/announcer_voice_card.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "director/announcer_voice.hpp"
#include "director/director_station.hpp"
#include "kit/brand_card.hpp"
#include "kit/palette.hpp"
#include "kit/styled_button.hpp"
#include "kit/typeface.hpp"
#include "main_window/main_texts.hpp"
#include "shared/view_parts.hpp"

namespace talvane {

using namespace main_view;
using namespace shared_view;
using Status = intercom_engine::NaturalVoiceStatus;

// The connections and the closing refresh() come last because refresh() touches nearly every
// widget made above, and until it runs the groups of all the states would show together.
AnnouncerVoiceCard::AnnouncerVoiceCard(DirectorStation& director, AnnouncerVoice& voice, QWidget* parent)
    : BrandCard(20, parent), director_(director), voice_(voice) {
    QVBoxLayout* content = BrandCard::content();
    content->setSpacing(14);
    content->addWidget(cardTitle(QStringLiteral("Announcer voice")));
    content->addWidget(cardExplanation(
        QStringLiteral("A natural voice (Kokoro) for pings, calls and messages on the director panel, much clearer than "
                       "the built-in one. It runs on this computer.")));

    unsupported_ = plainLabel(QStringLiteral("The natural voice can't run on this computer."),
                              Typeface::sans(13, QFont::Normal), Palette::inkSecondary);
    content->addWidget(unsupported_);

    download_ = new StyledButton(QString(), SecondaryButtonStyle(40));
    content->addWidget(download_, 0, Qt::AlignLeft);

    downloading_ = new QWidget;
    auto* downloadingRow = row(12);
    downloading_->setLayout(downloadingRow);
    progress_ = new QProgressBar;
    // The bar takes whole numbers, so refresh() scales the 0 to 1 fraction to thousandths: 0.375
    // is shown as 375.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(360);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    downloadingRow->addWidget(progress_, 1);
    downloadingRow->addWidget(cancel_);
    downloadingRow->addStretch(0);
    content->addWidget(downloading_);

    failed_ = wrappingLabel(QString(), Typeface::sans(13, QFont::Normal), Palette::red);
    content->addWidget(failed_);
    retry_ = new StyledButton(QStringLiteral("Try again"), SecondaryButtonStyle(40));
    content->addWidget(retry_, 0, Qt::AlignLeft);

    ready_ = new QWidget;
    auto* readyLayout = column(ready_, 14);
    picker_ = picker(QStringLiteral("Voice"), Typeface::sans(15, QFont::Normal));
    picker_->setMaximumWidth(360);
    readyLayout->addWidget(picker_);
    auto* sample = row(12);
    hear_ = new StyledButton(QStringLiteral("Hear it"), SecondaryButtonStyle(40));
    remove_ = new QPushButton(QStringLiteral("Remove download"));
    sample->addWidget(hear_);
    sample->addWidget(remove_);
    sample->addStretch(1);
    readyLayout->addLayout(sample);
    hint_ = wrappingLabel(QString(), Typeface::sans(13, QFont::Normal), Palette::inkSecondary);
    readyLayout->addWidget(hint_);
    content->addWidget(ready_);

    // A first download and a retry after a failure take the same path: start the download, then
    // have the voice watch it.
    auto startDownload = [this] {
        voice_.natural().download();
        voice_.watchDownload();
    };
    connect(download_, &QAbstractButton::clicked, this, startDownload);
    connect(retry_, &QAbstractButton::clicked, this, startDownload);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        voice_.natural().cancelDownload();
        voice_.watchDownload();
    });
    // QComboBox emits activated only for a user's choice, so the index that refresh() sets is not
    // written back as a new one.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        // The id is copied out before the call, since a changed choice leads back to refresh(),
        // which clears the items. "Built-in" carries a null QVariant and is stored as no id.
        const QVariant id = picker_->itemData(index);
        voice_.setNaturalID(id.isNull() ? std::nullopt : std::optional<QString>(id.toString()));
    });
    connect(hear_, &QAbstractButton::clicked, this, [this] { director_.testAnnouncement(); });
    connect(remove_, &QAbstractButton::clicked, this, [this] {
        // The choice goes first, so nothing asks for a voice whose model is being deleted.
        voice_.setNaturalID(std::nullopt);
        voice_.natural().remove();
        // The status is read after the removal, so the stored one is what remove() left behind.
        voice_.setStatus(voice_.natural().status());
    });
    connect(&voice_, &AnnouncerVoice::statusChanged, this, &AnnouncerVoiceCard::refresh);
    connect(&voice_, &AnnouncerVoice::naturalIDChanged, this, &AnnouncerVoiceCard::refresh);
    // The director's timer decides whether a sample can be heard, so its changes need a refresh as
    // much as those of the voice.
    connect(&director_, &DirectorStation::timerChanged, this, &AnnouncerVoiceCard::refresh);
    refresh();
}

// Safe to call at any time and repeatedly, as everything is derived anew from the voice and the
// director. The status is a variant, so one state holds at a time and the groups of the others are
// hidden.
void AnnouncerVoiceCard::refresh() {
    const Status& status = voice_.status();
    const auto& value = status.value;
    unsupported_->setVisible(std::holds_alternative<Status::unsupported>(value));
    download_->setVisible(std::holds_alternative<Status::notDownloaded>(value));
    download_->setText(downloadButtonText(voice_.downloadMegabytes()));
    downloading_->setVisible(std::holds_alternative<Status::downloading>(value));
    // Out-of-range fractions are clamped before scaling: 1.2 gives 1000 and -0.1 gives 0. In other
    // states the bar keeps its last value while hidden.
    if (const auto* d = std::get_if<Status::downloading>(&value))
        progress_->setValue(static_cast<int>(std::clamp(d->fraction, 0.0f, 1.0f) * 1000));
    const auto* failed = std::get_if<Status::failed>(&value);
    failed_->setVisible(failed != nullptr);
    retry_->setVisible(failed != nullptr);
    // Cleared outside the failed state, so failedText() doesn't return an old message.
    failed_->setText(failed ? downloadFailedText(QString::fromStdString(failed->message)) : QString());
    ready_->setVisible(std::holds_alternative<Status::ready>(value));

    // Clearing and refilling moves the current index several times; blocking keeps those passing
    // values from listeners of the picker.
    const QSignalBlocker block(picker_);
    picker_->clear();
    picker_->addItem(QStringLiteral("Built-in"), QVariant());
    for (const auto& option : voice_.options())
        picker_->addItem(voiceOptionText(option), QString::fromStdString(option.id));
    // Index 0 is "Built-in", added first for this reason. A stored id that is not among the
    // options makes findData return -1, which leaves the picker without a selection.
    picker_->setCurrentIndex(voice_.naturalID() ? picker_->findData(*voice_.naturalID()) : 0);

    // One flag drives both the button and the hint, so the two can't disagree about whether the
    // director is running.
    const bool running = director_.timer() != nullptr;
    hear_->setEnabled(running);
    dimWhenDisabled(hear_);
    hint_->setText(voiceHint(running));
}

// Reads the model's status, not the widgets' visibility, so the answer doesn't depend on the
// window being shown. "ready" is what remains once the other four are ruled out.
QString AnnouncerVoiceCard::shownState() const {
    const auto& value = voice_.status().value;
    if (std::holds_alternative<Status::unsupported>(value)) return QStringLiteral("unsupported");
    if (std::holds_alternative<Status::notDownloaded>(value)) return QStringLiteral("notDownloaded");
    if (std::holds_alternative<Status::downloading>(value)) return QStringLiteral("downloading");
    if (std::holds_alternative<Status::failed>(value)) return QStringLiteral("failed");
    return QStringLiteral("ready");
}

QString AnnouncerVoiceCard::failedText() const { return failed_->text(); }
QString AnnouncerVoiceCard::hintText() const { return hint_->text(); }

}  // namespace talvane
