#include "audio/pulse_echo_cancelling_duplex.hpp"

#include <algorithm>

#include "audio/pulse_duplex_backend.hpp"

namespace talvane {

namespace {

constexpr std::int64_t ringMask = PulseEchoCancellingDuplex::ringCapacity - 1;
static_assert((PulseEchoCancellingDuplex::ringCapacity & ringMask) == 0,
              "the ring is indexed by masking");

}  // namespace

QString PulseEchoCancellingDuplex::AudioError::description() const {
    return QStringLiteral("Audio %1 failed (%2)").arg(step, QString::number(status));
}

PulseEchoCancellingDuplex::PulseEchoCancellingDuplex()
    : PulseEchoCancellingDuplex(makePulseDuplexBackend()) {}

PulseEchoCancellingDuplex::PulseEchoCancellingDuplex(std::unique_ptr<DuplexAudioBackend> backend,
                                                     EngineAudioEntry entry)
    : backend_(std::move(backend)),
      entry_(entry),
      fifo_(std::make_unique<float[]>(ringCapacity)),
      micOut_(std::make_unique<float[]>(chunkFrames)) {}

PulseEchoCancellingDuplex::~PulseEchoCancellingDuplex() {
    tearDown();
}

void PulseEchoCancellingDuplex::tearDown() {
    if (!stream_) return;
    stream_->stop();
    stream_->uninitialize();
    stream_.reset();
}

void PulseEchoCancellingDuplex::stop() {
    tearDown();
}

std::optional<PulseEchoCancellingDuplex::AudioError> PulseEchoCancellingDuplex::start(
    std::uint64_t handle) {
    tearDown();
    handle_ = handle;

    if (!backend_->findStream()) return AudioError{QStringLiteral("find unit"), -1};
    auto created = backend_->createStream();
    if (created.status != 0) return AudioError{QStringLiteral("create unit"), created.status};
    if (!created.stream) return AudioError{QStringLiteral("create unit"), -1};
    std::unique_ptr<DuplexStream> stream = std::move(created.stream);

    // A failing step disposes of the half-built stream (by letting `stream` go) and names itself.
    auto fail = [](const char* step, std::int32_t status) {
        return std::optional<AudioError>(AudioError{QString::fromLatin1(step), status});
    };
    const AudioStreamFormat mono{48000, 1};
    const AudioStreamFormat stereo{48000, 2};

    if (auto status = stream->enableMicrophone()) return fail("enable mic", status);
    if (auto status = stream->enableOutput()) return fail("enable output", status);
    if (auto status = stream->setMicrophoneFormat(mono)) return fail("mic format", status);
    isStereo_ = stream->setOutputFormat(stereo) == 0;
    if (!isStereo_) {
        if (auto status = stream->setOutputFormat(mono)) return fail("output format", status);
    }
    // Best effort: a stream that picks its own slice size still works.
    (void)stream->setMaximumFramesPerSlice(framesPerSlice);
    if (auto status = stream->setInputCallback(this)) return fail("mic callback", status);
    if (auto status = stream->setRenderCallback(this)) return fail("render callback", status);

    // Written before the stream initialises, so the callbacks never see them change.
    fifoRead_ = 0;
    fifoWrite_ = 0;
    micStarted_ = false;

    // A server with no device of a kind refuses the stream, or takes it only onto its dummy
    // output or a monitor: either way there is no headset, and plugging one in is the cure.
    if (auto status = stream->initialize()) {
        return AudioError{QStringLiteral("initialize"), status, stream->offHeadset()};
    }
    if (stream->offHeadset()) return AudioError{QStringLiteral("initialize"), -1, true};
    stream_ = std::move(stream);
    if (auto status = stream_->start()) {
        stream_.reset();
        return fail("start", status);
    }
    return std::nullopt;
}

// Both callbacks run on the stream's one audio thread, one after the other, so the ring counters
// are plain values. Neither allocates, locks nor calls anything but the engine.
std::int32_t PulseEchoCancellingDuplex::inputCallback(const float* samples, std::uint32_t frames) {
    if (!stream_ || frames > micCapacity || samples == nullptr) return 0;
    float* fifo = fifo_.get();
    for (std::uint32_t i = 0; i < frames; ++i) {
        fifo[fifoWrite_ & ringMask] = samples[i];
        ++fifoWrite_;
    }
    if (fifoWrite_ - fifoRead_ > ringCapacity) fifoRead_ = fifoWrite_ - ringCapacity;
    micStarted_ = true;
    return 0;
}

void PulseEchoCancellingDuplex::renderCallback(float* left, float* right, std::uint32_t frames) {
    if (!stream_ || left == nullptr || frames == 0) return;
    const float* fifo = fifo_.get();
    float* micOut = micOut_.get();
    std::uint32_t done = 0;
    while (done < frames) {
        const std::uint32_t remaining = frames - done;
        const std::uint32_t n = std::min(remaining, chunkFrames);
        const float* mic = nullptr;
        if (micStarted_) {
            std::int64_t backlog = fifoWrite_ - fifoRead_;
            // Measured against the rest of the whole callback, not this chunk: a backlog that
            // grew while output stalled is dropped at once instead of delaying the voice.
            if (backlog > static_cast<std::int64_t>(remaining) + skipAheadSlack) {
                fifoRead_ = fifoWrite_ - remaining;
                backlog = remaining;
            }
            const auto take = static_cast<std::uint32_t>(std::min<std::int64_t>(n, backlog));
            const std::uint32_t pad = n - take;
            std::fill(micOut, micOut + pad, 0.0f);
            for (std::uint32_t i = 0; i < take; ++i) {
                micOut[pad + i] = fifo[(fifoRead_ + i) & ringMask];
            }
            fifoRead_ += take;
            mic = micOut;
        }
        if (right != nullptr) {
            entry_.processStereo(handle_, mic, left + done, right + done, n);
        } else {
            entry_.process(handle_, mic, left + done, n);
        }
        done += n;
    }
}

}  // namespace talvane
