#pragma once

// A WebSocket codec without I/O (RFC 6455): the caller feeds the bytes it read
// from its stream, takes the events, and writes out the bytes the codec queued.
// It serves both ends: a client masks what it sends, a server does not.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ws {

enum class Role : std::uint8_t { Client, Server };

// Close status codes used by the codec itself.
namespace close_code {
inline constexpr std::uint16_t normal = 1000;
inline constexpr std::uint16_t protocol_error = 1002;
inline constexpr std::uint16_t invalid_data = 1007;
inline constexpr std::uint16_t too_big = 1009;
}  // namespace close_code

// A whole text message (fragments already joined).
struct Text {
    std::string data;
    bool operator==(const Text&) const = default;
};
// A whole binary message.
struct Binary {
    std::vector<std::uint8_t> data;
    bool operator==(const Binary&) const = default;
};
// A pong arrived (pings are answered by the codec itself).
struct Pong {
    std::vector<std::uint8_t> payload;
    bool operator==(const Pong&) const = default;
};
// The peer closed the connection; the codec has queued its close reply.
struct Closed {
    std::optional<std::uint16_t> code;
    std::string reason;
    bool operator==(const Closed&) const = default;
};
// The peer broke the protocol; the codec has queued a close frame and takes no more input.
struct Failure {
    std::string text;
    bool operator==(const Failure&) const = default;
};

using Event = std::variant<Text, Binary, Pong, Closed, Failure>;

class Codec {
  public:
    // Source of client masking keys; the default draws from a generator seeded
    // once from the system's random device.
    using MaskSource = std::function<std::uint32_t()>;

    static constexpr std::size_t default_max_message = 1 << 20;

    explicit Codec(Role role, std::size_t max_message = default_max_message, MaskSource masks = {});

    // Takes bytes read from the stream.
    void receive(std::span<const std::uint8_t> bytes);
    void receive(std::string_view bytes);
    // The next event the received bytes make up, if any.
    std::optional<Event> poll_event();

    void send_text(std::string_view text);
    void send_binary(std::span<const std::uint8_t> data);
    void send_ping(std::span<const std::uint8_t> payload = {});
    // Queues a close frame (once), without a status code when none is given;
    // nothing more is sent after it.
    void send_close(std::optional<std::uint16_t> code = close_code::normal,
                    std::string_view reason = {});

    // Bytes waiting to be written to the stream.
    std::span<const std::uint8_t> pending_output() const;
    void consume_output(std::size_t n);
    bool has_output() const { return out_pos_ < out_.size(); }

    // Every whole frame taken in so far, control frames included: any frame
    // shows that the peer is alive.
    std::uint64_t frames_received() const { return frames_received_; }
    bool close_sent() const { return close_sent_; }
    bool close_received() const { return close_received_; }
    // True once the peer broke the protocol.
    bool failed() const { return failed_; }

  private:
    enum Opcode : std::uint8_t {
        Continuation = 0x0,
        OpText = 0x1,
        OpBinary = 0x2,
        OpClose = 0x8,
        OpPing = 0x9,
        OpPong = 0xA,
    };

    void queue_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload);
    Event fail(std::uint16_t code, std::string text);
    std::optional<Event> on_frame(std::uint8_t opcode, bool fin, std::vector<std::uint8_t> payload);

    Role role_;
    std::size_t max_message_;
    MaskSource masks_;
    std::vector<std::uint8_t> in_;
    std::size_t in_pos_ = 0;
    std::vector<std::uint8_t> out_;
    std::size_t out_pos_ = 0;
    // A fragmented message in progress.
    std::optional<std::uint8_t> fragment_opcode_;
    std::vector<std::uint8_t> fragments_;
    std::uint64_t frames_received_ = 0;
    bool close_sent_ = false;
    bool close_received_ = false;
    bool failed_ = false;
};

}  // namespace ws
