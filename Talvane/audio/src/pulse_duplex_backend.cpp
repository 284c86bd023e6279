// Duplex audio on the sound server, run in the cycles a phone's voice processing uses: every
// 10 ms block of echo-cancelled microphone is one audio cycle, in which the block goes to the
// input callback and, at once, the same 480 frames are rendered and written to the headset. The
// microphone so reaches the engine in frames that line up with the engine's own, and nothing
// waits between the two callbacks. A server that runs in larger blocks hands the microphone over
// several blocks at a time; they wait their turns and go one every 10 ms (see CyclePacer), so
// the engine sends at a steady pace and the crew hear all of it. A block that comes late is stood
// in for by a silent cycle on time, so the engine keeps sending and the headset keeps playing
// whatever the server does with the microphone.
//
// Everything below runs on the threaded main loop's one thread, one call after the other, which
// is what the client's two callbacks rely on.

#include "audio/pulse_duplex_backend.hpp"

#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "block_framer.hpp"
#include "cycle_pacer.hpp"
#include "echo_canceller.hpp"
#include "headset_placement.hpp"
#include "headset_playback.hpp"
#include "playback_pacing.hpp"
#include "pulse_loop.hpp"
#include "realtime_kit.hpp"

namespace talvane {

namespace {

constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t block = EchoCanceller::blockFrames;
constexpr std::uint32_t renderCapacity = 4096;
constexpr std::uint32_t bytesPerSample = sizeof(float);
constexpr std::uint64_t blockNs = 10'000'000;
// The headset's level is judged over a second of cycles.
constexpr std::uint32_t levelWindow = 100;
// How long the streams may take to bring their first block.
constexpr std::uint64_t firstBlockNs = 100'000'000;
// How long after the cycles were held up the server's word that the headset ran dry is about
// that hold-up: the word comes once the loop runs again, with the rest of what waited.
constexpr std::uint64_t heldUpEchoNs = 200'000'000;
// Cycles in a row without a block of microphone, on one source, after which it is silent rather
// than late: longer than any source leaves the queue dry between its hand-overs (one that hands
// over two seconds at a time leaves it dry for well under two).
constexpr std::uint32_t silentCycles = 500;

// How the microphone's blocks are paced: a block late by more than the record fragments' own
// unevenness is stood in for.
CyclePacer::Settings microphonePacing(const PulseDuplexSizes& sizes) {
    CyclePacer::Settings settings;
    settings.period = blockNs;
    settings.capacity = std::max<std::uint32_t>(sizes.carriedFrames / block, 1);
    return settings;
}

// The largest part of a block that the slice allows, so a whole number of fragments makes one.
std::uint32_t recordFragment(std::uint32_t slice) {
    for (std::uint32_t frames = std::min(slice, block); frames > 1; --frames) {
        if (block % frames == 0) return frames;
    }
    return 1;
}

// Where one of the director's streams belongs, kept from one pair of streams to the next (a
// restart, or the retry after the headset went): a new stream the server puts on a monitor goes
// back to the microphone it had, not to whichever real one the server lists first; one it puts on
// the stand-in the station had moved the last stream onto (the server remembers that move as a
// person's pick) goes back to the headset once that is listed.
struct KnownPlace {
    std::string headset;
    std::string standIn;
};

// Written only when a stream's place changes, never in an audio cycle.
struct KnownHeadsets {
    std::mutex lock;
    KnownPlace output;
    KnownPlace microphone;
};

class PulseDuplexStream final : public DuplexStream {
  public:
    PulseDuplexStream(std::string server, PulseDuplexSizes sizes,
                      std::shared_ptr<KnownHeadsets> known)
        : server_(std::move(server)), sizes_(sizes), known_(std::move(known)) {
        std::lock_guard<std::mutex> guard(known_->lock);
        seekOutput_.headset = known_->output.headset;
        seekOutput_.placedOn = known_->output.standIn;
        seekInput_.headset = known_->microphone.headset;
        seekInput_.placedOn = known_->microphone.standIn;
    }

    ~PulseDuplexStream() override {
        stop();
        // The loop's destructor joins its thread; the streams go before it, and no answer to a
        // question about the devices comes after this object's members are gone.
        if (loop_.mainloop() != nullptr) {
            PulseLoop::Lock lock(loop_);
            release(record_);
            release(playback_);
            loop_.disconnect();
        }
    }

