/*
 * Captures one or two channels of an input device and feeds them to an engine as mono at 48 kHz.
 * Starting tears down the previous stream, configures a new one step by step, and stores it in the
 * object once it is initialized; a step that fails returns an error naming it. From then on the
 * stream calls back with blocks, which are mixed to mono, converted if the device runs at another
 * rate, and passed to the engine's entry. The callback shares the stream, converter and buffers
 * with the methods that start and stop it.
 */
#include "audio/feed_capture.hpp"

#include <algorithm>
#include <cmath>

#include "audio/pulse_capture_backend.hpp"
#include "audio/sample_rate_converter.hpp"
#include "engine_bindings/engine.hpp"

namespace talvane {

namespace {

constexpr double engineRate = 48000;

}  // namespace

FeedCapture::CaptureError FeedCapture::CaptureError::unknownRate(const QString& deviceName) {
    CaptureError error;
    error.kind = Kind::unknownRate;
    error.deviceName = deviceName;
    return error;
}

FeedCapture::CaptureError FeedCapture::CaptureError::failed(const QString& step,
                                                            std::int32_t status) {
    CaptureError error;
    error.kind = Kind::failed;
    error.step = step;
    error.status = status;
    return error;
}

QString FeedCapture::CaptureError::description() const {
    if (kind == Kind::unknownRate) {
        return QStringLiteral("Couldn't read %1's sample rate.").arg(deviceName);
    }
    // One substitution pass: a step that names a device holding "%1" stays as it is.
    return QStringLiteral("Couldn't %1 (%2)").arg(step, QString::number(status));
}

FeedCapture::FeedCapture() : FeedCapture(makePulseCaptureBackend()) {}

FeedCapture::FeedCapture(std::unique_ptr<CaptureBackend> backend, EngineAudioEntry entry,
                         const AudioClock& clock)
    : engine_(std::make_unique<intercom_engine::Engine>()),
      backend_(std::move(backend)),
      entry_(entry),
      clock_(&clock),
      mono_(std::make_unique<float[]>(blockCapacity)),
      resampled_(std::make_unique<float[]>(resampledCapacity)),
      discard_(std::make_unique<float[]>(resampledCapacity)) {}

FeedCapture::~FeedCapture() {
    stop();
}

// Does nothing without a stream, so both the destructor and a first start may call it. The stream
// goes before the converter, because the callback reads the converter.
void FeedCapture::stop() {
    if (!stream_) return;
    stream_->stop();
    stream_->uninitialize();
    stream_.reset();
    converter_.reset();
}

std::optional<FeedCapture::CaptureError> FeedCapture::start(const AudioInput& device, int left,
                                                            std::optional<int> right) {
    // The old stream ends before anything is checked, so a failed start leaves no capture running.
    stop();

    const double rate = backend_->nominalSampleRate(device);
    // Written as a negation so that a NaN rate is refused along with zero and negative ones; the
    // rate is a divisor later.
    if (!(rate > 0)) return CaptureError::unknownRate(device.name);
    inputRate_ = rate;

    if (!backend_->findStream()) {
        return CaptureError::failed(QStringLiteral("find the audio input unit"), -1);
    }
    auto created = backend_->createStream();
    if (created.status != 0) {
        return CaptureError::failed(QStringLiteral("create the audio input"), created.status);
    }
    // A zero status without a stream is still a failure; -1 stands in where a step has no status
    // of its own.
    if (!created.stream) return CaptureError::failed(QStringLiteral("create the audio input"), -1);
    // From here a failure lets `stream` (and any converter made below) go with the error.
    std::unique_ptr<CaptureStream> stream = std::move(created.stream);
    auto fail = [](const QString& step, std::int32_t status) {
        return std::optional<CaptureError>(CaptureError::failed(step, status));
    };

    if (auto status = stream->enableInput()) return fail(QStringLiteral("enable input"), status);
    if (auto status = stream->disableOutput())
        return fail(QStringLiteral("disable output"), status);
    if (auto status = stream->setDevice(device)) {
        return fail(QStringLiteral("open ") + device.name, status);
    }
    stereo_ = right.has_value();
    // The stream always has two channels. With left 3 and no right the map is (3, 3), and stereo_
    // being false makes the callback read the left one alone.
    if (auto status = stream->setChannelMap(left, right.value_or(left))) {
        return fail(QStringLiteral("pick channels"), status);
    }
    if (auto status = stream->setFormat(AudioStreamFormat{rate, 2})) {
        return fail(QStringLiteral("set the audio format"), status);
    }
    (void)stream->setMaximumFramesPerSlice(blockCapacity);
    if (auto status = stream->setInputCallback(this)) {
        return fail(QStringLiteral("set the input callback"), status);
    }
    std::unique_ptr<SampleRateConverter> converter;
    if (rate != engineRate) {
        converter = SampleRateConverter::create(rate, engineRate);
        if (!converter) return fail(QStringLiteral("set up the sample-rate converter"), -1);
        // The audio thread must find the converter's buffers grown already.
        converter->prime(blockCapacity, engineRate / rate);
    }
    handle_ = engine_->audioHandle();
    // The watchdog counts from the start, not from the epoch.
    lastRender_.store(clock_->nowNanoseconds(), std::memory_order_relaxed);

    // Must be in place before the stream runs: with no converter, the callback takes the samples
    // to be at 48 kHz already.
    converter_ = std::move(converter);
    if (auto status = stream->initialize()) {
        converter_.reset();
        return fail(QStringLiteral("initialize the audio input"), status);
    }
    // Stored before starting, since the callback returns at once while stream_ is null and would
    // drop the first blocks.
    stream_ = std::move(stream);
    if (auto status = stream_->start()) {
        stream_.reset();
        converter_.reset();
        return fail(QStringLiteral("start the audio input"), status);
    }
    return std::nullopt;
}

// Runs on the stream's audio thread: no allocation, no lock, nothing but the converter and the
// engine's entry.
std::int32_t FeedCapture::inputCallback(const float* left, const float* right,
                                        std::uint32_t frames) {
    if (!stream_ || left == nullptr) return 0;
    // The mono buffer holds blockCapacity frames, so anything beyond that in one block is dropped.
    const std::uint32_t n = std::min(frames, blockCapacity);
    lastRender_.store(clock_->nowNanoseconds(), std::memory_order_relaxed);

    const float* samples = left;
    if (stereo_ && right != nullptr) {
        float* mono = mono_.get();
        // Halving the sum keeps the mix in the range of its inputs: 0.8 and 0.6 give 0.7, not 1.4.
        for (std::uint32_t i = 0; i < n; ++i) mono[i] = (left[i] + right[i]) * 0.5f;
        samples = mono;
    }
    if (!converter_) {
        entry_.process(handle_, samples, discard_.get(), n);
        return 0;
    }
    // Rounds the expected output up and adds 16 frames of headroom: 480 frames at 44.1 kHz make
    // 522.4, so 523 + 16 = 539 are allowed for, capped at the buffer's size.
    const auto wanted = static_cast<std::uint32_t>(std::ceil(n * engineRate / inputRate_)) + 16;
    const std::uint32_t capacity = std::min(wanted, resampledCapacity);
    const auto result = converter_->process(samples, n, resampled_.get(), capacity);
    if (result.status != 0) return result.status;
    // A block that yields no converted frames is not passed on, so the engine is never called with
    // a count of zero from here.
    if (result.produced > 0) {
        entry_.process(handle_, resampled_.get(), discard_.get(),
                       static_cast<std::uint32_t>(result.produced));
    }
    return 0;
}

}  // namespace talvane
