#pragma once

// The natural-voice object for spoken announcements. This processor cannot
// run the speech model, so the object reports Unsupported, offers its voices
// for the settings screen and leaves every announcement to the system voice.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.hpp"

namespace engine::kokoro {

class NaturalVoice {
  public:
    // Creates nothing on disk.
    explicit NaturalVoice(std::string folder);

    NaturalVoiceStatus status() const;
    std::vector<NaturalVoiceOption> voices() const;
    std::uint32_t download_megabytes() const;
    std::optional<std::vector<float>> speak(std::string_view text, std::string_view voice) const;
    void download();
    void cancel_download();
    void preload();
    void remove();
    void unload();

    const std::string& voice_folder() const { return voice_folder_; }
    // Both model files exist in the voice folder.
    bool is_installed() const;

  private:
    std::string voice_folder_;
};

}  // namespace engine::kokoro
