/*
 * Defines the sound server factories so that they ignore the server name and return objects
 * offering no audio: no unit is found, creating one fails with -1, and the source list is nullopt
 * rather than an empty list. makePulseDuplexBackend has the same signature here as in
 * pulse_duplex_backend.cpp, so one program can link only one of the two.
 */
#include "pulse_capture_backend.hpp"
#include "pulse_device_source.hpp"
#include "pulse_duplex_backend.hpp"

namespace talvane {
namespace {
class NoDuplex final : public DuplexAudioBackend {
  public:
    bool findUnit() override { return false; }
    Created createUnit() override { return {-1, nullptr}; }
};
class NoCapture final : public CaptureBackend {
  public:
    double nominalSampleRate(const AudioInput&) override { return 0; }
    bool findUnit() override { return false; }
    Created createUnit() override { return {-1, nullptr}; }
};
class NoSources final : public AudioDeviceSource {
  public:
    std::optional<std::vector<AudioSourceRecord>> sources() override { return std::nullopt; }
};
}  // namespace
std::unique_ptr<DuplexAudioBackend> makePulseDuplexBackend(const std::string&) {
    return std::make_unique<NoDuplex>();
}
std::unique_ptr<CaptureBackend> makePulseCaptureBackend(const std::string&) {
    return std::make_unique<NoCapture>();
}
std::unique_ptr<AudioDeviceSource> makePulseDeviceSource(const std::string&) {
    return std::make_unique<NoSources>();
}
}  // namespace talvane
