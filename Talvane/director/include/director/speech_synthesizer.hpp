#pragma once

// Text to speech samples without playing them: the seam the announcer speaks through. The real
// one is espeak-ng on its own worker thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvane {

struct SpeechVoice {
    std::string identifier;
    std::string language;  // such as "en-gb"
    int quality = 0;       // higher is better
    bool operator==(const SpeechVoice&) const = default;
};

struct SpeechUtterance {
    std::string text;  // plain text, never markup or phoneme input
    std::optional<SpeechVoice> voice;
    float rate = 1.0f;  // relative to the synthesizer's default rate
    bool operator==(const SpeechUtterance&) const = default;
};

// Receives one utterance's buffers on the synthesizer's thread.
class SpeechBufferSink {
  public:
    virtual ~SpeechBufferSink() = default;
    // Mono samples at `sampleRate`; `frames` 0 marks the end of the utterance.
    virtual void speechBuffer(const float* samples, std::size_t frames, double sampleRate) = 0;
    // True once the sink takes no more buffers, so the synthesizer may give up the utterance.
    virtual bool isFinished() const { return false; }
};

class SpeechSynthesizer {
  public:
    virtual ~SpeechSynthesizer() = default;
    // Installed voices in the synthesizer's order.
    virtual std::vector<SpeechVoice> voices() = 0;
    // The voice for a language code, if the synthesizer has one.
    virtual std::optional<SpeechVoice> voiceForLanguage(const std::string& language) = 0;
    // Starts rendering; returns at once. The sink hears every buffer and then the end marker,
    // unless stopSpeaking cut the utterance short.
    virtual void write(const SpeechUtterance& utterance,
                       std::shared_ptr<SpeechBufferSink> sink) = 0;
    // Abandons what is being rendered and everything handed over but not yet begun.
    virtual void stopSpeaking() = 0;
};

// The process's espeak-ng synthesizer (espeak-ng keeps global state, so there is one).
std::shared_ptr<SpeechSynthesizer> espeakSynthesizer();

// English voices only; those of the current language when any, the best quality first in list
// order; else the synthesizer's "en-US" voice; else none (its default voice speaks).
std::optional<SpeechVoice> chooseSystemVoice(SpeechSynthesizer& synthesizer,
                                             const std::string& currentLanguage);

// The language code of the user's locale, such as "en-GB".
std::string currentLanguageCode();

}  // namespace talvane
