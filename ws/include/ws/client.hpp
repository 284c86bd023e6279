#pragma once

// A WebSocket client over a connected TCP socket, plain or wrapped in TLS.
// The upgrade runs with the socket blocking until a deadline; afterwards the
// socket may be switched to non-blocking and driven by a readiness poller.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ws/codec.hpp"
#include "ws/handshake.hpp"

namespace ws {

using Deadline = std::chrono::steady_clock::time_point;
// Set by whoever no longer wants the result: waits end within a few tens of
// milliseconds with the text "cancelled".
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

enum class Wait : std::uint8_t { Ready, TimedOut, Cancelled };
// Waits until the socket is ready for `events` (poll flags), the deadline
// passes or the wait is cancelled; cancellation is looked at every 50 ms.
Wait wait_ready(int fd, short events, Deadline deadline, const CancelFlag& cancel);

// A byte stream over a connected socket. Reads and writes never block once
// the socket is non-blocking; they report would-block instead.
class Stream {
  public:
    virtual ~Stream() = default;
    struct WouldBlock {};
    struct Closed {};
    struct Error {
        std::string text;
    };
    using IoResult = std::variant<std::size_t, WouldBlock, Closed, Error>;

    virtual IoResult read(std::span<std::uint8_t> into) = 0;
    virtual IoResult write(std::span<const std::uint8_t> bytes) = 0;
    virtual int fd() const = 0;
};

// Takes over a connected TCP socket.
std::unique_ptr<Stream> plain_stream(int fd);

struct TlsOptions {
    // The name the certificate must carry (also sent as SNI).
    std::string server_name;
    // Extra trusted roots in PEM, beside the system's (used by tests).
    std::optional<std::string> ca_pem;
};
// Runs a TLS handshake on a connected TCP socket, verifying the peer's
// certificate chain against the trusted roots and its name; an error text otherwise.
std::variant<std::unique_ptr<Stream>, std::string> tls_stream(int fd, const TlsOptions& options,
                                                              Deadline deadline,
                                                              CancelFlag cancel = nullptr);

class Client {
  public:
    struct HandshakeError {
        std::string text;
        std::optional<int> status;  // the HTTP status when the peer answered with one
    };

    // Sends the upgrade request and waits for the answer until the deadline.
    static std::variant<Client, HandshakeError> open(std::unique_ptr<Stream> stream, const Url& url,
                                                     std::vector<Header> headers, Deadline deadline,
                                                     CancelFlag cancel = nullptr);

    Client(Client&&) noexcept = default;
    Client& operator=(Client&&) noexcept = default;

    int fd() const { return stream_->fd(); }
    // Makes the socket non-blocking; false with errno set on failure.
    bool set_nonblocking();

    // Queues a text frame and writes out what the socket takes; would-block is
    // not an error (the rest goes out with a later flush).
    std::optional<std::string> send_text(std::string_view text);
    // Writes out queued frames; an error text when the socket failed.
    std::optional<std::string> flush();
    bool has_output() const { return codec_.has_output(); }

    // Reads what has arrived and returns the next event, if any, without
    // blocking on a non-blocking socket. Stream errors come back as Failure.
    struct NothingYet {};
    using ReadResult = std::variant<Event, NothingYet>;
    ReadResult read();

    std::uint64_t frames_received() const { return codec_.frames_received(); }

    // Queues a close frame without a status code and writes it out.
    void close();

  private:
    Client(std::unique_ptr<Stream> stream, std::string leftover);

    std::unique_ptr<Stream> stream_;
    Codec codec_;
    bool eof_ = false;
};

}  // namespace ws
