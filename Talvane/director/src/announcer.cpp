#include "director/announcer.hpp"

#include "director/announcer_voice.hpp"
#include "intercom_engine/engine.hpp"

namespace talvane {

namespace {

class EngineAnnouncementOutput final : public AnnouncementOutput {
  public:
    explicit EngineAnnouncementOutput(intercom_engine::Engine& engine) : engine_(engine) {}
    void announce(intercom_engine::AnnouncementTone tone,
                  const std::vector<float>& speech) override {
        engine_.announce(tone, speech);
    }
    void stopAnnouncements() override { engine_.stopAnnouncements(); }

  private:
    intercom_engine::Engine& engine_;
};

}  // namespace

Announcer::Announcer(intercom_engine::Engine& engine, AnnouncerVoice* voice, QObject* parent)
    : QObject(parent),
      ownedOutput_(std::make_unique<EngineAnnouncementOutput>(engine)),
      output_(*ownedOutput_),
      voice_(voice),
      synthesizer_(espeakSynthesizer()) {}

Announcer::Announcer(AnnouncementOutput& output, AnnouncerVoice* voice,
                     std::shared_ptr<SpeechSynthesizer> synthesizer, Timings timings,
                     QObject* parent)
    : QObject(parent),
      output_(output),
      voice_(voice),
      synthesizer_(std::move(synthesizer)),
      timings_(timings) {}

Announcer::~Announcer() = default;

void Announcer::enqueue(intercom_engine::AnnouncementTone tone, const QString& text) {
    queue_.push_back(Item{tone, text});
    processNext();
}

void Announcer::processNext() {}

void Announcer::stop() {
    queue_.clear();
    ++generation_;
    busy_ = false;
    synthesizer_->stopSpeaking();
    output_.stopAnnouncements();
}

void Announcer::speakWithSystemVoice(const Item&, std::int64_t) {}

void Announcer::deliver(intercom_engine::AnnouncementTone, const std::vector<float>&,
                        std::int64_t) {}

}  // namespace talvane
