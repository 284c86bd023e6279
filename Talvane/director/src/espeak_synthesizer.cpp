// The system voice: espeak-ng rendering into memory on one worker thread of its own. espeak-ng
// keeps global state and is not safe to call from two threads, so every call into it happens on
// that worker.

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <QLocale>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "director/speech_synthesizer.hpp"

namespace talvane {

namespace {

// espeak-ng's own default speaking rate in words per minute.
constexpr float espeakDefaultRate = 175.0f;

// Crew text is spoken as plain text: control characters (which espeak-ng may read as
// commands or stumble over) become spaces.
std::string plainText(const std::string& text) {
    std::string plain = text;
    for (char& c : plain) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = ' ';
    }
    return plain;
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c == '_' ? '-' : std::tolower(c));
    });
    return text;
}

class EspeakSynthesizer final : public SpeechSynthesizer {
  public:
    EspeakSynthesizer() {
        worker_ = std::thread([this] { run(); });
        voices_ = ready_.get_future().get();
    }

    ~EspeakSynthesizer() override {
        {
            std::lock_guard guard(lock_);
            quitting_ = true;
            ++epoch_;
        }
        wake_.notify_all();
        worker_.join();
    }

    std::vector<SpeechVoice> voices() override { return voices_; }

    std::optional<SpeechVoice> voiceForLanguage(const std::string& language) override {
        const std::string wanted = lowercase(language);
        for (const auto& voice : voices_) {
            if (lowercase(voice.language) == wanted) return voice;
        }
        return std::nullopt;
    }

    void write(const SpeechUtterance& utterance, std::shared_ptr<SpeechBufferSink> sink) override {
        {
            std::lock_guard guard(lock_);
            jobs_.push_back(Job{utterance, std::move(sink), epoch_.load()});
        }
        wake_.notify_one();
    }

    void stopSpeaking() override {
        std::lock_guard guard(lock_);
        jobs_.clear();
        ++epoch_;
    }

  private:
    struct Job {
        SpeechUtterance utterance;
        std::shared_ptr<SpeechBufferSink> sink;
        std::uint64_t epoch = 0;
    };
    struct Rendering {
        EspeakSynthesizer* synthesizer;
        const Job* job;
        std::vector<float> samples;
    };

    static int onSamples(short* wav, int count, espeak_EVENT* events) {
        auto* rendering = events != nullptr ? static_cast<Rendering*>(events->user_data) : nullptr;
        if (rendering == nullptr) return 0;
        if (rendering->synthesizer->epoch_.load() != rendering->job->epoch ||
            rendering->job->sink->isFinished()) {
            return 1;  // abandon the utterance
        }
        if (wav != nullptr && count > 0) {
            rendering->samples.resize(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                rendering->samples[static_cast<std::size_t>(i)] =
                    static_cast<float>(wav[i]) / 32768.0f;
            }
            rendering->job->sink->speechBuffer(rendering->samples.data(), rendering->samples.size(),
                                               rendering->synthesizer->sampleRate_);
        }
        return 0;
    }

    std::vector<SpeechVoice> initialise() {
        // Not espeak_Initialize: with its data missing or broken it ends the whole process
        // (unless told not to, and then it reports success anyway). These calls say what failed.
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        const espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        espeak_ng_ClearErrorContext(&context);
        if (status != ENS_OK) return {};
        if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 100, nullptr) != ENS_OK) {
            espeak_Terminate();
            return {};
        }
        const int rate = espeak_ng_GetSampleRate();
        if (rate <= 0) {
            espeak_Terminate();
            return {};
        }
        sampleRate_ = rate;
        espeak_SetSynthCallback(&EspeakSynthesizer::onSamples);
        std::vector<SpeechVoice> voices;
        const espeak_VOICE** list = espeak_ListVoices(nullptr);
        for (; list != nullptr && *list != nullptr; ++list) {
            const espeak_VOICE* voice = *list;
            if (voice->languages == nullptr || voice->languages[0] == 0) continue;
            // A voice's languages are pairs of a priority byte and a name; its first is its own.
            const auto priority = static_cast<unsigned char>(voice->languages[0]);
            voices.push_back(SpeechVoice{voice->name != nullptr ? voice->name : "",
                                         std::string(voice->languages + 1),
                                         // espeak-ng ranks by priority, lower first.
                                         -static_cast<int>(priority)});
        }
        available_ = true;
        return voices;
    }

    void render(const Job& job) {
        espeak_VOICE properties{};
        std::string language;
        if (job.utterance.voice) {
            language = job.utterance.voice->language;
            properties.languages = language.c_str();
            espeak_SetVoiceByProperties(&properties);
        }
        espeak_SetParameter(espeakRATE, static_cast<int>(espeakDefaultRate * job.utterance.rate),
                            0);
        const std::string text = plainText(job.utterance.text);
        Rendering rendering{this, &job, {}};
        // No markup and no phoneme flags: the text is read as it stands.
        espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                     &rendering);
        if (epoch_.load() == job.epoch) job.sink->speechBuffer(nullptr, 0, sampleRate_);
    }

    void run() {
        ready_.set_value(initialise());
        while (true) {
            Job job;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [this] { return quitting_ || !jobs_.empty(); });
                if (quitting_) break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            if (available_) {
                render(job);
            } else {
                // Without espeak-ng's data the item still ends, with the tone alone.
                job.sink->speechBuffer(nullptr, 0, sampleRate_);
            }
        }
        if (available_) espeak_Terminate();
    }

    std::promise<std::vector<SpeechVoice>> ready_;
    std::vector<SpeechVoice> voices_;
    std::thread worker_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool quitting_ = false;
    std::atomic<std::uint64_t> epoch_{0};
    double sampleRate_ = 22050;
    bool available_ = false;
};

}  // namespace

std::shared_ptr<SpeechSynthesizer> espeakSynthesizer() {
    static const std::shared_ptr<SpeechSynthesizer> synthesizer =
        std::make_shared<EspeakSynthesizer>();
    return synthesizer;
}

std::optional<SpeechVoice> chooseSystemVoice(SpeechSynthesizer& synthesizer,
                                             const std::string& currentLanguage) {
    const auto all = synthesizer.voices();
    std::vector<SpeechVoice> english;
    for (const auto& voice : all) {
        if (lowercase(voice.language).rfind("en", 0) == 0) english.push_back(voice);
    }
    if (english.empty()) return synthesizer.voiceForLanguage("en-US");

    const std::string current = lowercase(currentLanguage);
    std::vector<SpeechVoice> candidates;
    for (const auto& voice : english) {
        if (lowercase(voice.language) == current) candidates.push_back(voice);
    }
    if (candidates.empty()) candidates = english;
    // max_element keeps the first of equals only with a strict comparison.
    const auto best = std::max_element(
        candidates.begin(), candidates.end(),
        [](const SpeechVoice& a, const SpeechVoice& b) { return a.quality < b.quality; });
    return *best;
}

std::string currentLanguageCode() {
    return QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-')).toStdString();
}

}  // namespace talvane