    std::int32_t connect(RealTimeService& realTime) {
        const std::int32_t status = loop_.connect(server_, "Talvane director", audioThreadName);
        // The audio cycles are timed on the loop: held up, the crew hear the director late.
        if (status == 0) loop_.runInRealTime(realTime);
        return status;
    }

    std::int32_t enableMicrophone() override { return 0; }
    std::int32_t enableOutput() override { return 0; }

    std::int32_t setMicrophoneFormat(const AudioStreamFormat& format) override {
        PulseLoop::Lock lock(loop_);
        release(record_);
        record_ = newStream("Director microphone", format);
        return record_ != nullptr ? 0 : loop_.lastError();
    }

    std::int32_t setOutputFormat(const AudioStreamFormat& format) override {
        // Mono or stereo is all the client renders.
        if (format.channels < 1 || format.channels > 2) return -PA_ERR_NOTSUPPORTED;
        PulseLoop::Lock lock(loop_);
        release(playback_);
        playback_ = newStream("Director headset", format);
        if (playback_ == nullptr) return loop_.lastError();
        outputChannels_ = format.channels;
        return 0;
    }

    std::int32_t setMaximumFramesPerSlice(std::uint32_t frames) override {
        slice_ = std::clamp<std::uint32_t>(frames, 64, renderCapacity);
        return 0;
    }

    std::int32_t setInputCallback(DuplexAudioClient* client) override {
        if (record_ == nullptr) return -1;
        client_ = client;
        return 0;
    }

    std::int32_t setRenderCallback(DuplexAudioClient* client) override {
        if (playback_ == nullptr) return -1;
        client_ = client;
        return 0;
    }

    std::int32_t initialize() override {
        const std::uint32_t fragment = recordFragment(std::min(slice_, sizes_.recordFrames));
        // The delay the canceller starts from: what the two streams hold.
        echo_ = EchoCanceller::create(
            static_cast<int>((fragment + block + sizes_.playbackFrames) * 1000 / 48000));
        if (!echo_) return -1;
        PulseLoop::Lock lock(loop_);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);

        pa_buffer_attr recordAttr{};
        recordAttr.maxlength = static_cast<std::uint32_t>(-1);
        recordAttr.fragsize = fragment * bytesPerSample;
        pa_stream_set_read_callback(record_, &PulseDuplexStream::onReadable, this);
        if (pa_stream_connect_record(record_, nullptr, &recordAttr, flags) < 0) {
            return refused(DeviceKind::microphone, loop_.lastError());
        }
        if (auto status = loop_.waitUntilReady(record_)) {
            return refused(DeviceKind::microphone, status);
        }

        const std::uint32_t frameBytes = bytesPerSample * outputChannels_;
        // What the headset should hold: a cycle and the margin for a late one.
        pa_buffer_attr playbackAttr{};
        playbackAttr.maxlength = static_cast<std::uint32_t>(-1);
        playbackAttr.tlength = (block + sizes_.playbackFrames) * frameBytes;
        playbackAttr.prebuf = static_cast<std::uint32_t>(-1);
        playbackAttr.minreq = static_cast<std::uint32_t>(-1);
        const auto playbackFlags =
            static_cast<pa_stream_flags_t>(pacedPlaybackFlags | PA_STREAM_START_CORKED);
        pa_stream_set_underflow_callback(playback_, &PulseDuplexStream::onRanDry, this);
        if (pa_stream_connect_playback(playback_, nullptr, &playbackAttr, playbackFlags, nullptr,
                                       nullptr) < 0) {
            return refused(DeviceKind::output, loop_.lastError());
        }
        if (auto status = loop_.waitUntilReady(playback_)) {
            return refused(DeviceKind::output, status);
        }
        onPipeWire_ = servedByPipeWire();
        return followPlacement();
    }

    std::int32_t start() override {
        PulseLoop::Lock lock(loop_);
        // A move onto no headset since initialize keeps the cycles off.
        running_ = !offHeadset_.load(std::memory_order_relaxed);
        pacer_.start(AudioClock::system().nowNanoseconds(), firstBlockNs);
        missingWhenMoved_ = 0;
        publishPace();
        headset_.emplace(outputChannels_, block, sizes_.playbackFrames, levelWindow);
        serverCycle_ = 0;
        watchdog_ = pa_context_rttime_new(loop_.context(), standInTime(),
                                          &PulseDuplexStream::onWatchdog, this);
        uncork(record_);
        uncork(playback_);
        return 0;
    }

