/*
 * Converts one channel of float samples between two fixed rates through a soxr stream that the
 * object owns from create() until its destructor. process() feeds and drains that stream in one
 * call, prime() runs silence through it, and flush() drains what it still holds.
 */
#include "audio/sample_rate_converter.hpp"

#include <soxr.h>

#include <vector>

namespace talvane {

std::unique_ptr<SampleRateConverter> SampleRateConverter::create(double inputRate,
                                                                 double outputRate) {
    // The negated comparisons turn away NaN too, which a plain `<= 0` would let through.
    if (!(inputRate > 0) || !(outputRate > 0)) return nullptr;
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t soxr = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr || soxr == nullptr) {
        if (soxr != nullptr) soxr_delete(soxr);
        return nullptr;
    }
    return std::unique_ptr<SampleRateConverter>(new SampleRateConverter(soxr));
}

SampleRateConverter::~SampleRateConverter() {
    soxr_delete(static_cast<soxr_t>(soxr_));
}

SampleRateConverter::Result SampleRateConverter::process(const float* input, std::size_t frames,
                                                         float* output, std::size_t capacity) {
    Result result;
    // soxr takes less than it was offered when the output fills up, so a caller goes by
    // `consumed`, not by `frames`.
    const soxr_error_t error = soxr_process(static_cast<soxr_t>(soxr_), input, frames,
                                            &result.consumed, output, capacity, &result.produced);
    result.status = error == nullptr ? 0 : -1;
    return result;
}

void SampleRateConverter::prime(std::size_t maxFrames, double ratio) {
    const std::vector<float> silence(maxFrames, 0.0f);
    // The ratio is output over input: 480 frames at a ratio of 2 need 960, plus 64 spare, 1024 in
    // all.
    std::vector<float> output(static_cast<std::size_t>(static_cast<double>(maxFrames) * ratio) +
                              64);
    for (int round = 0; round < 4; ++round) {
        process(silence.data(), silence.size(), output.data(), output.size());
    }
}

SampleRateConverter::Result SampleRateConverter::flush(float* output, std::size_t capacity) {
    Result result;
    // A null input tells soxr that the input has ended.
    const soxr_error_t error = soxr_process(static_cast<soxr_t>(soxr_), nullptr, 0, nullptr, output,
                                            capacity, &result.produced);
    result.status = error == nullptr ? 0 : -1;
    return result;
}

}  // namespace talvane
