#pragma once

// The application's handle on one station's engine. Every method runs the
// binding frame around one exported engine function; what the engine then does
// is the engine's business. The wrapper holds one reference to the engine from
// its creation until it is destroyed, and each call takes one more for its own
// duration, so an engine outlives a call that is still running.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_bindings/ffi_frame.hpp"
#include "engine_bindings/records.hpp"

namespace intercom_engine {

class Engine {
  public:
    // Selects the placeholder, which holds no engine and calls nothing.
    struct NoHandle {};
    // Takes over the one reference that `handle` carries.
    struct UnsafeFromHandle {
        std::uint64_t handle;
    };

    explicit Engine(BindingFrame& frame = BindingFrame::shared());
    explicit Engine(UnsafeFromHandle from, BindingFrame& frame = BindingFrame::shared());
    explicit Engine(NoHandle);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::uint64_t handle() const { return handle_; }
    // A new reference to the same engine, owned by the caller.
    std::uint64_t cloneHandle() const;

    // Ends join hold `hold` when it is still the engine's current one.
    void allowJoins(std::uint64_t hold);
    void announce(AnnouncementTone tone, const std::vector<float>& speech);
    void answerCall(std::uint64_t id);
    void approveRequest(std::uint64_t id, const std::string& role);
    std::uint64_t audioHandle();
    void call(const SignalTarget& target, const std::string& toName);
    void cancelCall();
    void clearMessages();
    void connect(const std::string& server, const std::string& name, const std::string& role,
                 const std::optional<std::string>& token,
                 const std::optional<std::string>& guestId);
    void connectFeed(const std::string& server, const std::string& name);
    void declineCall(std::uint64_t id);
    void declineRequest(std::uint64_t id);
    void disconnect();
    void dismissCue(std::uint64_t id);
    void dismissPing(std::uint64_t id);
    void hangUp(const std::string& party);
    // Turns the join gate on: every start and lost connection then waits for allowJoins.
    void holdJoins();
    // The current join hold's number; 0 while the station may join.
    std::uint64_t joinsHeld();
    void moveStation(std::uint32_t id, const std::string& role);
    void networkChanged();
    void ping(const SignalTarget& target);
    void removeStation(std::uint32_t id);
    void sendCue(const std::string& party, CueKind cue);
    void sendText(const SignalTarget& target, const std::string& toName, const std::string& text);
    void setAnnouncementLevel(float level);
    void setCamera(std::optional<std::uint16_t> number);
    void setDucking(float amount);
    void setKeys(const std::vector<std::string>& talk, const std::vector<std::string>& listen);
    void setLatencyTest(bool enabled);
    void setMasterLevel(float level);
    void setMicGain(float gain);
    void setNoiseCancel(bool enabled);
    void setPartyEar(const std::string& party, Ear ear);
    void setPartyLevel(const std::string& party, float level);
    void setRelay(const std::optional<std::string>& url);
    void setRoute(const std::string& route);
    void setSidetone(float level);
    void setStationLevel(std::uint32_t station, float level);
    void setToken(const std::optional<std::string>& token);
    void setVoiceActivated(bool enabled);
    void setVoiceSensitivity(float sensitivity);
    EngineSnapshot snapshot();
    void stopAnnouncements();

  private:
    // The call frame of one method: interface check, clone, then `call` with the
    // cloned handle, which lowers the arguments and calls the engine function.
    template <class Call>
    auto method(Call&& call);

    BindingFrame* frame_ = nullptr;
    std::uint64_t handle_ = 0;
};

// The object type's converter; no engine function passes an engine as a value.
struct FfiConverterTypeEngine {
    static std::shared_ptr<Engine> lift(std::uint64_t handle,
                                        BindingFrame& frame = BindingFrame::shared());
    static std::uint64_t lower(const Engine& engine);
    static std::shared_ptr<Engine> read(FfiReader& reader,
                                        BindingFrame& frame = BindingFrame::shared());
    static void write(const Engine& engine, FfiWriter& writer);
};
std::shared_ptr<Engine> FfiConverterTypeEngine_lift(std::uint64_t handle);
std::uint64_t FfiConverterTypeEngine_lower(const Engine& engine);

}  // namespace intercom_engine
