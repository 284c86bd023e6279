#include "crew_station.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "audio/audio_backends.hpp"
#include "cycle_pacer.hpp"
#include "headset_playback.hpp"
#include "intercom_engine/intercom_engine.h"
#include "playback_pacing.hpp"
#include "pulse_loop.hpp"

namespace bench {

namespace {

constexpr std::uint32_t rate = 48000;

std::uint32_t framesFor(std::uint32_t ms) {
    return ms * rate / 1000;
}

std::uint32_t bytesFor(std::uint32_t ms) {
    return framesFor(ms) * static_cast<std::uint32_t>(sizeof(float));
}

// What is still to be heard when a cycle's block is written: the playback stream's size less
// that block, so the block itself ends the stream's size away.
std::uint32_t levelFor(const CrewStreams& streams) {
    const std::uint32_t size = framesFor(streams.playbackMs);
    return size - std::min(size, framesFor(streams.captureMs));
}

talvane::CyclePacer::Settings pacing(std::uint32_t captureMs) {
    talvane::CyclePacer::Settings settings;
    settings.period = std::uint64_t{captureMs} * 1'000'000;
    settings.tolerance = settings.period / 2;
    settings.toleranceOneByOne = settings.tolerance;
    settings.splice = framesFor(captureMs);
    return settings;
}

}  // namespace

class CrewAudio::Streams {
  public:
    Streams(std::uint64_t handle, const CrewStreams& streams)
        : handle_(handle),
          cycleFrames_(framesFor(streams.captureMs)),
          // A fragment half a period late is stood in for.
          pacer_(cycleFrames_, pacing(streams.captureMs)),
          // Judged over a second's cycles.
          speaker_(1, cycleFrames_, levelFor(streams), 1000 / streams.captureMs),
          scratch_(cycleFrames_),
          clock_(streams.clock) {}

    ~Streams() {
        if (loop_.mainloop() == nullptr) return;
        talvane::PulseLoop::Lock lock(loop_);
        release(record_);
        release(playback_);
    }

    bool open(const CrewAudioOptions& options, std::string& error) {
        if (loop_.connect(options.pulseServer, "Talvane crew station") != 0) {
            error = "no sound server";
            return false;
        }
        talvane::PulseLoop::Lock lock(loop_);
        pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate, 1};
        record_ = pa_stream_new(loop_.context(), "Crew microphone", &format, nullptr);
        playback_ = pa_stream_new(loop_.context(), "Crew speaker", &format, nullptr);
        if (record_ == nullptr || playback_ == nullptr) {
            error = "no streams";
            return false;
        }
        for (pa_stream* s : {record_, playback_}) {
            pa_stream_set_state_callback(s, &talvane::PulseLoop::signalOnStateChange, &loop_);
        }
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);

        pa_buffer_attr play{};
        play.maxlength = static_cast<std::uint32_t>(-1);
        play.tlength = bytesFor(options.streams.playbackMs);
        play.prebuf = static_cast<std::uint32_t>(-1);
        play.minreq = static_cast<std::uint32_t>(-1);
        pa_stream_set_underflow_callback(playback_, &Streams::onUnderflow, this);
        auto playFlags = talvane::pacedPlaybackFlags;
        if (clock_ == CrewClock::output) {
            // The device asks for a cycle at a time, as a phone's output unit does.
            play.minreq = bytesFor(options.streams.captureMs);
            playFlags = flags;
            pa_stream_set_write_callback(playback_, &Streams::onWritable, this);
        }
        const char* sink = options.sink.empty() ? nullptr : options.sink.c_str();
        if (pa_stream_connect_playback(playback_, sink, &play, playFlags, nullptr, nullptr) < 0 ||
            loop_.waitUntilReady(playback_) != 0) {
            error = "playback stream did not start";
            return false;
        }

