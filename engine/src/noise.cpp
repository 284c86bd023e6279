#include "engine/noise.hpp"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace engine::noise {
namespace {

constexpr int kFrame = 480;

class SpeexSuppressor final : public Suppressor {
  public:
    SpeexSuppressor() : state_(speex_preprocess_state_init(kFrame, 48000)) {
        // The speech probability is estimated on every run whether or not the library's
        // voice detector is switched on; switching it on only prints a notice to stderr
        // ("The VAD has been replaced by a hack..."), in the user's terminal.
        if (state_ == nullptr) throw std::runtime_error("noise suppressor");
    }
    ~SpeexSuppressor() override { speex_preprocess_state_destroy(state_); }
    SpeexSuppressor(const SpeexSuppressor&) = delete;
    SpeexSuppressor& operator=(const SpeexSuppressor&) = delete;

    float process(std::span<float> frame, bool suppress) override {
        spx_int32_t denoise = suppress ? 1 : 0;
        if (denoise != denoise_) {
            speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
            denoise_ = denoise;
        }
        const std::size_t n = std::min<std::size_t>(frame.size(), kFrame);
        for (std::size_t i = 0; i < kFrame; ++i) {
            const float v = i < n && frame[i] == frame[i] ? frame[i] : 0.0f;
            pcm_[i] = static_cast<spx_int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        }
        speex_preprocess_run(state_, pcm_.data());
        if (suppress) {
            for (std::size_t i = 0; i < n; ++i) frame[i] = static_cast<float>(pcm_[i]) / 32768.0f;
        }
        spx_int32_t percent = 0;
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_GET_PROB, &percent);
        return std::clamp(static_cast<float>(percent) / 100.0f, 0.0f, 1.0f);
    }

  private:
    SpeexPreprocessState* state_;
    spx_int32_t denoise_ = -1;
    std::array<spx_int16_t, kFrame> pcm_{};
};

}  // namespace

std::unique_ptr<Suppressor> make_speex() {
    return std::make_unique<SpeexSuppressor>();
}

}  // namespace engine::noise
