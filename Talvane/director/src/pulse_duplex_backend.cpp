// Duplex audio on the sound server: a record stream and a playback stream at 48 kHz float on one
// threaded main loop. Both stream callbacks run on that loop's one thread, one after the other,
// which is what the duplex ring relies on.

#include "pulse_duplex_backend.hpp"

#include <algorithm>
#include <cstring>

#include "echo_canceller.hpp"
#include "pulse_loop.hpp"

namespace talvane {

namespace {

// This is the size of the left_ and right_ scratch arrays. setMaximumFramesPerSlice clamps to it
// and onWritable splits larger requests by it, so no render call runs past them.
constexpr std::uint32_t renderCapacity = 4096;
constexpr std::uint32_t bytesPerSample = sizeof(float);

// The calls build on each other: connect() opens the loop, the format setters create the streams,
// the callback setters need those streams, initialize() connects them corked and start() lets them
// run. The control calls take the loop's lock before touching a stream, because the loop's thread
// works on the same objects.
class PulseDuplexUnit final : public DuplexAudioUnit {
  public:
    explicit PulseDuplexUnit(std::string server) : server_(std::move(server)) {}

    ~PulseDuplexUnit() override {
        stop();
        // The loop's destructor joins its thread; the streams go before it.
        if (loop_.mainloop() != nullptr) {
            PulseLoop::Lock lock(loop_);
            release(record_);
            release(playback_);
        }
    }

    std::int32_t connect() { return loop_.connect(server_, "Talvane director"); }

    std::int32_t enableMicrophone() override { return 0; }
    std::int32_t enableOutput() override { return 0; }

    // Call this before initialize(): the new stream replaces any earlier one and is neither
    // connected nor given a read callback until then.
    std::int32_t setMicrophoneFormat(const AudioStreamFormat& format) override {
        PulseLoop::Lock lock(loop_);
        release(record_);
        record_ = newStream("Director microphone", format);
        return record_ != nullptr ? 0 : loop_.lastError();
    }

    std::int32_t setOutputFormat(const AudioStreamFormat& format) override {
        PulseLoop::Lock lock(loop_);
        release(playback_);
        playback_ = newStream("Director headset", format);
        if (playback_ == nullptr) return loop_.lastError();
        // Kept because initialize() sizes the playback buffer from it and onWritable interleaves
        // by it; it must match the stream's own channel count.
        outputChannels_ = format.channels;
        return 0;
    }

    std::int32_t setMaximumFramesPerSlice(std::uint32_t frames) override {
        // A request for 32 frames becomes 64 and one for 8192 becomes 4096. initialize() reads the
        // value, so a later change does not reach streams already connected.
        slice_ = std::clamp<std::uint32_t>(frames, 64, renderCapacity);
        return 0;
    }

    std::int32_t setInputCallback(DuplexAudioClient* client) override {
        if (record_ == nullptr) return -1;
        // The microphone and the output share one client pointer, so whichever setter runs last
        // decides the client for both.
        client_ = client;
        return 0;
    }

    std::int32_t setRenderCallback(DuplexAudioClient* client) override {
        if (playback_ == nullptr) return -1;
        client_ = client;
        return 0;
    }

