#pragma once

// A feed's capture from one of the computer's inputs, through the sound server, into the feed's
// own engine.

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_backends.hpp"
#include "audio/feed_capture.hpp"
#include "feeds/feed_runner.hpp"
#include "engine_bindings/station_engine.hpp"

namespace talvane {

class DeviceFeedCapture final : public FeedCaptureApi {
  public:
    // Captures through the sound server at `soundServer` (empty: the user's default one).
    explicit DeviceFeedCapture(const std::string& soundServer = {});
    explicit DeviceFeedCapture(std::unique_ptr<CaptureBackend> backend);

    std::optional<QString> start(const AudioInput& device, std::int64_t left,
                                 std::optional<std::int64_t> right) override;
    void stop() override;
    bool isCapturing() const override;
    std::uint64_t lastRender() const override;
    std::uint64_t clockNanoseconds() const override;
    StationEngine& engine() override;

  private:
    FeedCapture capture_;
    IntercomStationEngine engine_;
};

}  // namespace talvane
