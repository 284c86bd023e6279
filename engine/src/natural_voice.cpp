/*
 * Offers a fixed list of voices but no speech: the status is always unsupported, speaking yields
 * nothing, and downloading, loading and removing do nothing. The one thing looked up at run time
 * is whether the model files lie in the voice folder.
 */
#include "engine/natural_voice.hpp"

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace engine::kokoro {
namespace {

struct Voice {
    std::string_view id;
    std::string_view name;
    std::string_view accent;
};

// Names say what a voice is like, never a person's name, so that no voice is
// taken for someone on the crew.
constexpr std::array<Voice, 6> kVoices = {{
    {"af_heart", "Warm woman", "US"},
    {"af_bella", "Bright woman", "US"},
    {"am_michael", "Calm man", "US"},
    {"am_fenrir", "Deep man", "US"},
    {"bf_emma", "Woman", "UK"},
    {"bm_george", "Man", "UK"},
}};

}  // namespace

// A folder "data" becomes "data/kokoro-v1.0", so the files sit in a subfolder of their own.
NaturalVoice::NaturalVoice(std::string folder)
    : voice_folder_((std::filesystem::path(std::move(folder)) / "kokoro-v1.0").string()) {}

NaturalVoiceStatus NaturalVoice::status() const {
    return NaturalVoiceStatus::Unsupported{};
}

std::vector<NaturalVoiceOption> NaturalVoice::voices() const {
    std::vector<NaturalVoiceOption> out;
    for (const auto& v : kVoices) {
        // The table holds views; the caller gets strings of its own.
        out.push_back({std::string(v.id), std::string(v.name), std::string(v.accent)});
    }
    return out;
}

std::uint32_t NaturalVoice::download_megabytes() const {
    return 99;
}

std::optional<std::vector<float>> NaturalVoice::speak(std::string_view, std::string_view) const {
    return std::nullopt;
}

void NaturalVoice::download() {}
void NaturalVoice::cancel_download() {}
void NaturalVoice::preload() {}
void NaturalVoice::remove() {}
void NaturalVoice::unload() {}

// Both files must exist, but their contents are not checked. With the error code a failed lookup
// does not throw and counts as not installed.
bool NaturalVoice::is_installed() const {
    std::error_code ec;
    const std::filesystem::path dir(voice_folder_);
    return std::filesystem::exists(dir / "model.onnx", ec) &&
           std::filesystem::exists(dir / "cmudict.dict", ec);
}

}  // namespace engine::kokoro
