/*
 * Keeps the choice of natural voice and the status of its downloadable model, and hands a voice to
 * the announcer only while both are in place. The choice lives in naturalID_ and is mirrored in
 * the user defaults, so it survives a restart. The status is polled from the engine: starting or
 * cancelling a download sets a timer going that runs until the engine no longer reports
 * downloading. Blocking work goes to the thread pool with its own reference to the voice object.
 */
#include "director/announcer_voice.hpp"

#include <QDir>
#include <QThreadPool>

#include "engine_bindings/natural_voice.hpp"
#include "platform/app_folders.hpp"
#include "platform/user_defaults.hpp"

namespace talvane {

using intercom_engine::NaturalVoiceStatus;

namespace {

// Owns the engine's voice object by value and forwards to it, so AnnouncerVoice depends on the
// NaturalVoiceApi interface alone and can be built over another implementation.
class EngineNaturalVoice final : public NaturalVoiceApi {
  public:
    explicit EngineNaturalVoice(const QString& folder) : voice_(folder.toStdString()) {}
    NaturalVoiceStatus status() override { return voice_.status(); }
    std::vector<intercom_engine::NaturalVoiceOption> voices() override { return voice_.voices(); }
    std::uint32_t downloadMegabytes() override { return voice_.downloadMegabytes(); }
    void download() override { voice_.download(); }
    void cancelDownload() override { voice_.cancelDownload(); }
    void remove() override { voice_.remove(); }
    void preload() override { voice_.preload(); }
    std::optional<std::vector<float>> speak(const std::string& text,
                                            const std::string& voice) override {
        return voice_.speak(text, voice);
    }

