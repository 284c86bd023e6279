#pragma once

// The HTTP upgrade that opens a WebSocket, without I/O: the client writes its
// request and reads the answer; the server reads the request and writes its answer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ws {

// A WebSocket URL taken apart: "ws://host[:port]/path?query".
struct Url {
    bool secure = false;  // wss://
    std::string host;     // as written, without brackets for IPv6
    std::uint16_t port = 0;
    bool port_given = false;
    std::string target;  // path and query, at least "/"

    // Fails with a short text on anything that cannot be a WebSocket URL,
    // control characters and spaces included. User-info is dropped, never sent.
    static std::variant<Url, std::string> parse(std::string_view text);
    // host[:port] as the Host header writes it.
    std::string authority() const;

    bool operator==(const Url&) const = default;
};

using Header = std::pair<std::string, std::string>;

// The client's side of the upgrade.
class ClientHandshake {
  public:
    // `key` is the 16 random bytes of Sec-WebSocket-Key.
    ClientHandshake(const Url& url, std::vector<Header> extra_headers,
                    const std::array<std::uint8_t, 16>& key);

    // The request to write.
    const std::string& request() const { return request_; }

    enum class State : std::uint8_t { Pending, Open, Failed };
    // Takes bytes of the answer; bytes after the answer's header stay in
    // leftover() for the frame codec.
    State receive(std::string_view bytes);
    State state() const { return state_; }
    // Why the upgrade failed, when it did.
    const std::string& error() const { return error_; }
    // The HTTP status of the answer, once its status line was read.
    std::optional<int> status() const { return status_; }
    std::string take_leftover() { return std::move(leftover_); }

  private:
    std::string request_;
    std::string expected_accept_;
    std::string buffer_;
    std::string leftover_;
    std::string error_;
    std::optional<int> status_;
    State state_ = State::Pending;
};

// A parsed upgrade request on the server's side.
struct UpgradeRequest {
    std::string method;
    std::string target;
    std::vector<Header> headers;
    std::string key;  // Sec-WebSocket-Key

    // The first header of that name, compared ignoring ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

class ServerHandshake {
  public:
    enum class State : std::uint8_t { Pending, Request, Failed };
    // Takes bytes of the request; the request is complete once the state is Request.
    State receive(std::string_view bytes);
    State state() const { return state_; }
    const UpgradeRequest& request() const { return request_; }
    const std::string& error() const { return error_; }
    std::string take_leftover() { return std::move(leftover_); }

    // The 101 answer that accepts the upgrade.
    std::string accept() const;
    // A plain HTTP answer that refuses it.
    static std::string refuse(int status, std::string_view reason);

  private:
    std::string buffer_;
    std::string leftover_;
    std::string error_;
    UpgradeRequest request_;
    State state_ = State::Pending;
};

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string accept_key(std::string_view key);
std::string base64(std::string_view bytes);

// Largest accepted HTTP header block, in bytes.
inline constexpr std::size_t max_header_bytes = 16 * 1024;

}  // namespace ws
