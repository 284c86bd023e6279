#include "director/announcer_voice.hpp"

#include "platform/user_defaults.hpp"

namespace talvane {

std::shared_ptr<NaturalVoiceApi> makeEngineNaturalVoice(const QString&) { return nullptr; }

AnnouncerVoice::AnnouncerVoice(std::shared_ptr<NaturalVoiceApi> natural, UserDefaults& defaults,
                               Timings timings, QObject* parent)
    : QObject(parent), natural_(std::move(natural)), defaults_(defaults), timings_(timings) {}

AnnouncerVoice::~AnnouncerVoice() = default;

AnnouncerVoice& AnnouncerVoice::shared(UserDefaults& defaults) {
    static auto* voice = new AnnouncerVoice(nullptr, defaults);
    return *voice;
}
AnnouncerVoice* AnnouncerVoice::existingShared() { return nullptr; }
QString AnnouncerVoice::voicesFolder() { return {}; }
void AnnouncerVoice::setStatus(const intercom_engine::NaturalVoiceStatus& status) {
    status_ = status;
}
void AnnouncerVoice::setNaturalID(const std::optional<QString>& id) { naturalID_ = id; }
std::optional<AnnouncerVoice::Choice> AnnouncerVoice::naturalVoice() const { return {}; }
void AnnouncerVoice::preload() {}
void AnnouncerVoice::watchDownload() {}
bool AnnouncerVoice::isWatchingDownload() const { return false; }
void AnnouncerVoice::download() {}
void AnnouncerVoice::cancelDownload() {}
void AnnouncerVoice::removeDownload() {}
void AnnouncerVoice::pollDownload() {}

}  // namespace talvane
