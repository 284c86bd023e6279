#pragma once

// The part of a station's engine that the director station, the program feeds and the director
// window use. It exists so that the station logic can be driven by a scripted engine in tests;
// `IntercomStationEngine` is the one that talks to the real engine library.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_bindings/records.hpp"

namespace intercom_engine {
class Engine;
}

namespace talvane {

class StationEngine {
  public:
    virtual ~StationEngine() = default;

    virtual intercom_engine::EngineSnapshot snapshot() = 0;
    // The value handed unchanged to the real-time audio entry points.
    virtual std::uint64_t audioHandle() = 0;

    virtual void setRoute(const std::string& route) = 0;
    virtual void connect(const std::string& server, const std::string& name,
                         const std::string& role, const std::optional<std::string>& token,
                         const std::optional<std::string>& guestId) = 0;
    virtual void connectFeed(const std::string& server, const std::string& name) = 0;
    virtual void disconnect() = 0;
    // The join gate: once held, every start and every lost connection waits until the hold
    // that joinsHeld names (0: none) is allowed.
    virtual void holdJoins() = 0;
    virtual std::uint64_t joinsHeld() = 0;
    virtual void allowJoins(std::uint64_t hold) = 0;

    virtual void setKeys(const std::vector<std::string>& talk,
                         const std::vector<std::string>& listen) = 0;
    virtual void setPartyLevel(const std::string& party, float level) = 0;
    virtual void setPartyEar(const std::string& party, intercom_engine::Ear ear) = 0;
    virtual void setMasterLevel(float level) = 0;
    virtual void setAnnouncementLevel(float level) = 0;
    virtual void setDucking(float amount) = 0;
    virtual void setVoiceActivated(bool enabled) = 0;

    virtual void sendText(const intercom_engine::SignalTarget& target, const std::string& toName,
                          const std::string& text) = 0;
    virtual void clearMessages() = 0;
    virtual void ping(const intercom_engine::SignalTarget& target) = 0;
    virtual void call(const intercom_engine::SignalTarget& target, const std::string& toName) = 0;
    virtual void cancelCall() = 0;
    virtual void answerCall(std::uint64_t id) = 0;
    virtual void declineCall(std::uint64_t id) = 0;
    virtual void dismissPing(std::uint64_t id) = 0;
    virtual void hangUp(const std::string& party) = 0;
    virtual void sendCue(const std::string& party, intercom_engine::CueKind cue) = 0;

    virtual void announce(intercom_engine::AnnouncementTone tone,
                          const std::vector<float>& speech) = 0;
    virtual void stopAnnouncements() = 0;
};

// A station engine of the engine library: created idle and owned for this object's life, or
// borrowed from its owner.
class IntercomStationEngine final : public StationEngine {
  public:
    IntercomStationEngine();
    explicit IntercomStationEngine(std::unique_ptr<intercom_engine::Engine> engine);
    // Drives an engine owned elsewhere (a feed capture's), which must outlive this object.
    explicit IntercomStationEngine(intercom_engine::Engine& borrowed);
    ~IntercomStationEngine() override;
    IntercomStationEngine(const IntercomStationEngine&) = delete;
    IntercomStationEngine& operator=(const IntercomStationEngine&) = delete;

    // The wrapped engine, for the parts that drive it directly (audio I/O, announcer).
    intercom_engine::Engine& engine() { return *engine_; }

    intercom_engine::EngineSnapshot snapshot() override;
    std::uint64_t audioHandle() override;
    void setRoute(const std::string& route) override;
    void connect(const std::string& server, const std::string& name, const std::string& role,
                 const std::optional<std::string>& token,
                 const std::optional<std::string>& guestId) override;
    void connectFeed(const std::string& server, const std::string& name) override;
    void disconnect() override;
    void holdJoins() override;
    std::uint64_t joinsHeld() override;
    void allowJoins(std::uint64_t hold) override;
    void setKeys(const std::vector<std::string>& talk,
                 const std::vector<std::string>& listen) override;
    void setPartyLevel(const std::string& party, float level) override;
    void setPartyEar(const std::string& party, intercom_engine::Ear ear) override;
    void setMasterLevel(float level) override;
    void setAnnouncementLevel(float level) override;
    void setDucking(float amount) override;
    void setVoiceActivated(bool enabled) override;
    void sendText(const intercom_engine::SignalTarget& target, const std::string& toName,
                  const std::string& text) override;
    void clearMessages() override;
    void ping(const intercom_engine::SignalTarget& target) override;
    void call(const intercom_engine::SignalTarget& target, const std::string& toName) override;
    void cancelCall() override;
    void answerCall(std::uint64_t id) override;
    void declineCall(std::uint64_t id) override;
    void dismissPing(std::uint64_t id) override;
    void hangUp(const std::string& party) override;
    void sendCue(const std::string& party, intercom_engine::CueKind cue) override;
    void announce(intercom_engine::AnnouncementTone tone,
                  const std::vector<float>& speech) override;
    void stopAnnouncements() override;

  private:
    std::unique_ptr<intercom_engine::Engine> owned_;
    intercom_engine::Engine* engine_;
};

// The join holds of some stations, read before the application checks that the local server holds
// its port: allowing them afterwards ends only holds that began before the check.
class HeldJoins {
  public:
    // Notes the engine's current hold, if it has one.
    void add(StationEngine& engine);
    bool empty() const { return holds_.empty(); }
    void allow();

  private:
    struct Hold {
        StationEngine* engine;
        std::uint64_t number;
    };
    std::vector<Hold> holds_;
};

}  // namespace talvane
