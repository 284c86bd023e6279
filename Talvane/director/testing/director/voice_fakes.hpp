#pragma once

// Fakes of the announcer's neighbours: a synthesizer the test drives, and the engine's
// announcement queue and natural voice.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "director/announcer.hpp"
#include "director/announcer_voice.hpp"
#include "director/speech_synthesizer.hpp"

namespace talvane::testing {

// The engine's announcement queue as the announcer sees it.
class FakeAnnouncementOutput final : public AnnouncementOutput {
  public:
    struct Announcement {
        intercom_engine::AnnouncementTone tone;
        std::vector<float> speech;
    };
    void announce(intercom_engine::AnnouncementTone tone,
                  const std::vector<float>& speech) override {
        announcements.push_back({tone, speech});
    }
    void stopAnnouncements() override { ++stops; }

    std::vector<Announcement> announcements;
    int stops = 0;
};

// A synthesizer whose utterances wait until the test renders or ends them.
class FakeSynthesizer final : public SpeechSynthesizer {
  public:
    struct Pending {
        SpeechUtterance utterance;
        std::shared_ptr<SpeechBufferSink> sink;
    };

    std::vector<SpeechVoice> installed;
    std::optional<SpeechVoice> byLanguage;
    std::vector<Pending> written;
    int stopped = 0;
    // When set, every utterance renders at once: `frames` samples at `rate`, then the end.
    std::optional<std::size_t> renderAtOnce;
    double rate = 24000;

    std::vector<SpeechVoice> voices() override { return installed; }
    std::optional<SpeechVoice> voiceForLanguage(const std::string&) override { return byLanguage; }
    void write(const SpeechUtterance& utterance, std::shared_ptr<SpeechBufferSink> sink) override {
        written.push_back({utterance, sink});
        if (renderAtOnce) {
            std::vector<float> samples(*renderAtOnce, 0.5f);
            sink->speechBuffer(samples.data(), samples.size(), rate);
            sink->speechBuffer(nullptr, 0, rate);
        }
    }
    void stopSpeaking() override { ++stopped; }
};

// The engine's natural voice; its calls may come from work threads.
class FakeNaturalVoice final : public NaturalVoiceApi {
  public:
    using Status = intercom_engine::NaturalVoiceStatus;

    std::mutex lock;
    std::vector<Status> statuses{Status{Status::unsupported{}}};  // the last one repeats
    std::vector<intercom_engine::NaturalVoiceOption> offered;
    std::optional<std::vector<float>> speech;
    std::uint32_t megabytes = 99;
    // What `status` reports once the voice is removed, when set.
    std::optional<Status> afterRemove;
    std::atomic<int> downloads{0};
    std::atomic<int> cancels{0};
    std::atomic<int> removals{0};
    std::atomic<int> preloads{0};
    std::atomic<int> speaks{0};

    void setStatuses(std::vector<Status> sequence) {
        std::lock_guard guard(lock);
        statuses = std::move(sequence);
    }
    Status status() override {
        std::lock_guard guard(lock);
        Status current = statuses.front();
        if (statuses.size() > 1) statuses.erase(statuses.begin());
        return current;
    }
    std::vector<intercom_engine::NaturalVoiceOption> voices() override { return offered; }
    std::uint32_t downloadMegabytes() override { return megabytes; }
    void download() override { ++downloads; }
    void cancelDownload() override { ++cancels; }
    void remove() override {
        ++removals;
        if (afterRemove) setStatuses({*afterRemove});
    }
    void preload() override { ++preloads; }
    std::optional<std::vector<float>> speak(const std::string&, const std::string&) override {
        ++speaks;
        std::lock_guard guard(lock);
        return speech;
    }
};

}  // namespace talvane::testing