    void stop() override {
        if (loop_.mainloop() == nullptr) return;
        // Under the loop's lock no callback runs; afterwards they no longer reach the client.
        PulseLoop::Lock lock(loop_);
        running_ = false;
        if (record_ != nullptr) pa_stream_set_read_callback(record_, nullptr, nullptr);
        if (watchdog_ != nullptr) {
            pa_threaded_mainloop_get_api(loop_.mainloop())->time_free(watchdog_);
            watchdog_ = nullptr;
        }
    }

    void uninitialize() override {
        if (loop_.mainloop() == nullptr) return;
        PulseLoop::Lock lock(loop_);
        release(record_);
        release(playback_);
    }

    bool failed() const override { return failed_.load(std::memory_order_relaxed); }
    bool offHeadset() const override { return offHeadset_.load(std::memory_order_relaxed); }
    MicrophonePace microphonePace() const override {
        return {paceCycles_.load(std::memory_order_relaxed),
                paceStandIns_.load(std::memory_order_relaxed),
                paceLate_.load(std::memory_order_relaxed),
                paceLost_.load(std::memory_order_relaxed),
                paceBrokenUp_.load(std::memory_order_relaxed),
                paceHeldUp_.load(std::memory_order_relaxed),
                paceDropped_.load(std::memory_order_relaxed),
                paceWaited_.load(std::memory_order_relaxed),
                paceSilent_.load(std::memory_order_relaxed)};
    }