    // Needs both streams, and returns 0 or the first failure. The canceller is created before any
    // callback is installed, since both callbacks use it without a null check. Its starting delay
    // covers three slices, one recorded and two queued for playback: with 256 frames that is 3 *
    // 256 * 1000 / 48000 = 16 ms.
    std::int32_t initialize() override {
        // The delay the canceller starts from: what the two buffers hold.
        echo_ = EchoCanceller::create(static_cast<int>(3 * slice_ * 1000 / 48000));
        if (!echo_) return -1;
        PulseLoop::Lock lock(loop_);
        // Adjusted latency lets the server tune the device towards the buffer sizes asked for
        // below. Starting corked keeps both streams still until start(), so neither runs while the
        // other is being connected.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);

        pa_buffer_attr recordAttr{};
        recordAttr.maxlength = static_cast<std::uint32_t>(-1);
        // The size counts one channel, as onReadable does when it turns bytes into samples: 256
        // frames are 1024 bytes, about 5.3 ms.
        recordAttr.fragsize = slice_ * bytesPerSample;
        pa_stream_set_read_callback(record_, &PulseDuplexUnit::onReadable, this);
        if (pa_stream_connect_record(record_, nullptr, &recordAttr, flags) < 0) {
            return loop_.lastError();
        }
        if (auto status = loop_.waitUntilReady(record_)) return status;

        const std::uint32_t frameBytes = bytesPerSample * outputChannels_;
        pa_buffer_attr playbackAttr{};
        playbackAttr.maxlength = static_cast<std::uint32_t>(-1);
        // The queue aims at two slices and is refilled in steps of at least one. For 256 frames in
        // stereo, frameBytes is 8, the target is 4096 bytes and the smallest request 2048.
        playbackAttr.tlength = 2 * slice_ * frameBytes;
        playbackAttr.prebuf = static_cast<std::uint32_t>(-1);
        playbackAttr.minreq = slice_ * frameBytes;
        pa_stream_set_write_callback(playback_, &PulseDuplexUnit::onWritable, this);
        if (pa_stream_connect_playback(playback_, nullptr, &playbackAttr, flags, nullptr, nullptr) <
            0) {
            return loop_.lastError();
        }
        return loop_.waitUntilReady(playback_);
    }

    std::int32_t start() override {
        PulseLoop::Lock lock(loop_);
        // Set before uncorking and under the lock, so the first callback after the uncork already
        // serves the client instead of dropping input or writing silence.
        running_ = true;
        uncork(record_);
        uncork(playback_);
        return 0;
    }

    // May run more than once, and the destructor calls it too. start() does not put the callbacks
    // back; they are installed in initialize().
    void stop() override {
        if (loop_.mainloop() == nullptr) return;
        // Under the loop's lock no callback runs; afterwards they no longer reach the client.
        PulseLoop::Lock lock(loop_);
        running_ = false;
        if (record_ != nullptr) pa_stream_set_read_callback(record_, nullptr, nullptr);
        if (playback_ != nullptr) pa_stream_set_write_callback(playback_, nullptr, nullptr);
    }

    // Leaves both stream pointers null, so the callback setters return -1 until the formats are
    // set again, and the destructor finds nothing left to release.
    void uninitialize() override {
        if (loop_.mainloop() == nullptr) return;
        PulseLoop::Lock lock(loop_);
        release(record_);
        release(playback_);
    }

  private:
    // Creates a stream without connecting it, and returns null when the library refuses. The
    // caller holds the loop's lock and owns the reference, which release() gives back.
    pa_stream* newStream(const char* name, const AudioStreamFormat& format) {
        pa_sample_spec sampleFormat{};
        sampleFormat.format = PA_SAMPLE_FLOAT32NE;
        sampleFormat.rate = static_cast<std::uint32_t>(format.sampleRate);
        sampleFormat.channels = static_cast<std::uint8_t>(format.channels);
        pa_channel_map map{};
        pa_channel_map_init_auto(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_proplist* properties = pa_proplist_new();
        // Tells the server this is a call, so desktop policies treat it like one.
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "phone");
        pa_stream* stream =
            pa_stream_new_with_proplist(loop_.context(), name, &sampleFormat, &map, properties);
        pa_proplist_free(properties);
        if (stream != nullptr) {
            pa_stream_set_state_callback(stream, &PulseLoop::signalOnStateChange, &loop_);
        }
        return stream;
    }

    // The caller holds the loop's lock. The callbacks go first, so the disconnect cannot call back
    // into an object being torn down. The pointer is taken by reference and nulled, which makes a
    // second call harmless.
    static void release(pa_stream*& stream) {
        if (stream == nullptr) return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        // Only a stream that is connecting or ready is disconnected; one that failed, ended or was
        // never connected just loses its reference.
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) &&
            pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED) {
            pa_stream_disconnect(stream);
        }
        pa_stream_unref(stream);
        stream = nullptr;
    }

    // The request goes ahead without being waited for; the operation handle is released at once
    // because nobody needs its result.
    static void uncork(pa_stream* stream) {
        if (pa_operation* op = pa_stream_cork(stream, 0, nullptr, nullptr)) pa_operation_unref(op);
    }