        pa_buffer_attr rec{};
        rec.maxlength = static_cast<std::uint32_t>(-1);
        rec.fragsize = bytesFor(options.streams.captureMs);
        pa_stream_set_read_callback(record_, &Streams::onReadable, this);
        const char* source = options.source.empty() ? nullptr : options.source.c_str();
        if (pa_stream_connect_record(record_, source, &rec, flags) < 0 ||
            loop_.waitUntilReady(record_) != 0) {
            error = "record stream did not start";
            return false;
        }
        if (clock_ == CrewClock::output) return true;
        pacer_.start(now(), 100'000'000);
        timer_ = pa_context_rttime_new(loop_.context(), standInTime(), &Streams::onLate, this);
        return true;
    }

    // Stops the audio cycles; the streams go with this object.
    void stop() {
        if (loop_.mainloop() == nullptr) return;
        talvane::PulseLoop::Lock lock(loop_);
        if (record_ != nullptr) pa_stream_set_read_callback(record_, nullptr, nullptr);
        if (playback_ != nullptr) pa_stream_set_write_callback(playback_, nullptr, nullptr);
        if (timer_ != nullptr) {
            pa_threaded_mainloop_get_api(loop_.mainloop())->time_free(timer_);
            timer_ = nullptr;
        }
        handle_ = 0;
    }

    CrewAudioCounts counts() const {
        return {blocks_.load(), underflows_.load(), dropped_.load(), standIns_.load()};
    }

  private:
    static void release(pa_stream*& stream) {
        if (stream == nullptr) return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    static void onUnderflow(pa_stream*, void* context) {
        auto* self = static_cast<Streams*>(context);
        self->underflows_.fetch_add(1, std::memory_order_relaxed);
        self->speaker_.ranDry();
    }

    static void onReadable(pa_stream* stream, std::size_t, void* context) {
        auto* self = static_cast<Streams*>(context);
        const std::uint64_t at = now();
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            // A hole in the recording is passed on as silence of the same length.
            if (self->clock_ == CrewClock::output) {
                self->keep(static_cast<const float*>(data), bytes / sizeof(float));
            } else {
                self->collect(static_cast<const float*>(data), bytes / sizeof(float), at);
            }
            pa_stream_drop(stream);
        }
        if (self->clock_ != CrewClock::output) self->runDueCycles(at);
    }

    // Clocked by the output: every cycle the device asks for runs the engine once.
    static void onWritable(pa_stream* stream, std::size_t bytes, void* context) {
        auto* self = static_cast<Streams*>(context);
        const std::size_t cycleBytes = self->cycleFrames_ * sizeof(float);
        for (; bytes >= cycleBytes; bytes -= cycleBytes) {
            if (self->handle_ == 0) return;
            self->takeNewest();
            intercom_audio_process(self->handle_, self->block_.data(), self->scratch_.data(),
                                   static_cast<std::uint32_t>(self->cycleFrames_));
            pa_stream_write(stream, self->scratch_.data(), cycleBytes, nullptr, 0,
                            PA_SEEK_RELATIVE);
            self->blocks_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // The microphone as it comes, for the output's cycles to take from.
    void keep(const float* mic, std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i) {
            micRing_[micWritten_ & micMask] = mic != nullptr ? mic[i] : 0.0f;
            ++micWritten_;
        }
    }

    // The newest cycle of microphone not taken yet into `block_`; older frames are left out,
    // and what has not come yet is silence ahead of what has.
    void takeNewest() {
        const std::uint64_t n = cycleFrames_;
        if (micWritten_ - micRead_ > n) {
            dropped_.fetch_add(micWritten_ - micRead_ - n, std::memory_order_relaxed);
            micRead_ = micWritten_ - n;
        }
        const std::uint64_t take = micWritten_ - micRead_;
        if (take < n) standIns_.fetch_add(1, std::memory_order_relaxed);
        const std::uint64_t pad = n - take;
        std::fill_n(block_.begin(), pad, 0.0f);
        for (std::uint64_t i = 0; i < take; ++i) {
            block_[pad + i] = micRing_[(micRead_ + i) & micMask];
        }
        micRead_ += take;
    }

    // A waiting fragment's turn, or one late enough to be stood in for, as the director's audio
    // does.
    static void onLate(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* context) {
        static_cast<Streams*>(context)->runDueCycles(now());
    }

    void runDueCycles(std::uint64_t at) {
        while (const float* mic = pacer_.next(at)) cycle(mic, cycleFrames_);
        standIns_.store(pacer_.counts().standIns, std::memory_order_relaxed);
        rearm();
    }

    // Gathers the recording into blocks of one fragment, each queued for its cycle.
    void collect(const float* mic, std::size_t frames, std::uint64_t at) {
        while (frames > 0) {
            const std::size_t take = std::min(frames, cycleFrames_ - filled_);
            if (mic != nullptr) {
                std::copy(mic, mic + take, block_.begin() + static_cast<std::ptrdiff_t>(filled_));
                mic += take;
            } else {
                std::fill_n(block_.begin() + static_cast<std::ptrdiff_t>(filled_), take, 0.0f);
            }
            filled_ += take;
            frames -= take;
            if (filled_ < cycleFrames_) break;
            filled_ = 0;
            pacer_.push(block_.data(), at);
        }
    }

    static std::uint64_t now() { return talvane::AudioClock::system().nowNanoseconds(); }

    pa_usec_t standInTime() const {
        const std::uint64_t at = pacer_.wakeAt();
        const std::uint64_t current = now();
        return pa_rtclock_now() + (at > current ? (at - current) / 1000 : 0);
    }

    void rearm() {
        if (timer_ != nullptr) pa_context_rttime_restart(loop_.context(), timer_, standInTime());
    }

    // One audio cycle: the microphone in, the same number of frames out, played at the pace the
    // microphone keeps and at the stream's size. The speaker's clock is followed by resampling
    // the block (see HeadsetPlayback), as the director's headset is, never by leaving a frame
    // out or playing one twice: what a crew station hears is the engine's sound.
    void cycle(const float* mic, std::size_t frames) {
        if (handle_ == 0) return;
        const auto count = static_cast<std::uint32_t>(frames);
        intercom_audio_process(handle_, mic, scratch_.data(), count);
        const auto queued = talvane::pacedPlaybackQueued(playback_);
        const std::uint32_t play = speaker_.pace(scratch_.data(), nullptr, queued);
        // Until the speaker plays its level is not known: a block is played only while the stream
        // has room for it, so what the stand-ins make before the microphone starts does not pile
        // up ahead of the speaker.
        if (play == 0 || (!queued && pa_stream_writable_size(playback_) == 0)) {
            dropped_.fetch_add(frames, std::memory_order_relaxed);
        } else {
            pa_stream_write(playback_, speaker_.interleaved(), play * sizeof(float), nullptr, 0,
                            PA_SEEK_RELATIVE);
        }
        blocks_.fetch_add(1, std::memory_order_relaxed);
    }

    talvane::PulseLoop loop_;
    pa_stream* record_ = nullptr;
    pa_stream* playback_ = nullptr;
    pa_time_event* timer_ = nullptr;
    std::uint64_t handle_;
    std::uint32_t cycleFrames_;
    talvane::CyclePacer pacer_;
    talvane::HeadsetPlayback speaker_;
    std::vector<float> scratch_;
    std::vector<float> block_ = std::vector<float>(cycleFrames_);
    std::size_t filled_ = 0;
    CrewClock clock_;
    static constexpr std::uint64_t micMask = 16383;
    std::vector<float> micRing_ = std::vector<float>(micMask + 1);
    std::uint64_t micWritten_ = 0;
    std::uint64_t micRead_ = 0;
    std::atomic<std::uint64_t> blocks_{0};
    std::atomic<std::uint64_t> underflows_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> standIns_{0};
};

std::unique_ptr<CrewAudio> CrewAudio::start(std::uint64_t audioHandle,
                                            const CrewAudioOptions& options, std::string& error) {
    auto streams = std::make_unique<Streams>(audioHandle, options.streams);
    if (!streams->open(options, error)) return nullptr;
    return std::unique_ptr<CrewAudio>(new CrewAudio(std::move(streams)));
}

CrewAudio::CrewAudio(std::unique_ptr<Streams> streams) : streams_(std::move(streams)) {}

CrewAudio::~CrewAudio() {
    streams_->stop();
}

CrewAudioCounts CrewAudio::counts() const {
    return streams_->counts();
}

}  // namespace bench
