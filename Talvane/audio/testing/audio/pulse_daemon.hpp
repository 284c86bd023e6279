#pragma once

// A private sound server for tests: a user-mode daemon with no real device, a null sink to play
// into and a source to record from (the headset), in a temporary folder of its own. Modules can be
// loaded and unloaded while it runs, as when a device is plugged in or vanishes.
//
// Three servers stand in for what desktops run: a bare PulseAudio with nothing but the test's
// devices; PulseAudio with the configuration its package ships (a dummy output when no device is
// left, stream and device restore, the filters); and PipeWire with WirePlumber and its pulse
// server, on a D-Bus session of their own, as Debian's desktop runs them; and the same PipeWire
// whose pulse server keeps no dummy output, so streams whose device went are left on none.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace talvane::testing {

class PulseDaemon {
  public:
    enum class Kind { bare, packaged, pipewire, pipewireWithoutDummyOutput };
    static bool isPipeWire(Kind kind) {
        return kind == Kind::pipewire || kind == Kind::pipewireWithoutDummyOutput;
    }
    static const char* name(Kind kind);
    // The same as one word, for test names.
    static const char* identifier(Kind kind);

    // Nothing, with `error` set, when the daemon cannot be started or does not answer.
    static std::unique_ptr<PulseDaemon> start(std::string& error, Kind kind = Kind::bare);
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // The address a client passes to reach this daemon.
    const std::string& server() const { return server_; }
    pid_t pid() const { return pid_; }

    static constexpr const char* sinkName = "talvane_test_out";
    // A 440 Hz tone on PulseAudio; a silent source on PipeWire, whose pulse server has no tone.
    static constexpr const char* toneName = "talvane_test_tone";
    // The sink that speakIntoMicrophone plays into, and the source made of its monitor that it
    // makes the default.
    static constexpr const char* microphoneSink = "talvane_test_mic";
    static constexpr const char* voiceName = "talvane_test_voice";

    struct Module {
        std::uint32_t index = 0;
        std::string name;
        std::string arguments;
    };
    // The modules loaded now, in the daemon's order.
    std::vector<Module> modules();

    // The module's index, or nothing when loading failed.
    std::optional<std::uint32_t> loadModule(const std::string& name, const std::string& arguments);
    bool unloadModule(std::uint32_t index);
    bool setDefaultSource(const std::string& name);
    bool setDefaultSink(const std::string& name);
    // Moves every recording stream of the client named `application` onto the source `name`, as
    // a person does in a mixer; the server remembers that place for the application's streams.
    // False when it has none or a move failed.
    bool moveRecordingOf(const std::string& application, const std::string& name);
    // A recording stream that the server takes for one of `application`'s (the same name and
    // role), moved onto the source `name` and closed: what the server then remembers for that
    // application is the place its next stream lands on.
    bool rememberRecordingPlace(const std::string& application, const std::string& role,
                                const std::string& name);

    // A source named `source` made of `sink`'s monitor: the director's audio takes no output's
    // monitor for a microphone, so what plays into `sink` reaches it only through a source of its
    // own. The module's index, or nothing when that failed.
    std::optional<std::uint32_t> sourceFrom(const std::string& sink, const std::string& source);
    // The same, made the default source.
    std::optional<std::uint32_t> microphoneFrom(const std::string& sink, const std::string& source);

    // The headset's two halves, pulled and plugged in again as a person does: the module that
    // makes the device goes and comes back with the same arguments.
    enum class Device { output, microphone };
    bool unplug(Device device);
    bool plugIn(Device device);

    // The devices the streams of the client named `application` are on now: sinks of its
    // playback streams, sources of its recording streams.
    struct Placement {
        std::vector<std::string> outputs;
        std::vector<std::string> inputs;
        bool operator==(const Placement&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Placement& placement) {
            out << "playback on {";
            for (const auto& name : placement.outputs) out << " " << name;
            out << " }, recording on {";
            for (const auto& name : placement.inputs) out << " " << name;
            return out << " }";
        }
    };
    Placement placementOf(const std::string& application);
    // A suspended sink plays nothing, and its monitor records nothing, until it is resumed.
    bool suspendSink(const std::string& name, bool suspend);
    // Stops every process of the server, as a machine busy with other work holds it up, or lets
    // them go on again.
    bool holdUp(bool held);
    // PipeWire only: the whole graph runs in cycles of `frames`, as a person sets it against
    // crackling (0: the graph's own choice again). The streams' blocks follow within a cycle or
    // two. False when the setting was not taken, or on PulseAudio.
    bool forceQuantum(std::uint32_t frames);

    // Records `seconds` of the null sink's monitor, mono float at 48 kHz.
    std::vector<float> recordSinkMonitor(double seconds);

    // A microphone paced like a real one: a second null sink whose monitor, remapped into a
    // source of its own, becomes the default source, fed a steady tone from a thread of its own
    // until the returned object goes.
    class Microphone {
      public:
        ~Microphone();
        Microphone(const Microphone&) = delete;
        Microphone& operator=(const Microphone&) = delete;

      private:
        friend class PulseDaemon;
        Microphone() = default;
        PulseDaemon* daemon_ = nullptr;
        std::uint32_t module_ = 0;
        std::optional<std::uint32_t> voice_;
        std::atomic<bool> running_{true};
        std::thread thread_;
    };
    std::unique_ptr<Microphone> speakIntoMicrophone(double frequency);

  private:
    PulseDaemon() = default;
    bool addHeadset(Kind kind);

    struct Plug {
        std::string module;
        std::string arguments;
        std::optional<std::uint32_t> index;
    };
    Plug& plug(Device device) { return device == Device::output ? output_ : microphone_; }

    std::string folder_;
    std::string server_;
    pid_t pid_ = -1;
    Kind kind_ = Kind::bare;
    Plug output_;
    Plug microphone_;
};

// Schedules the calling thread as a sound card's own thread is, where the system allows: a test's
// thread that plays the part of a device then keeps its pace on a machine busy with other work.
void scheduleAsAudioDevice();

// Frequency of a steady tone by counting rising zero crossings.
double dominantFrequency(const std::vector<float>& samples, double rate);
// The same over 50 ms windows, the median of them: a tone that the sound server interrupted once
// on a busy machine still reads at its pitch.
double typicalFrequency(const std::vector<float>& samples, double rate);

}  // namespace talvane::testing
