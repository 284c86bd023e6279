/*
 * Runs one feed's capture from an input device and exposes the engine tied to it. Calls go
 * straight to the capture held here, except that start first narrows the saved 64-bit channels to
 * int and turns a failure into its description.
 */
#include "feeds/device_feed_capture.hpp"

#include "audio/pulse_capture_backend.hpp"

namespace talvane {
namespace {

// A saved channel beyond what a device can have is passed on as one no device has.
int channel(std::int64_t saved) {
    // The check comes before the cast, so 65536 becomes 65535 instead of being cut to 16 bits, and
    // -1 becomes 65535 too.
    return saved < 0 || saved > 0xffff ? 0xffff : static_cast<int>(saved);
}

}  // namespace

DeviceFeedCapture::DeviceFeedCapture(const std::string& soundServer)
    : DeviceFeedCapture(makePulseCaptureBackend(soundServer)) {}

// engine_ is built from capture_, so capture_ must be declared first.
DeviceFeedCapture::DeviceFeedCapture(std::unique_ptr<CaptureBackend> backend)
    : capture_(std::move(backend)), engine_(capture_.engine()) {}

std::optional<QString> DeviceFeedCapture::start(const AudioInput& device, std::int64_t left,
                                                std::optional<std::int64_t> right) {
    // An absent right channel stays absent, which is not the same as one out of range.
    std::optional<int> rightChannel;
    if (right) rightChannel = channel(*right);
    if (auto failure = capture_.start(device, channel(left), rightChannel))
        return failure->description();
    return std::nullopt;
}

void DeviceFeedCapture::stop() {
    capture_.stop();
}
bool DeviceFeedCapture::isCapturing() const {
    return capture_.isRunning();
}
std::uint64_t DeviceFeedCapture::lastRender() const {
    return capture_.lastRender();
}
std::uint64_t DeviceFeedCapture::clockNanoseconds() const {
    return capture_.clockNanoseconds();
}
StationEngine& DeviceFeedCapture::engine() {
    return engine_;
}

}  // namespace talvane
