#pragma once

// A private sound server for tests: a user-mode daemon with no real device, a null sink to play
// into and a sine source to record from, in a temporary folder of its own. Modules can be loaded
// and unloaded while it runs, as when a device is plugged in or vanishes.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvane::testing {

class PulseDaemon {
  public:
    // Nothing, with `error` set, when the daemon cannot be started or does not answer.
    static std::unique_ptr<PulseDaemon> start(std::string& error);
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // The address a client passes to reach this daemon.
    const std::string& server() const { return server_; }
    pid_t pid() const { return pid_; }

    static constexpr const char* sinkName = "talvane_test_out";
    static constexpr const char* toneName = "talvane_test_tone";
    // The sink whose monitor speakIntoMicrophone makes the default source.
    static constexpr const char* microphoneSink = "talvane_test_mic";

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
    // A suspended sink plays nothing, and its monitor records nothing, until it is resumed.
    bool suspendSink(const std::string& name, bool suspend);

    // Records `seconds` of the null sink's monitor, mono float at 48 kHz.
    std::vector<float> recordSinkMonitor(double seconds);

    // A microphone paced like a real one: a second null sink whose monitor becomes the default
    // source, fed a steady tone from a thread of its own until the returned object goes.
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
        std::atomic<bool> running_{true};
        std::thread thread_;
    };
    std::unique_ptr<Microphone> speakIntoMicrophone(double frequency);

  private:
    PulseDaemon() = default;

    std::string folder_;
    std::string server_;
    pid_t pid_ = -1;
};

// Frequency of a steady tone by counting rising zero crossings.
double dominantFrequency(const std::vector<float>& samples, double rate);
// The same over 50 ms windows, the median of them: a tone that the sound server interrupted once
// on a busy machine still reads at its pitch.
double typicalFrequency(const std::vector<float>& samples, double rate);

}  // namespace talvane::testing
