#include "director/announcer.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <mutex>

#include "audio/sample_rate_converter.hpp"
#include "director/announcer_voice.hpp"
#include "engine_bindings/engine.hpp"

namespace talvane {

using intercom_engine::AnnouncementTone;

namespace {

constexpr double announcementRate = 48000;
// Room beyond the exact resampled length of one buffer.
constexpr std::size_t resampleHeadroom = 256;

class EngineAnnouncementOutput final : public AnnouncementOutput {
  public:
    explicit EngineAnnouncementOutput(intercom_engine::Engine& engine) : engine_(engine) {}
    void announce(AnnouncementTone tone, const std::vector<float>& speech) override {
        engine_.announce(tone, speech);
    }
    void stopAnnouncements() override { engine_.stopAnnouncements(); }

  private:
    intercom_engine::Engine& engine_;
};

// Runs `step` on the main thread, whichever thread asks.
template <class Step>
void onMainThread(Step step) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(step), Qt::QueuedConnection);
}

// Gathers one system-voice utterance as 48 kHz mono. Buffers arrive on the synthesizer's thread;
// the deadline's finish comes from the main thread; whichever finishes first hands the samples on.
class SpeechCollector final : public SpeechBufferSink {
  public:
    using Finished = std::function<void(std::vector<float>)>;
    explicit SpeechCollector(Finished finished) : finished_(std::move(finished)) {}

    void speechBuffer(const float* samples, std::size_t frames, double sampleRate) override {
        if (frames == 0) {
            // The end of the utterance: what the filter still holds belongs to it.
            if (converter_) {
                std::vector<float> tail(resampleHeadroom * 4);
                while (true) {
                    const auto result = converter_->flush(tail.data(), tail.size());
                    if (result.status != 0 || result.produced == 0) break;
                    collect(tail.data(), result.produced);
                }
            }
            finish();
            return;
        }
        if (samples == nullptr || !(sampleRate > 0)) return;
        // One converter for the whole utterance, so its filter state runs on across buffers.
        if (!converter_) converter_ = SampleRateConverter::create(sampleRate, announcementRate);
        if (!converter_) return;
        const auto capacity = static_cast<std::size_t>(static_cast<std::uint32_t>(
                                  static_cast<double>(frames) * announcementRate / sampleRate)) +
                              resampleHeadroom;
        std::vector<float> output(capacity);
        const auto result = converter_->process(samples, frames, output.data(), capacity);
        if (result.status != 0) return;
        collect(output.data(), result.produced);
    }

    bool isFinished() const override {
        std::lock_guard guard(lock_);
        return done_;
    }

    void finish() {
        std::vector<float> speech;
        {
            std::lock_guard guard(lock_);
            if (done_) return;
            done_ = true;
            speech = std::move(collected_);
        }
        finished_(std::move(speech));
    }

  private:
    void collect(const float* samples, std::size_t count) {
        std::lock_guard guard(lock_);
        if (done_) return;
        collected_.insert(collected_.end(), samples, samples + count);
    }

    Finished finished_;
    std::unique_ptr<SampleRateConverter> converter_;  // the synthesizer's thread only
    mutable std::mutex lock_;
    std::vector<float> collected_;
    bool done_ = false;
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

void Announcer::enqueue(AnnouncementTone tone, const QString& text) {
    queue_.push_back(Item{tone, text});
    processNext();
}

void Announcer::processNext() {
    if (busy_ || queue_.empty()) return;
    busy_ = true;
    const Item item = queue_.front();
    queue_.pop_front();
    const std::int64_t generation = generation_;

    const auto choice = voice_ != nullptr ? voice_->naturalVoice() : std::nullopt;
    if (!choice) {
        speakWithSystemVoice(item, generation);
        return;
    }
    // The natural voice blocks while it renders, so it runs on a work thread; its result comes
    // back to the main thread and counts only if no stop happened meanwhile.
    QPointer<Announcer> self(this);
    QThreadPool::globalInstance()->start(
        [self, natural = choice->natural, voiceId = choice->voiceId, item, generation] {
            auto speech = natural->speak(item.text.toStdString(), voiceId);
            onMainThread([self, item, generation, speech = std::move(speech)] {
                if (!self || self->generation_ != generation || !self->busy_) return;
                if (speech) {
                    self->deliver(item.tone, *speech, generation);
                } else {
                    self->speakWithSystemVoice(item, generation);
                }
            });
        },
        static_cast<int>(QThread::HighPriority));
}

void Announcer::speakWithSystemVoice(const Item& item, std::int64_t generation) {
    // Chosen on the first system-voice item and kept.
    if (!systemVoice_) systemVoice_ = chooseSystemVoice(*synthesizer_, currentLanguageCode());

    QPointer<Announcer> self(this);
    const AnnouncementTone tone = item.tone;
    auto collector =
        std::make_shared<SpeechCollector>([self, tone, generation](std::vector<float> speech) {
            onMainThread([self, tone, generation, speech = std::move(speech)] {
                if (self) self->deliver(tone, speech, generation);
            });
        });
    synthesizer_->write(SpeechUtterance{item.text.toStdString(), *systemVoice_, speechRate},
                        collector);
    // A synthesizer that never reports the end still lets the queue move on.
    QTimer::singleShot(timings_.speechDeadline, this, [collector] { collector->finish(); });
}

void Announcer::deliver(AnnouncementTone tone, const std::vector<float>& speech,
                        std::int64_t generation) {
    if (generation != generation_ || !busy_) return;
    output_.announce(tone, speech);
    busy_ = false;
    processNext();
}

void Announcer::stop() {
    queue_.clear();
    ++generation_;
    busy_ = false;
    synthesizer_->stopSpeaking();
    output_.stopAnnouncements();
}

}  // namespace talvane