  private:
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
            pa_stream_set_state_callback(stream, &PulseDuplexStream::onStateChange, this);
        }
        return stream;
    }

    static void release(pa_stream*& stream) {
        if (stream == nullptr) return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) &&
            pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED) {
            pa_stream_disconnect(stream);
        }
        pa_stream_unref(stream);
        stream = nullptr;
    }

    // Where the server put the two streams now, and from now on every move it makes of them: a
    // move reported to the stream, or a change of the stream the server announces (not every
    // server reports moves to the stream itself). A stream found off the headset is moved onto
    // the server's real device of its kind (see headsetDevice); returns once both streams are
    // where they stay, or the server took too long to say. Called with the loop's lock held.
    std::int32_t followPlacement() {
        pa_context* context = loop_.context();
        pa_stream_set_moved_callback(record_, &PulseDuplexStream::onMoved, this);
        pa_stream_set_moved_callback(playback_, &PulseDuplexStream::onMoved, this);
        pa_context_set_subscribe_callback(context, &PulseDuplexStream::onServerEvent, this);
        if (pa_operation* op = pa_context_subscribe(
                context,
                static_cast<pa_subscription_mask_t>(
                    PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                    PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE),
                nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        askWhereIs(playback_);
        askWhereIs(record_);
        // A server that doesn't answer in time leaves the streams where they are, counted as on
        // the headset until it says otherwise.
        (void)loop_.waitUntil([this] { return unanswered_ == 0; });
        // A stream the server put on the last one's stand-in goes back to a headset listed again.
        returnToHeadset(seekOutput_);
        returnToHeadset(seekInput_);
        return 0;
    }

    // PipeWire's pulse server says so in its name. Called with the loop's lock held; a server
    // that doesn't answer in time counts as none.
    bool servedByPipeWire() {
        std::string name;
        auto onInfo = [](pa_context*, const pa_server_info* info, void* out) {
            if (info != nullptr && info->server_name != nullptr)
                *static_cast<std::string*>(out) = info->server_name;
        };
        pa_operation* op = pa_context_get_server_info(loop_.context(), onInfo, &name);
        return loop_.waitForAnswer(op) == 0 && name.find("PipeWire") != std::string::npos;
    }

    std::int32_t refused(DeviceKind kind, std::int32_t status) {
        judgeRefusal(kind);
        return status;
    }

    // The server refused a stream: whether for want of any device of its kind, which is no
    // headset rather than a failure. Called with the loop's lock held.
    void judgeRefusal(DeviceKind kind) {
        struct Count {
            bool answered = false;
            bool real = false;
        } count;
        auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* out) {
            auto* c = static_cast<Count*>(out);
            if (eol != 0) c->answered = eol > 0;
            if (info != nullptr && info->name != nullptr)
                c->real = c->real || isRealOutput({info->index, info->name, false});
        };
        auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* out) {
            auto* c = static_cast<Count*>(out);
            if (eol != 0) c->answered = eol > 0;
            if (info != nullptr && info->name != nullptr) {
                c->real = c->real || isRealMicrophone({info->index, info->name,
                                                       info->monitor_of_sink != PA_INVALID_INDEX});
            }
        };
        pa_context* context = loop_.context();
        pa_operation* op = kind == DeviceKind::output
                               ? pa_context_get_sink_info_list(context, onSink, &count)
                               : pa_context_get_source_info_list(context, onSource, &count);
        if (loop_.waitForAnswer(op) == 0 && count.answered && !count.real) giveUp();
    }

    void giveUp() {
        running_ = false;
        offHeadset_.store(true, std::memory_order_relaxed);
    }

    // The loop's thread, from here on: each step asks the server one question and judges by the
    // answer. Every request counts as unanswered until its last callback, so a start can wait for
    // the streams to settle. An answer that finds nothing (the stream or device already gone)
    // changes nothing: the stream's end shows in its state.
    void track(pa_operation* op) {
        if (op == nullptr) return;
        ++unanswered_;
        pa_operation_unref(op);
    }

    void answered() {
        --unanswered_;
        pa_threaded_mainloop_signal(loop_.mainloop(), 0);
    }

    void judgePlacement() {
        judge(seekOutput_, outputOnHeadset(placement_), placement_.output);
        judge(seekInput_, inputOnHeadset(placement_), placement_.input);
    }

    static void onMoved(pa_stream* stream, void* context) {
        auto* self = static_cast<PulseDuplexStream*>(context);
        // A microphone moved onto another source is given as long again to bring something: a
        // source may take a while to hand over its first piece.
        if (stream == self->record_) self->missingWhenMoved_ = self->pacer_.standInsInARow();
        self->askWhereIs(stream);
    }

    static void onServerEvent(pa_context*, pa_subscription_event_type_t event, std::uint32_t index,
                              void* context) {
        auto* self = static_cast<PulseDuplexStream*>(context);
        const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        // A device came or changed: perhaps the headset a stream on a stand-in left, or it is
        // ready now to take the stream (see headsetBack).
        if (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_CHANGE) {
            if (facility == PA_SUBSCRIPTION_EVENT_SINK) self->returnToHeadset(self->seekOutput_);
            if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) self->returnToHeadset(self->seekInput_);
        }
        if (type == PA_SUBSCRIPTION_EVENT_NEW) return;
        // A server that keeps no dummy output leaves a stream whose device went on none, and
        // need not say so of the stream itself.
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
            if (facility == PA_SUBSCRIPTION_EVENT_SINK) self->askWhereIs(self->playback_);
            if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) self->askWhereIs(self->record_);
            return;
        }
        if (type != PA_SUBSCRIPTION_EVENT_CHANGE) return;
        if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && self->playback_ != nullptr &&
            pa_stream_get_index(self->playback_) == index) {
            self->askWhereIs(self->playback_);
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT && self->record_ != nullptr &&
                   pa_stream_get_index(self->record_) == index) {
            self->askWhereIs(self->record_);
        }
    }

    void askWhereIs(pa_stream* stream) {
        if (stream == nullptr || offHeadset_.load(std::memory_order_relaxed)) return;
        pa_context* context = loop_.context();
        const std::uint32_t index = pa_stream_get_index(stream);
        track(stream == playback_ ? pa_context_get_sink_input_info(
                                        context, index, &PulseDuplexStream::onSinkInput, this)
                                  : pa_context_get_source_output_info(
                                        context, index, &PulseDuplexStream::onSourceOutput, this));
    }

    static void onSinkInput(pa_context* context, const pa_sink_input_info* info, int eol,
                            void* data) {
        auto* self = static_cast<PulseDuplexStream*>(data);
        if (eol != 0) return self->answered();
        if (info == nullptr) return;
        self->placement_.outputNowhere = info->sink == PA_INVALID_INDEX;
        if (self->placement_.outputNowhere) return self->judgePlacement();
        self->track(pa_context_get_sink_info_by_index(context, info->sink,
                                                      &PulseDuplexStream::onSink, self));
    }

    static void onSourceOutput(pa_context* context, const pa_source_output_info* info, int eol,
                               void* data) {
        auto* self = static_cast<PulseDuplexStream*>(data);
        if (eol != 0) return self->answered();
        if (info == nullptr) return;
        self->placement_.inputNowhere = info->source == PA_INVALID_INDEX;
        if (self->placement_.inputNowhere) return self->judgePlacement();
        self->track(pa_context_get_source_info_by_index(context, info->source,
                                                        &PulseDuplexStream::onSource, self));
    }

    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* context) {
        auto* self = static_cast<PulseDuplexStream*>(context);
        if (eol != 0) return self->answered();
        if (info == nullptr || info->name == nullptr) return;
        self->placement_.output = info->name;
        self->judgePlacement();
    }

    static void onSource(pa_context*, const pa_source_info* info, int eol, void* context) {
        auto* self = static_cast<PulseDuplexStream*>(context);
        if (eol != 0) return self->answered();
        if (info == nullptr || info->name == nullptr) return;
        self->placement_.input = info->name;
        self->placement_.inputIsMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        self->judgePlacement();
    }

    // The search for the real device of one kind that a stream off the headset goes to, and its
    // move there; or, for a stream the station put on a stand-in, the search for the headset it
    // left. One at a time per stream; a server that keeps moving the stream back gets a few
    // moves (see HeadsetRescues).
    struct Seek {
        PulseDuplexStream* self;
        DeviceKind kind;
        bool pending = false;
        bool returning = false;
        // A device came while another search was under way: look again once that ends.
        bool returnWanted = false;
        HeadsetRescues rescues = {};
        // The headset: the device the stream was last seen on that was no stand-in of the
        // station's. The stand-in the station moved it onto while that is missing, as long as
        // it is there.
        std::string headset = {};
        std::string placedOn = {};
        std::string defaultName = {};
        std::vector<SoundDevice> devices = {};
        SoundDevice target = {};
    };

    void judge(Seek& stream, bool onHeadset, const std::string& device) {
        const std::uint64_t now = AudioClock::system().nowNanoseconds();
        if (onHeadset) {
            // Where a move is under way, the server has not had its say yet.
            if (stream.pending) return;
            stream.rescues.onHeadset(now);
            // Anywhere else than its stand-in, a person or the server put it: that is the headset.
            if (device.empty() || device == stream.placedOn) return;
            place(stream, device, {});
            return;
        }
        stream.rescues.offHeadset(now);
        seek(stream);
    }

    // The stream's headset, and the stand-in it sits on while that is missing (none on the
    // headset), kept for the next pair of streams too.
    void place(Seek& seek, const std::string& headset, const std::string& standIn) {
        if (seek.headset == headset && seek.placedOn == standIn) return;
        seek.headset = headset;
        seek.placedOn = standIn;
        std::lock_guard<std::mutex> guard(known_->lock);
        (seek.kind == DeviceKind::output ? known_->output : known_->microphone) = {headset,
                                                                                   standIn};
    }

    pa_stream* streamOf(const Seek& seek) const {
        return seek.kind == DeviceKind::output ? playback_ : record_;
    }

    void returnToHeadset(Seek& seek) {
        // A search under way may yet put the stream on a stand-in: look once it ends.
        if (seek.pending) {
            seek.returnWanted = true;
            return;
        }
        if (seek.placedOn.empty()) return;
        this->seek(seek, true);
    }

    void seek(Seek& seek, bool returning = false) {
        if (seek.pending || offHeadset_.load(std::memory_order_relaxed)) return;
        seek.pending = true;
        seek.returning = returning;
        pa_operation* op =
            pa_context_get_server_info(loop_.context(), &PulseDuplexStream::onServerInfo, &seek);
        if (op == nullptr) return seekEnded(seek, false);
        track(op);
    }

    void seekEnded(Seek& seek, bool moved) {
        seek.pending = false;
        settle(seek, moved);
        if (std::exchange(seek.returnWanted, false)) returnToHeadset(seek);
    }

    void settle(Seek& seek, bool moved) {
        // A stream that stays on its stand-in still has a real device; where it went meanwhile
        // is judged afresh.
        if (!moved && seek.returning) return askWhereIs(streamOf(seek));
        if (!moved) return giveUp();
        // With no headset known yet, the device the station picked is the headset.
        const std::string headset = seek.headset.empty() ? seek.target.name : seek.headset;
        place(seek, headset, seek.target.name == headset ? std::string() : seek.target.name);
        // Where the stream went is known; the server's word on it follows.
        if (seek.kind == DeviceKind::output) {
            placement_.output = seek.target.name;
            placement_.outputNowhere = false;
        } else {
            placement_.input = seek.target.name;
            placement_.inputIsMonitor = false;
            placement_.inputNowhere = false;
        }
        askWhereIs(streamOf(seek));
    }

    static void onServerInfo(pa_context* context, const pa_server_info* info, void* data) {
        auto& seek = *static_cast<Seek*>(data);
        PulseDuplexStream* self = seek.self;
        seek.defaultName.clear();
        seek.devices.clear();
        if (info != nullptr) {
            const char* name = seek.kind == DeviceKind::output ? info->default_sink_name
                                                               : info->default_source_name;
            if (name != nullptr) seek.defaultName = name;
        }
        self->track(
            seek.kind == DeviceKind::output
                ? pa_context_get_sink_info_list(context, &PulseDuplexStream::onSinkListed, &seek)
                : pa_context_get_source_info_list(context, &PulseDuplexStream::onSourceListed,
                                                  &seek));
        self->answered();
    }

    static void onSinkListed(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto& seek = *static_cast<Seek*>(data);
        if (eol != 0) return seek.self->moveToHeadset(seek, eol > 0);
        if (info != nullptr && info->name != nullptr)
            seek.devices.push_back({info->index, info->name, false});
    }

    static void onSourceListed(pa_context*, const pa_source_info* info, int eol, void* data) {
        auto& seek = *static_cast<Seek*>(data);
        if (eol != 0) return seek.self->moveToHeadset(seek, eol > 0);
        if (info != nullptr && info->name != nullptr) {
            seek.devices.push_back(
                {info->index, info->name, info->monitor_of_sink != PA_INVALID_INDEX});
        }
    }

    // The listing is complete (`listed`) or failed.
    void moveToHeadset(Seek& seek, bool listed) {
        pa_stream* stream = streamOf(seek);
        const std::string& current =
            seek.kind == DeviceKind::output ? placement_.output : placement_.input;
        const auto device =
            !listed ? std::nullopt
            : seek.returning
                ? headsetBack(seek.devices, seek.headset, seek.kind, current)
                : headsetDevice(seek.devices, seek.defaultName, seek.kind, seek.headset);
        if (stream == nullptr) {
            seek.pending = false;
        } else if (!device || (!seek.returning && !seek.rescues.mayMove())) {
            seekEnded(seek, false);
        } else {
            seek.target = *device;
            pa_context* context = loop_.context();
            const std::uint32_t index = pa_stream_get_index(stream);
            pa_operation* op =
                seek.kind == DeviceKind::output
                    ? pa_context_move_sink_input_by_index(context, index, device->index,
                                                          &PulseDuplexStream::onMovedThere, &seek)
                    : pa_context_move_source_output_by_index(
                          context, index, device->index, &PulseDuplexStream::onMovedThere, &seek);
            if (op == nullptr) seekEnded(seek, false);
            track(op);
        }
        answered();
    }

    static void onMovedThere(pa_context*, int success, void* data) {
        auto& seek = *static_cast<Seek*>(data);
        PulseDuplexStream* self = seek.self;
        self->seekEnded(seek, success != 0);
        self->answered();
    }

    static void uncork(pa_stream* stream) {
        if (pa_operation* op = pa_stream_cork(stream, 0, nullptr, nullptr)) pa_operation_unref(op);
    }

    // The main loop's thread: no allocation, no lock of ours, no I/O beyond the streams' own.
    // What the server handed over at once is queued whole before any of it runs, so the pacer
    // sees it as one delivery.
    static void onReadable(pa_stream* stream, std::size_t, void* context) {
        auto* self = static_cast<PulseDuplexStream*>(context);
        self->deliveredAt_ = AudioClock::system().nowNanoseconds();
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            if (data != nullptr && self->running_ && self->client_ != nullptr) {
                self->microphone_.take(static_cast<const float*>(data), bytes / bytesPerSample,
                                       [self](const float* samples) {
                                           self->pacer_.push(samples, self->deliveredAt_);
                                       });
            }
            pa_stream_drop(stream);
        }
        if (self->running_ && self->client_ != nullptr) self->runDueCycles(self->deliveredAt_);
    }

    // Every cycle due by `now`, each with its block or a silent one in its place; then the timer
    // for the next.
    void runDueCycles(std::uint64_t now) {
        // On PipeWire the whole graph runs in one cycle: what the server hands over of the
        // microphone at once, it takes of the headset at once too. A PulseAudio source that
        // hands its microphone over in bursts says nothing of its sinks.
        const std::uint32_t serverCycle = onPipeWire_ ? pacer_.blocksTogether() * block : 0;
        if (serverCycle != serverCycle_) {
            serverCycle_ = serverCycle;
            headset_->setServerCycle(serverCycle);
        }
        while (const float* samples = pacer_.next(now)) {
            if (pacer_.followsGap()) echo_->afterGap();
            cycle(samples, block);
        }
        publishPace();
        rearmWatchdog();
    }

    void publishPace() {
        const CyclePacer::Counts& counts = pacer_.counts();
        paceCycles_.store(counts.cycles, std::memory_order_relaxed);
        paceStandIns_.store(counts.standIns, std::memory_order_relaxed);
        paceLate_.store(counts.late, std::memory_order_relaxed);
        paceLost_.store(counts.lost, std::memory_order_relaxed);
        paceBrokenUp_.store(counts.brokenUp, std::memory_order_relaxed);
        paceHeldUp_.store(counts.heldUp, std::memory_order_relaxed);
        paceDropped_.store(counts.dropped, std::memory_order_relaxed);
        paceWaited_.store(counts.waited, std::memory_order_relaxed);
        const std::uint32_t missing = pacer_.standInsInARow();
        if (missing < missingWhenMoved_) missingWhenMoved_ = 0;  // a block came since
        paceSilent_.store(missing - missingWhenMoved_ >= silentCycles, std::memory_order_relaxed);
    }

    // One audio cycle: the microphone in, cleaned of the headset's echo, and the same frames out
    // to the headset, paced. The canceller is handed the two one after the other, a block each,
    // whatever size of piece the server brought the microphone in.
    void cycle(const float* samples, std::uint32_t frames) {
        std::copy(samples, samples + frames, near_);
        echo_->cancelEcho(near_);
        client_->inputCallback(near_, frames);
        renderAndWrite(frames);
    }

    // The monotonic time of the next cycle or stand-in, on the loop's real-time clock.
    pa_usec_t standInTime() const {
        const std::uint64_t now = AudioClock::system().nowNanoseconds();
        const std::uint64_t at = pacer_.wakeAt();
        return pa_rtclock_now() + (at > now ? (at - now) / 1000 : 0);
    }

    void rearmWatchdog() {
        if (watchdog_ != nullptr)
            pa_context_rttime_restart(loop_.context(), watchdog_, standInTime());
    }

    // Renders one block through the client and writes it to the headset at the headset's own
    // clock (see HeadsetPlayback). The canceller hears the block as rendered: played through a
    // clock that runs apart from the microphone's and heard again on the microphone's, the
    // resampled block comes back at the rendered one's rate.
    void renderAndWrite(std::uint32_t frames) {
        const std::uint32_t channels = outputChannels_;
        float* right = channels >= 2 ? right_ : nullptr;
        client_->renderCallback(left_, right, frames);
        echo_->analyzePlayback(left_, right, frames);
        const auto queued = pacedPlaybackQueued(playback_);
        const std::uint32_t play = headset_->pace(left_, right, queued);
        if (play == 0) return;
        // Until the server reports the headset playing, its level can't be seen. Blocks written
        // regardless would pile up ahead of a headset that has not started (the stand-ins run
        // from the start, before the microphone brings anything) and the follower trims a pile
        // only over seconds; so until then a block is played only while the stream has room.
        if (!queued && pa_stream_writable_size(playback_) == 0) return;
        pa_stream_write(playback_, headset_->interleaved(),
                        static_cast<std::size_t>(play) * channels * bytesPerSample, nullptr, 0,
                        PA_SEEK_RELATIVE);
    }

    // The server ends a stream whose device went and has no other to move it to (a headset
    // unplugged with no other output), and every stream when it drops the connection. Our own
    // disconnects come after release() took this callback away, so whatever reaches here is a
    // failure: the cycles stop and the owner, watching failed(), starts afresh.
    static void onStateChange(pa_stream* stream, void* context) {
        auto* self = static_cast<PulseDuplexStream*>(context);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            self->running_ = false;
            self->failed_.store(true, std::memory_order_relaxed);
        }
        // A start may be waiting for the stream in waitUntilReady.
        PulseLoop::signalOnStateChange(stream, &self->loop_);
    }

    // The headset ran dry: the machine holds the server up for longer than its level covers, or
    // held the cycles up themselves, which wrote nothing meanwhile and catch nothing up: no
    // level covers that, and it is not raised for it.
    static void onRanDry(pa_stream*, void* context) {
        auto* self = static_cast<PulseDuplexStream*>(context);
        if (!self->headset_) return;
        const std::uint64_t heldUpAt = self->pacer_.heldUpAt();
        const bool cyclesHeldUp =
            heldUpAt != 0 && AudioClock::system().nowNanoseconds() < heldUpAt + heldUpEchoNs;
        self->headset_->ranDry(cyclesHeldUp);
    }

    // A waiting block's turn, or a block late enough to be stood in for.
    static void onWatchdog(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* context) {
        auto* self = static_cast<PulseDuplexStream*>(context);
        if (!self->running_ || self->client_ == nullptr) return;
        self->runDueCycles(AudioClock::system().nowNanoseconds());
    }

    std::string server_;
    PulseDuplexSizes sizes_;
    std::shared_ptr<KnownHeadsets> known_;
    PulseLoop loop_;
    pa_stream* record_ = nullptr;
    pa_stream* playback_ = nullptr;
    pa_time_event* watchdog_ = nullptr;
    std::uint32_t outputChannels_ = 1;
    std::uint32_t slice_ = 256;
    DuplexAudioClient* client_ = nullptr;
    std::unique_ptr<EchoCanceller> echo_;
    bool running_ = false;
    std::atomic<bool> failed_{false};
    // Written on the loop's thread once the streams run, under the loop's lock before.
    HeadsetPlacement placement_;
    Seek seekOutput_{this, DeviceKind::output};
    Seek seekInput_{this, DeviceKind::microphone};
    // Requests about the placement not fully answered yet; the loop's thread, or its lock.
    int unanswered_ = 0;
    std::atomic<bool> offHeadset_{false};
    CyclePacer pacer_{block, microphonePacing(sizes_)};
    std::uint64_t deliveredAt_ = 0;
    // What the headset's stream is held ahead by for the server's cycle.
    std::uint32_t serverCycle_ = 0;
    bool onPipeWire_ = false;
    std::atomic<std::uint64_t> paceCycles_{0};
    std::atomic<std::uint64_t> paceStandIns_{0};
    std::atomic<std::uint64_t> paceLate_{0};
    std::atomic<std::uint64_t> paceLost_{0};
    std::atomic<std::uint64_t> paceBrokenUp_{0};
    std::atomic<std::uint64_t> paceHeldUp_{0};
    std::atomic<std::uint64_t> paceDropped_{0};
    std::atomic<std::uint64_t> paceWaited_{0};
    std::atomic<bool> paceSilent_{false};
    std::uint32_t missingWhenMoved_ = 0;  // silent cycles in a row when the microphone last moved
    // Made at each start, off the audio thread: the resampler allocates.
    std::optional<HeadsetPlayback> headset_;
    BlockFramer microphone_{block};
    float near_[block] = {};
    float left_[block] = {};
    float right_[block] = {};
};

class PulseDuplexBackend final : public DuplexAudioBackend {
  public:
    PulseDuplexBackend(std::string server, PulseDuplexSizes sizes)
        : server_(std::move(server)), sizes_(sizes) {}

    // The client library is linked in; whether a server answers shows when the stream connects.
    bool findStream() override { return true; }

    Created createStream() override {
        auto stream = std::make_unique<PulseDuplexStream>(server_, sizes_, known_);
        if (auto status = stream->connect(realTime_)) return {status, nullptr};
        return {0, std::move(stream)};
    }

  private:
    std::string server_;
    PulseDuplexSizes sizes_;
    std::shared_ptr<KnownHeadsets> known_ = std::make_shared<KnownHeadsets>();
    RealtimeKit realTime_{&QDBusConnection::systemBus};
};

}  // namespace

std::unique_ptr<DuplexAudioBackend> makePulseDuplexBackend(const std::string& server,
                                                           PulseDuplexSizes sizes) {
    return std::make_unique<PulseDuplexBackend>(server, sizes);
}

}  // namespace talvane