    // The main loop's thread: no allocation, no lock of ours, no I/O beyond the stream's own.
    static void onReadable(pa_stream* stream, std::size_t, void* context) {
        auto* self = static_cast<PulseDuplexUnit*>(context);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means the buffer is empty, and then there is no fragment to drop.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // Null data with a byte count is a hole in the recording. It is skipped, but still
            // dropped below, or the loop would meet the same fragment again.
            if (data != nullptr && self->running_ && self->client_ != nullptr) {
                self->echo_->processMicrophone(static_cast<const float*>(data),
                                               bytes / bytesPerSample, *self->client_);
            }
            pa_stream_drop(stream);
        }
    }

    static void onWritable(pa_stream* stream, std::size_t requested, void* context) {
        auto* self = static_cast<PulseDuplexUnit*>(context);
        const std::uint32_t channels = self->outputChannels_;
        const std::size_t frameBytes = bytesPerSample * channels;
        // The request is in bytes and is cut to whole frames: 2048 bytes in stereo are 256 frames.
        std::size_t frames = requested / frameBytes;
        float* left = self->left_;
        float* right = channels >= 2 ? self->right_ : nullptr;
        while (frames > 0) {
            // A request of 5000 frames is asked for as 4096 and then 904. The server may change
            // `bytes` to what it can offer, so the frame count is taken from it afterwards.
            std::size_t bytes = std::min<std::size_t>(frames, renderCapacity) * frameBytes;
            void* buffer = nullptr;
            if (pa_stream_begin_write(stream, &buffer, &bytes) < 0 || buffer == nullptr) return;
            const auto n = static_cast<std::uint32_t>(bytes / frameBytes);
            // Space for less than one frame would never reduce `frames`, so the reserved buffer is
            // given back and the loop ends.
            if (n == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            auto* out = static_cast<float*>(buffer);
            if (self->running_ && self->client_ != nullptr) {
                // The client renders into separate channel arrays, with a null right one for mono.
                // The canceller then sees the same samples that are about to be queued, which it
                // needs as its reference for echo.
                self->client_->renderCallback(left, right, n);
                self->echo_->analyzePlayback(left, right, n);
                // In stereo, frame 3 lands in out[6] and out[7]. Channels beyond the second are
                // zeroed, because the server's buffer is not cleared beforehand.
                for (std::uint32_t i = 0; i < n; ++i) {
                    out[i * channels] = left[i];
                    if (channels >= 2) out[i * channels + 1] = right[i];
                    for (std::uint32_t c = 2; c < channels; ++c) out[i * channels + c] = 0;
                }
            } else {
                // Without a running client the request is still answered, with silence, so the
                // stream does not run dry.
                std::memset(out, 0, n * frameBytes);
            }
            pa_stream_write(stream, buffer, n * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            frames -= n;
        }
    }

    std::string server_;
    PulseLoop loop_;
    pa_stream* record_ = nullptr;
    pa_stream* playback_ = nullptr;
    std::uint32_t outputChannels_ = 1;
    std::uint32_t slice_ = 256;
    DuplexAudioClient* client_ = nullptr;
    std::unique_ptr<EchoCanceller> echo_;
    // Written under the loop's lock and read in callbacks, which the loop runs while holding that
    // lock, so it need not be atomic. The same holds for client_.
    bool running_ = false;
    // Scratch space kept in the object so that rendering allocates nothing and puts no large
    // arrays on the callback's stack.
    float left_[renderCapacity] = {};
    float right_[renderCapacity] = {};
};

class PulseDuplexBackend final : public DuplexAudioBackend {
  public:
    explicit PulseDuplexBackend(std::string server) : server_(std::move(server)) {}

    // The client library is linked in; whether a server answers shows when the unit connects.
    bool findUnit() override { return true; }

    // A unit is handed out only once its connection stands. On failure it is destroyed here and
    // the caller gets the nonzero status with a null unit.
    Created createUnit() override {
        auto unit = std::make_unique<PulseDuplexUnit>(server_);
        if (auto status = unit->connect()) return {status, nullptr};
        return {0, std::move(unit)};
    }

  private:
    std::string server_;
};

}  // namespace

std::unique_ptr<DuplexAudioBackend> makePulseDuplexBackend(const std::string& server) {
    return std::make_unique<PulseDuplexBackend>(server);
}

}  // namespace talvane
