#pragma once

// The stand-in media server's I/O: one thread, one epoll loop, the listening
// TCP socket, the signalling WebSockets and the room behind them, and the UDP
// socket that all stations' media shares, with the media hub behind it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "http_api.hpp"
#include "media.hpp"
#include "output_queue.hpp"
#include "room.hpp"
#include "ws/codec.hpp"
#include "ws/handshake.hpp"

namespace stand_in {

struct Options {
    std::string name = "Talvane";
    std::uint16_t http_port = 7700;
    std::string bind_address = "0.0.0.0";
    std::optional<std::string> config_path;
    std::optional<std::string> auth_path;
    std::optional<std::string> relay_config_path;
    bool exit_with_parent = false;
    // Test-only: read control lines ("pongs off", "hold next join", ...) from stdin.
    bool test_control = false;
};

// Parses the command line; an error text when it cannot be used.
std::variant<Options, std::string> parse_options(int argc, char** argv);

// Reads the parties and roles of a show file; an error text when it is unreadable.
std::variant<Show, std::string> load_show(const std::string& path);

class Server {
  public:
    // Limits that keep one misbehaving peer, or a crowd of them, from taking the server down.
    static constexpr std::size_t max_connections = 512;
    // Of those, the last ones are kept for this computer (the application's polls, commands,
    // director station and feeds), whatever the network does.
    static constexpr std::size_t loopback_reserve = 64;
    // Connections from one address of the network: a room full of phones behind one address is
    // far fewer than this.
    static constexpr std::size_t max_per_address = 32;
    // Bytes that may wait for one connection behind the message being written to it; past
    // this its peer has stopped reading and the connection is closed. Far above what a station
    // that reads gets in the time its network may stall: crew lists and the show wait only in
    // their newest form.
    static constexpr std::size_t max_queued_output = 256 << 10;
    static constexpr auto upgrade_limit = std::chrono::seconds(5);
    // Time from the upgrade to the station's join; a join that waits for the operator counts.
    static constexpr auto join_limit = std::chrono::seconds(10);
    static constexpr auto accept_pause = std::chrono::milliseconds(100);

    explicit Server(Options options, Show show);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the listening socket and the media socket; the port actually bound, or an error text.
    std::variant<std::uint16_t, std::string> listen();
    // The media socket's port: the listening port's number when that was free.
    std::uint16_t media_port() const { return media_port_; }
    // Runs until stop() or a termination signal.
    void run();
    void stop() { running_ = false; }

  private:
    struct Connection {
        int fd = -1;
        ConnId id = 0;
        bool upgraded = false;
        ws::ServerHandshake handshake;
        std::unique_ptr<ws::Codec> codec;
        OutputQueue out{max_queued_output};  // bytes not yet written
        bool close_after_flush = false;
        bool loopback = false;  // the peer is on this computer
        std::uint32_t peer = 0;  // the peer's IPv4 address, host order
        // A request for the local HTTP interface, while its body is still arriving.
        std::optional<HttpRequest> http;
        std::size_t http_length = 0;
        Clock::time_point accepted_at;
        Clock::time_point upgraded_at;
        bool joined = false;  // it has sent its join
    };
    enum class HttpProgress { NotHttp, Waiting, Answered };
    HttpProgress serve_http(Connection& c, std::string_view more);

    void accept_connections();
    void set_accepting(bool on);
    void drop_stalled_connections(Clock::time_point now);
    // Whether a new connection from `peer` fits the limits.
    bool admits(std::uint32_t peer, bool loopback) const;
    void on_readable(Connection& c);
    void on_text(Connection& c, const std::string& text);
    void apply_actions();
    void apply(std::vector<Action>& actions);
    void queue(Connection& c, std::string_view bytes);
    // Queues what its codec has to send.
    void queue_codec_output(Connection& c);
    // A server message as a WebSocket frame, which is the same for every connection.
    std::shared_ptr<const std::string> frame_of(const proto::ServerMsg& msg);
    void flush(Connection& c);
    void drop(ConnId id, bool graceful);
    void on_control_line(const std::string& line);
    void read_control();
    std::optional<std::string> open_media(std::uint16_t port);
    void read_media();
    void send_transmits();
    int wait_timeout_ms() const;

    Options options_;
    Room room_;
    HttpApi http_api_;
    ws::Codec frames_{ws::Role::Server};
    int epoll_fd_ = -1;
    int listen_fd_ = -1;
    int media_fd_ = -1;
    std::uint16_t media_port_ = 0;
    std::optional<MediaHub> media_;
    bool running_ = true;
    ConnId next_conn_ = 1;
    std::map<ConnId, Connection> connections_;
    std::map<int, ConnId> by_fd_;
    std::map<std::uint32_t, std::size_t> per_address_;  // connections from the network
    std::string control_buffer_;
    Clock::time_point next_tick_;
    bool accepting_ = true;
    // While descriptors ran out, when to try accepting again.
    std::optional<Clock::time_point> accept_retry_at_;
};

}  // namespace stand_in
