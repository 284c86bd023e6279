// Capture of one sound-server source at its own rate and in its own channel layout, so the server
// neither resamples nor remixes; the two picked channels are taken out here.

#include "audio/pulse_capture_backend.hpp"

#include <algorithm>

#include "audio/audio_input.hpp"
#include "pulse_loop.hpp"
#include "pulse_sources.hpp"

namespace talvane {

namespace {

// Records one chosen source and hands the client two picked channels as separate float blocks. The
// setup calls build on each other: setDevice finds the source, setChannelMap checks the picks
// against its channel count, setFormat creates the stream, initialize connects it corked and start
// lets it run. From then on the loop's thread calls onReadable, which passes each fragment to
// deliver, and that calls the client. The stream pointer and running_ are shared with that thread
// and change only under the loop's lock.
constexpr std::uint32_t blockCapacity = 4096;

class PulseCaptureStream final : public CaptureStream {
  public:
    explicit PulseCaptureStream(std::string server) : server_(std::move(server)) {}

    // The stream belongs to the loop's context, so it is released here, while loop_ still exists;
    // members are destroyed only after this body.
    ~PulseCaptureStream() override {
        stop();
        if (loop_.mainloop() != nullptr) {
            PulseLoop::Lock lock(loop_);
            release();
        }
    }

    std::int32_t connect() { return loop_.connect(server_, "Talvane program feed"); }

    std::int32_t enableInput() override { return 0; }
    std::int32_t disableOutput() override { return 0; }

    std::int32_t setDevice(const AudioInput& device) override {
        auto source = findPulseSource(server_, device.uid.toStdString());
        // A monitor carries what a sink plays rather than an input, so it is refused with the same
        // error as a source that is not listed.
        if (!source || source->isMonitor) return -PA_ERR_NOENTITY;
        source_ = std::move(*source);
        return 0;
    }

    std::int32_t setChannelMap(std::int32_t left, std::int32_t right) override {
        const auto channels = static_cast<std::int32_t>(source_.sampleFormat.channels);
        // Indexes count from 0: a stereo source takes 0 and 1 and refuses 2. The same index may be
        // given twice, which feeds one channel to both sides. deliver reads inside a frame without
        // checking again, relying on this test.
        if (left < 0 || right < 0 || left >= channels || right >= channels) {
            return -PA_ERR_INVALID;
        }
        left_ = static_cast<std::uint32_t>(left);
        right_ = static_cast<std::uint32_t>(right);
        return 0;
    }

    std::int32_t setFormat(const AudioStreamFormat& format) override {
        pa_sample_spec sampleFormat{};
        sampleFormat.format = PA_SAMPLE_FLOAT32NE;
        sampleFormat.rate = static_cast<std::uint32_t>(format.sampleRate);
        // Only the rate comes from the caller's format. The channel count stays the source's own,
        // because it is the stride deliver steps by and must match the channel map given to the
        // stream.
        sampleFormat.channels = source_.sampleFormat.channels;
        if (!pa_sample_spec_valid(&sampleFormat)) return -PA_ERR_INVALID;
        rate_ = sampleFormat.rate;
        channels_ = sampleFormat.channels;
        PulseLoop::Lock lock(loop_);
        // A second call replaces the earlier stream, which would otherwise lose its last reference
        // here.
        release();
        stream_ =
            pa_stream_new(loop_.context(), "Program feed", &sampleFormat, &source_.channelMap);
        if (stream_ == nullptr) return loop_.lastError();
        pa_stream_set_state_callback(stream_, &PulseLoop::signalOnStateChange, &loop_);
        return 0;
    }

    std::int32_t setMaximumFramesPerSlice(std::uint32_t frames) override {
        slice_ = std::min(frames, blockCapacity);
        return 0;
    }

    std::int32_t setInputCallback(CaptureClient* client) override {
        client_ = client;
        return stream_ != nullptr ? 0 : -1;
    }

    // Connects the stream and waits until it is ready, still corked. The fragment is the smaller
    // of the slice and 10 ms: at 48000 Hz in stereo that is 480 frames, or 3840 bytes, while a
    // slice of 256 frames lowers it to 2048 bytes. Below 100 Hz the division gives 0, which the
    // lower bound of one frame prevents.
    std::int32_t initialize() override {
        PulseLoop::Lock lock(loop_);
        if (stream_ == nullptr) return -1;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // Blocks of 10 ms: short enough for the feed's delay, long enough for the converter.
        attr.fragsize = std::min(slice_, std::max(rate_ / 100, 1u)) * frameBytes();
        pa_stream_set_read_callback(stream_, &PulseCaptureStream::onReadable, this);
        // Corked, nothing is recorded before start(). Without remixing or remapping the channels
        // arrive in the source's order, so left_ and right_ pick the intended ones, and the server
        // may not move the stream to another source.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_NO_REMIX_CHANNELS |
            PA_STREAM_NO_REMAP_CHANNELS | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, source_.name.c_str(), &attr, flags) < 0) {
            return loop_.lastError();
        }
        return loop_.waitUntilReady(stream_);
    }

