#include "director/speech_synthesizer.hpp"

namespace talvane {
namespace {
class Silent final : public SpeechSynthesizer {
  public:
    std::vector<SpeechVoice> voices() override { return {}; }
    std::optional<SpeechVoice> voiceForLanguage(const std::string&) override { return {}; }
    void write(const SpeechUtterance&, std::shared_ptr<SpeechBufferSink> sink) override {
        sink->speechBuffer(nullptr, 0, 22050);
    }
    void stopSpeaking() override {}
};
}  // namespace
std::shared_ptr<SpeechSynthesizer> espeakSynthesizer() { return std::make_shared<Silent>(); }
std::optional<SpeechVoice> chooseSystemVoice(SpeechSynthesizer&, const std::string&) {
    return {};
}
std::string currentLanguageCode() { return "en-US"; }
}  // namespace talvane
