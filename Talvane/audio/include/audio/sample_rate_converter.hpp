#pragma once

// A streaming mono float resampler whose state runs on across blocks. Creating it allocates;
// processing a block does not.

#include <cstddef>
#include <memory>

namespace talvane {

class SampleRateConverter {
  public:
    // Nothing when the converter cannot be made for these rates.
    static std::unique_ptr<SampleRateConverter> create(double inputRate, double outputRate);
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    struct Result {
        int status = 0;  // 0 on success
        std::size_t consumed = 0;
        std::size_t produced = 0;
    };
    // Converts `frames` input samples into at most `capacity` output samples.
    Result process(const float* input, std::size_t frames, float* output, std::size_t capacity);
    // Runs silence through the filter in blocks of up to `maxFrames`, so its internal buffers
    // have grown to full size before a real-time thread uses it. Leaves only silence behind.
    void prime(std::size_t maxFrames, double ratio);
    // Drains what the filter still holds once no more input will come.
    Result flush(float* output, std::size_t capacity);

  private:
    explicit SampleRateConverter(void* soxr) : soxr_(soxr) {}
    void* soxr_;
};

}  // namespace talvane
