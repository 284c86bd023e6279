#pragma once

// Speaks calls, pings and typed messages into the director's headset: each queued text is
// rendered to 48 kHz mono samples off the main thread and handed, with its alert tone, to the
// station's engine, which plays it in the announcement mix. Everything here runs on the main
// thread; a stop invalidates every rendering still in flight through the generation counter.

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "director/speech_synthesizer.hpp"
#include "engine_bindings/records.hpp"

namespace intercom_engine {
class Engine;
}

namespace talvane {

class AnnouncerVoice;

// Where finished announcements go: the station's engine, or a fake.
class AnnouncementOutput {
  public:
    virtual ~AnnouncementOutput() = default;
    virtual void announce(intercom_engine::AnnouncementTone tone,
                          const std::vector<float>& speech) = 0;
    virtual void stopAnnouncements() = 0;
};

struct AnnouncerTimings {
    // How long a system-voice rendering may take before what it has is announced.
    std::chrono::milliseconds speechDeadline{4000};
};

class Announcer : public QObject {
    Q_OBJECT
  public:
    struct Item {
        intercom_engine::AnnouncementTone tone = intercom_engine::AnnouncementTone::none;
        QString text;
        bool operator==(const Item&) const = default;
    };
    using Timings = AnnouncerTimings;
    // The system voice speaks a little faster than the synthesizer's default.
    static constexpr float speechRate = 1.05f;

    // Announces through `engine` (which must outlive the announcer) with espeak-ng as system voice.
    Announcer(intercom_engine::Engine& engine, AnnouncerVoice* voice, QObject* parent = nullptr);
    Announcer(AnnouncementOutput& output, AnnouncerVoice* voice,
              std::shared_ptr<SpeechSynthesizer> synthesizer, Timings timings = {},
              QObject* parent = nullptr);
    ~Announcer() override;

    // Appends to the queue and starts it if idle.
    void enqueue(intercom_engine::AnnouncementTone tone, const QString& text);
    // Starts the next item unless one is being rendered.
    void processNext();
    // Forgets the queue, invalidates the rendering in flight and silences what the engine holds.
    void stop();

    const std::deque<Item>& queue() const { return queue_; }
    bool busy() const { return busy_; }
    std::int64_t generation() const { return generation_; }

  private:
    void speakWithSystemVoice(const Item& item, std::int64_t generation);
    void deliver(intercom_engine::AnnouncementTone tone, const std::vector<float>& speech,
                 std::int64_t generation);

    std::unique_ptr<AnnouncementOutput> ownedOutput_;
    AnnouncementOutput& output_;
    AnnouncerVoice* voice_;
    std::shared_ptr<SpeechSynthesizer> synthesizer_;
    Timings timings_;
    std::deque<Item> queue_;
    bool busy_ = false;
    std::int64_t generation_ = 0;
    std::optional<std::optional<SpeechVoice>> systemVoice_;
};

}  // namespace talvane