    std::int32_t start() override {
        PulseLoop::Lock lock(loop_);
        if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) {
            return loop_.lastError();
        }
        // Set under the lock together with the uncorking, so the callback finds it true when the
        // first fragment arrives.
        running_ = true;
        if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        return 0;
    }

    // Taking the lock waits for a callback in progress, so once this returns the client is not
    // called again. The stream itself stays connected until it is released.
    void stop() override {
        if (loop_.mainloop() == nullptr) return;
        PulseLoop::Lock lock(loop_);
        running_ = false;
        if (stream_ != nullptr) pa_stream_set_read_callback(stream_, nullptr, nullptr);
    }

    void uninitialize() override {
        if (loop_.mainloop() == nullptr) return;
        PulseLoop::Lock lock(loop_);
        release();
    }

  private:
    std::uint32_t frameBytes() const {
        return channels_ * static_cast<std::uint32_t>(sizeof(float));
    }

    // Called with the loop's lock held, and does nothing when there is no stream. The callbacks go
    // first, so the disconnect below does not call back into this object.
    void release() {
        if (stream_ == nullptr) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // The main loop's thread: no allocation, no lock of ours.
    static void onReadable(pa_stream* stream, std::size_t, void* context) {
        auto* self = static_cast<PulseCaptureStream*>(context);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means the buffer is empty; there is no fragment to drop then.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // Null data with a size is a hole in the recording. It is not delivered, but it still
            // has to be dropped below, or the next peek would return it again.
            if (data != nullptr && self->running_ && self->client_ != nullptr) {
                self->deliver(static_cast<const float*>(data), bytes / self->frameBytes());
            }
            pa_stream_drop(stream);
        }
    }

    // Splits a fragment of any size into pieces that fit the two blocks: 10000 frames go out as
    // 4096, 4096 and 1808. With four channels and picks 2 and 3, frame 1 is read from samples 6
    // and 7. The client gets pointers to the same two arrays each time, and the next piece
    // overwrites them.
    void deliver(const float* interleaved, std::size_t frames) {
        while (frames > 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(frames, blockCapacity));
            for (std::uint32_t i = 0; i < n; ++i) {
                leftBlock_[i] = interleaved[i * channels_ + left_];
                rightBlock_[i] = interleaved[i * channels_ + right_];
            }
            client_->inputCallback(leftBlock_, rightBlock_, n);
            interleaved += static_cast<std::size_t>(n) * channels_;
            frames -= n;
        }
    }

    std::string server_;
    PulseLoop loop_;
    PulseSourceInfo source_;
    pa_stream* stream_ = nullptr;
    std::uint32_t rate_ = 48000;
    std::uint32_t channels_ = 1;
    std::uint32_t left_ = 0;
    std::uint32_t right_ = 0;
    std::uint32_t slice_ = blockCapacity;
    CaptureClient* client_ = nullptr;
    bool running_ = false;
    float leftBlock_[blockCapacity] = {};
    float rightBlock_[blockCapacity] = {};
};

class PulseCaptureBackend final : public CaptureBackend {
  public:
    explicit PulseCaptureBackend(std::string server) : server_(std::move(server)) {}

    double nominalSampleRate(const AudioInput& device) override {
        const auto source = findPulseSource(server_, device.uid.toStdString());
        // 0 stands for a source that is not listed, or a listing that failed.
        return source ? static_cast<double>(source->sampleFormat.rate) : 0;
    }

    bool findStream() override { return true; }

    Created createStream() override {
        auto stream = std::make_unique<PulseCaptureStream>(server_);
        // On failure the half-made stream is destroyed on return, and the caller gets the status
        // alone.
        if (auto status = stream->connect()) return {status, nullptr};
        return {0, std::move(stream)};
    }

  private:
    std::string server_;
};

}  // namespace

std::unique_ptr<CaptureBackend> makePulseCaptureBackend(const std::string& server) {
    return std::make_unique<PulseCaptureBackend>(server);
}

}  // namespace talvane
