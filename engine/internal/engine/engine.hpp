#pragma once

// One station: its shared state, its audio core and, while connected, its
// network thread "intercom-net". Operations never fail towards the caller;
// what goes wrong becomes a ConnectionStatus or a log line.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio.hpp"
#include "engine/join_gate.hpp"
#include "engine/net.hpp"
#include "engine/records.hpp"
#include "engine/shared.hpp"

namespace engine {

// The seams an engine is built with; the defaults are the real ones.
struct EngineOptions {
    ClockFn clock = &Clock::now;
    net::Body net_body = &net::run;
    std::function<Result<std::shared_ptr<net::Poller>>()> make_poller = &net::Poller::create;
};

class Engine {
  public:
    static std::shared_ptr<Engine> create(EngineOptions options = {});
    explicit Engine(EngineOptions options = {});
    // Disconnects, then withdraws the audio handle before the audio core goes.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void connect(std::string server, std::string name, std::string role,
                 std::optional<std::string> token, std::optional<std::string> guest_id);
    void connect_feed(std::string server, std::string name);
    void disconnect();

    void announce(AnnouncementTone tone, std::vector<float> speech);
    void answer_call(std::uint64_t id);
    void approve_request(std::uint64_t id, std::string role);
    std::uint64_t audio_handle() const { return handle_; }
    void call(SignalTarget target, std::string to_name);
    void cancel_call();
    void clear_messages();
    void decline_call(std::uint64_t id);
    void decline_request(std::uint64_t id);
    void dismiss_cue(std::uint64_t id);
    void dismiss_ping(std::uint64_t id);
    void hang_up(std::string party);
    // The join gate (engine/join_gate.hpp): turns it on and holds the joins.
    void hold_joins();
    // The current hold's number, 0 while the station may join.
    std::uint64_t joins_held() const;
    // Ends hold `hold` when it is still the current one.
    void allow_joins(std::uint64_t hold);
    void move_station(std::uint32_t id, std::string role);
    void network_changed();
    void ping(SignalTarget target);
    void remove_station(std::uint32_t id);
    void send_cue(std::string party, CueKind cue);
    void send_text(SignalTarget target, std::string to_name, std::string text);
    void set_announcement_level(float level);
    void set_camera(std::optional<std::uint16_t> number);
    void set_ducking(float amount);
    void set_keys(std::vector<std::string> talk, std::vector<std::string> listen);
    void set_latency_test(bool enabled);
    void set_master_level(float level);
    void set_mic_gain(float gain);
    void set_noise_cancel(bool enabled);
    void set_party_ear(std::string party, Ear ear);
    void set_party_level(std::string party, float level);
    void set_relay(std::optional<std::string> url);
    void set_route(std::string route);
    void set_sidetone(float level);
    void set_station_level(std::uint32_t station, float level);
    void set_token(std::optional<std::string> token);
    void set_voice_activated(bool enabled);
    void set_voice_sensitivity(float sensitivity);
    EngineSnapshot snapshot();
    void stop_announcements();

    // Not exported: fault injection and the audio entry points' bodies.
    void block_direct(bool on);
    void set_test_paths(std::uint32_t count);
    void drop_signaling();
    void break_audio_path();
    void process_audio(std::span<const float> input, std::span<float> output);
    void process_audio_stereo(std::span<const float> input, std::span<float> left,
                              std::span<float> right);

    shared::Shared& shared() { return *shared_; }

  private:
    struct NetHandle {
        net::CommandSender commands;
        std::thread thread;
        std::shared_ptr<std::optional<net::NetIo>> result;
        std::shared_ptr<net::Poller> poller;
    };

    void start(net::ConnectParams params);
    void send_command(net::Command command);
    void send(proto::ClientMsg msg);
    // Called with keys_ held.
    void publish_keys(const shared::Keys& keys);
    void remove_incoming(std::uint64_t id);
    void remove_request(std::uint64_t id);

    EngineOptions options_;
    std::shared_ptr<shared::Shared> shared_;
    std::unique_ptr<audio::AudioCore> audio_;
    std::uint64_t handle_ = 0;
    Guarded<std::optional<net::NetIo>> net_io_;
    Guarded<std::optional<NetHandle>> net_;
    Guarded<shared::Keys> keys_;
    Guarded<RingProducer<float>> announcements_;
    std::shared_ptr<JoinGate> gate_ = std::make_shared<JoinGate>();
};

// Trims Unicode white space at both ends and keeps at most `max_chars` scalar values.
std::string trim_and_cut(std::string_view text, std::size_t max_chars);

}  // namespace engine