  private:
    intercom_engine::NaturalVoice voice_;
};

template <class Case>
bool holds(const NaturalVoiceStatus& status) {
    return std::holds_alternative<Case>(status.value);
}

AnnouncerVoice* sharedInstance = nullptr;

}  // namespace

std::shared_ptr<NaturalVoiceApi> makeEngineNaturalVoice(const QString& folder) {
    return std::make_shared<EngineNaturalVoice>(folder);
}

AnnouncerVoice::AnnouncerVoice(std::shared_ptr<NaturalVoiceApi> natural, UserDefaults& defaults,
                               Timings timings, QObject* parent)
    : QObject(parent), natural_(std::move(natural)), defaults_(defaults), timings_(timings) {
    // The list is read here, and the default picks in pollDownload come from this same copy.
    options_ = natural_->voices();
    downloadMegabytes_ = natural_->downloadMegabytes();
    status_ = natural_->status();
    // Restored before the status is judged, because the branches below ask whether a voice was
    // chosen.
    setNaturalID(defaults_.stringValue(naturalVoiceKey));

    if (holds<NaturalVoiceStatus::notDownloaded>(status_) && naturalID_) {
        // A voice was chosen before and its model is gone: fetch it again.
        natural_->download();
        // The choice stays set during the download, so pollDownload finds it at the end and only
        // has to preload.
        watchDownload();
    } else if (holds<NaturalVoiceStatus::ready>(status_)) {
        // Ready with no stored choice stays that way: naturalVoice gives none and announcements
        // use the system voice.
        if (naturalID_) {
            const bool offered = std::any_of(options_.begin(), options_.end(), [&](auto& option) {
                return QString::fromStdString(option.id) == *naturalID_;
            });
            if (!offered) {
                // A stored voice the model does not offer gives way to the first one listed, or to
                // no choice when the list is empty.
                setNaturalID(options_.empty()
                                 ? std::nullopt
                                 : std::optional<QString>(QString::fromStdString(options_[0].id)));
            }
        }
    } else {
        setNaturalID(std::nullopt);
    }
    preload();
}

AnnouncerVoice::~AnnouncerVoice() {
    // An instance built directly, not through shared, leaves the shared pointer alone.
    if (sharedInstance == this) sharedInstance = nullptr;
}

// The defaults count on the call that creates the instance; later calls ignore them. The check
// takes no lock, so calls must not race.
AnnouncerVoice& AnnouncerVoice::shared(UserDefaults& defaults) {
    if (sharedInstance == nullptr) {
        // Lives to the end of the process, as the engine's one natural-voice object must.
        sharedInstance = new AnnouncerVoice(makeEngineNaturalVoice(voicesFolder()), defaults);
    }
    return *sharedInstance;
}

// Null until shared has created the instance; this never creates one.
AnnouncerVoice* AnnouncerVoice::existingShared() {
    return sharedInstance;
}

QString AnnouncerVoice::voicesFolder() {
    // The model is large and fetched again on demand, so it sits beside the application's own
    // files rather than in a cache the system may empty. Failures show as the voice's status.
    const QString folder = QDir(applicationSupportFolder()).filePath(QStringLiteral("Voices"));
    QDir().mkpath(folder);
    return folder;
}

// Each poll passes through here, so an unchanged status must not signal.
void AnnouncerVoice::setStatus(const NaturalVoiceStatus& status) {
    if (status_ == status) return;
    status_ = status;
    emit statusChanged();
}

// The setting is written before the signal goes out, so a slot that reads the defaults sees the
// new choice. The preload does nothing unless the model is ready and a voice is set.
void AnnouncerVoice::setNaturalID(const std::optional<QString>& id) {
    const bool changed = naturalID_ != id;
    naturalID_ = id;
    if (id) {
        defaults_.setValue(naturalVoiceKey, *id);
    } else {
        defaults_.remove(naturalVoiceKey);
    }
    if (changed) emit naturalIDChanged();
    preload();
}

// Judges by the last status read, without asking the engine again. The Choice shares ownership of
// the voice object, so a render on a work thread can outlast this object.
std::optional<AnnouncerVoice::Choice> AnnouncerVoice::naturalVoice() const {
    if (!holds<NaturalVoiceStatus::ready>(status_) || !naturalID_) return std::nullopt;
    return Choice{natural_, naturalID_->toStdString()};
}

void AnnouncerVoice::preload() {
    if (!naturalVoice()) return;
    // The job captures this pointer and not the AnnouncerVoice, which may be gone when it runs.
    std::shared_ptr<NaturalVoiceApi> natural = natural_;
    QThreadPool::globalInstance()->start([natural] { natural->preload(); },
                                         static_cast<int>(QThread::LowPriority));
}

void AnnouncerVoice::watchDownload() {
    // Read at once, so listeners need not wait a full poll interval for the first change.
    setStatus(natural_->status());
    if (timer_) timer_->deleteLater();
    // A child of this object, so the timer dies with it.
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &AnnouncerVoice::pollDownload);
    timer_->start(timings_.downloadPoll);
}

bool AnnouncerVoice::isWatchingDownload() const {
    return timer_ && timer_->isActive();
}

void AnnouncerVoice::pollDownload() {
    setStatus(natural_->status());
    if (holds<NaturalVoiceStatus::downloading>(status_)) return;
    if (timer_) {
        timer_->stop();
        // This runs inside the timer's own timeout signal, so deleting it directly would destroy
        // the sender while it is still emitting.
        timer_->deleteLater();
        timer_ = nullptr;
    }
    // A download that ended any other way leaves the choice as it was.
    if (!holds<NaturalVoiceStatus::ready>(status_)) return;
    if (naturalID_) {
        preload();
    } else {
        // Nothing chosen yet: the first voice listed becomes the choice, and setNaturalID preloads
        // it.
        setNaturalID(options_.empty()
                         ? std::nullopt
                         : std::optional<QString>(QString::fromStdString(options_[0].id)));
    }
}

void AnnouncerVoice::download() {
    natural_->download();
    watchDownload();
}

// The watch goes on after a cancel, since the engine may still report downloading for a while.
void AnnouncerVoice::cancelDownload() {
    natural_->cancelDownload();
    watchDownload();
}

void AnnouncerVoice::removeDownload() {
    // Cleared first, so naturalVoice offers nothing while the model is removed, and the next start
    // does not take a leftover choice as a reason to download again.
    setNaturalID(std::nullopt);
    natural_->remove();
    setStatus(natural_->status());
}

}  // namespace talvane
