/*
 * Carries WebSocket traffic over a connected socket, either directly or through OpenSSL. Both
 * transports sit behind Stream, which turns system and TLS results into a byte count, would-block,
 * closed or an error text, so Client handles them alike. Client::open drives the HTTP upgrade over
 * a stream with a deadline and cancel flag, then moves the stream into a Client along with any
 * bytes that followed the answer. From then on the codec holds all protocol state: sending queues
 * frames and flushes them, reading feeds it bytes until it yields an event. Streams own their
 * descriptor, so dropping one closes the socket.
 */
#include "ws/client.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "entropy/entropy.hpp"
#include "text/text.hpp"

namespace ws {
namespace {

// Reports the oldest queued error, usually the root cause, and empties the rest of this thread's
// queue so that a later call does not pick up stale entries.
std::string openssl_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

bool set_blocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// Meant for a wait that did not end in Ready; anything but Cancelled reads as a timeout.
std::string wait_text(Wait w) {
    return w == Wait::Cancelled ? "cancelled" : "timed out";
}

class PlainStream final : public Stream {
  public:
    explicit PlainStream(int fd) : fd_(fd) {}
    ~PlainStream() override { ::close(fd_); }

    IoResult read(std::span<std::uint8_t> into) override {
        const ssize_t n = recv(fd_, into.data(), into.size(), 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) return Closed{};
        // An interrupted call counts as would-block: nothing was transferred, so the caller can
        // simply try again.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return WouldBlock{};
        return Error{text::errno_text(errno)};
    }
    IoResult write(std::span<const std::uint8_t> bytes) override {
        // MSG_NOSIGNAL makes a vanished peer show up as EPIPE here instead of raising SIGPIPE. The
        // count may be less than asked for, so callers must keep the unsent tail.
        const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return WouldBlock{};
        return Error{text::errno_text(errno)};
    }
    int fd() const override { return fd_; }

  private:
    int fd_;
};

// OpenSSL writes to its socket with write(), which raises SIGPIPE when the
// peer has gone and would end the whole process. Blocking the signal on the
// writing thread turns that into an EPIPE error; the pending signal is never
// delivered.
void block_sigpipe_on_this_thread() {
    // Signal masks belong to a thread, so the flag does too; each writing thread pays for the
    // system call once.
    thread_local bool blocked = false;
    if (blocked) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    blocked = true;
}

// Owns the descriptor, the context and the session, which arrive with the handshake already
// completed.
class TlsStream final : public Stream {
  public:
    TlsStream(int fd, SSL_CTX* ctx, SSL* ssl) : fd_(fd), ctx_(ctx), ssl_(ssl) {}
    ~TlsStream() override {
        // SSL_set_fd leaves the descriptor with the caller, so freeing the session does not close
        // it and the explicit close is needed.
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        ::close(fd_);
    }

    IoResult read(std::span<std::uint8_t> into) override {
        std::size_t n = 0;
        if (SSL_read_ex(ssl_, into.data(), into.size(), &n) == 1) return n;
        // The _ex calls return 0 on any failure, hence the fixed 0 handed to SSL_get_error.
        return failure(SSL_get_error(ssl_, 0));
    }
    IoResult write(std::span<const std::uint8_t> bytes) override {
        block_sigpipe_on_this_thread();
        std::size_t n = 0;
        if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n) == 1) return n;
        return failure(SSL_get_error(ssl_, 0));
    }
    int fd() const override { return fd_; }

  private:
    // Maps OpenSSL's verdict to the Stream results. A TLS close alert gives Closed, and so does a
    // system-call error with errno 0, where the connection ended without one.
    IoResult failure(int code) {
        switch (code) {
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE:
                return WouldBlock{};
            case SSL_ERROR_ZERO_RETURN:
                return Closed{};
            case SSL_ERROR_SYSCALL:
                if (errno == 0) return Closed{};
                if (errno == EAGAIN || errno == EINTR) return WouldBlock{};
                return Error{text::errno_text(errno)};
            default:
                return Error{openssl_text()};
        }
    }
    int fd_;
    SSL_CTX* ctx_;
    SSL* ssl_;
};

// True when at least one certificate was added; entries the store refuses are skipped.
bool add_ca_pem(SSL_CTX* ctx, const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return false;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    bool any = false;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // The add stands left of the || so that it runs for every certificate; the other way
        // round, the first success would short-circuit the rest. The store takes its own
        // reference, so ours is freed.
        any = X509_STORE_add_cert(store, cert) == 1 || any;
        X509_free(cert);
    }
    // The loop ends by failing to find another PEM block, which leaves an error queued that is no
    // real failure.
    ERR_clear_error();
    BIO_free(bio);
    return any;
}

}  // namespace

// Cancellation is checked before the deadline, so it wins when both apply; a null flag means the
// wait cannot be cancelled. A deadline already passed gives TimedOut without looking at the
// socket.
Wait wait_ready(int fd, short events, Deadline deadline, const CancelFlag& cancel) {
    for (;;) {
        if (cancel && cancel->load()) return Wait::Cancelled;
        // Rounded up: a wait rounded down would give up before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Wait::TimedOut;
        pollfd p{fd, events, 0};
        // Short slices keep the cancel flag responsive: with 120 ms left the polls last up to 50,
        // 50 and about 20 ms. An error or hang-up on the socket also counts as Ready, and the next
        // read or write reports it.
        const int n = poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
        if (n > 0) return Wait::Ready;
        if (n < 0 && errno != EINTR) return Wait::TimedOut;
    }
}

std::unique_ptr<Stream> plain_stream(int fd) {
    return std::make_unique<PlainStream>(fd);
}

// Takes ownership of fd at once: every failure path closes it, so the caller must not close it
// again.
std::variant<std::unique_ptr<Stream>, std::string> tls_stream(int fd, const TlsOptions& options,
                                                              Deadline deadline,
                                                              CancelFlag cancel) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        ::close(fd);
        return openssl_text();
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx);
    // Extra roots that yield no certificate fail the call instead of quietly falling back to the
    // system's roots alone.
    if (options.ca_pem && !add_ca_pem(ctx, *options.ca_pem)) {
        SSL_CTX_free(ctx);
        ::close(fd);
        return std::string("unusable trusted certificate");
    }
    SSL* ssl = SSL_new(ctx);
    // Releases everything acquired so far; ssl is null when SSL_new itself failed. The text is
    // built before the call, so it may draw on the error queue or the session.
    auto fail = [&](std::string text) -> std::variant<std::unique_ptr<Stream>, std::string> {
        if (ssl) SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(fd);
        return text;
    };
    if (!ssl) return fail(openssl_text());
    // The certificate must name the host; SNI tells a shared server which one we want.
    if (SSL_set1_host(ssl, options.server_name.c_str()) != 1 ||
        SSL_set_tlsext_host_name(ssl, options.server_name.c_str()) != 1 ||
        SSL_set_fd(ssl, fd) != 1) {
        return fail(openssl_text());
    }
    block_sigpipe_on_this_thread();
    const bool was_blocking = (fcntl(fd, F_GETFL, 0) & O_NONBLOCK) == 0;
    // Non-blocking, so that SSL_connect returns whenever it needs the network and the waiting
    // happens in wait_ready, where deadline and cancellation apply.
    set_blocking(fd, false);
    for (;;) {
        // SSL_get_error also consults this thread's error queue, so an old entry could distort the
        // verdict on this attempt.
        ERR_clear_error();
        const int r = SSL_connect(ssl);
        if (r == 1) break;
        const int code = SSL_get_error(ssl, r);
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
            const Wait w =
                wait_ready(fd, code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, cancel);
            if (w != Wait::Ready) return fail("TLS handshake " + wait_text(w));
            continue;
        }
        // Checked before the general errors because it names the actual reason, such as an expired
        // certificate or a wrong host name.
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            return fail(std::string("certificate not accepted: ") +
                        X509_verify_cert_error_string(verify));
        }
        if (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            return fail(errno == 0 ? "connection closed during TLS handshake"
                                   : text::errno_text(errno));
        }
        return fail(openssl_text());
    }
    if (was_blocking) set_blocking(fd, true);
    // From here the stream owns fd, ctx and ssl.
    return std::unique_ptr<Stream>(std::make_unique<TlsStream>(fd, ctx, ssl));
}

// The peer may send frames right behind its upgrade answer, in the same read. They go into the
// codec first, ahead of anything read later, or the frame stream would lose its start.
Client::Client(std::unique_ptr<Stream> stream, std::string leftover)
    : stream_(std::move(stream)), codec_(Role::Client) {
    codec_.receive(leftover);
}

std::variant<Client, Client::HandshakeError> Client::open(std::unique_ptr<Stream> stream,
                                                          const Url& url,
                                                          std::vector<Header> headers,
                                                          Deadline deadline, CancelFlag cancel) {
    // The key is a nonce; the kernel's generator keeps short-lived connection
    // threads free of the TLS library's per-thread random state.
    std::array<std::uint8_t, 16> key{};
    if (!entropy::fill(key)) {
        return HandshakeError{"no random bytes for the key", std::nullopt};
    }
    ClientHandshake handshake(url, std::move(headers), key);
    const int fd = stream->fd();
    const bool was_blocking = (fcntl(fd, F_GETFL, 0) & O_NONBLOCK) == 0;
    set_blocking(fd, false);
    // Needed on success only: on each error return the stream is destroyed, and the socket closes
    // with it.
    auto restore = [&] {
        if (was_blocking) set_blocking(fd, true);
    };

    std::string_view request = handshake.request();
    while (!request.empty()) {
        auto r = stream->write(
            std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
        if (auto* n = std::get_if<std::size_t>(&r)) {
            // A write may take only part: if 100 of 300 bytes went out, the loop continues with
            // the other 200.
            request.remove_prefix(*n);
        } else if (std::holds_alternative<Stream::WouldBlock>(r)) {
            if (const Wait w = wait_ready(fd, POLLOUT, deadline, cancel); w != Wait::Ready) {
                return HandshakeError{wait_text(w), std::nullopt};
            }
        } else if (auto* e = std::get_if<Stream::Error>(&r)) {
            return HandshakeError{e->text, std::nullopt};
        } else {
            return HandshakeError{"connection closed", std::nullopt};
        }
    }
    std::array<std::uint8_t, 4096> buf{};
    while (handshake.state() == ClientHandshake::State::Pending) {
        auto r = stream->read(buf);
        if (auto* n = std::get_if<std::size_t>(&r)) {
            handshake.receive(std::string_view(reinterpret_cast<const char*>(buf.data()), *n));
        } else if (std::holds_alternative<Stream::WouldBlock>(r)) {
            if (const Wait w = wait_ready(fd, POLLIN, deadline, cancel); w != Wait::Ready) {
                return HandshakeError{wait_text(w), std::nullopt};
            }
        } else if (auto* e = std::get_if<Stream::Error>(&r)) {
            return HandshakeError{e->text, std::nullopt};
        } else {
            return HandshakeError{"connection closed", std::nullopt};
        }
    }
    // Pending has ended, so the state is Open or Failed; the HTTP status goes along to let the
    // caller tell a refusal from a broken connection.
    if (handshake.state() == ClientHandshake::State::Failed) {
        return HandshakeError{handshake.error(), handshake.status()};
    }
    restore();
    return Client(std::move(stream), handshake.take_leftover());
}

// open() gives a socket that arrived blocking back in blocking mode, so call this before driving
// the client from a poller.
bool Client::set_nonblocking() {
    return set_blocking(stream_->fd(), false);
}

std::optional<std::string> Client::send_text(std::string_view text) {
    codec_.send_text(text);
    return flush();
}

// Stops at would-block with the unsent bytes still in the codec; has_output() then stays true, and
// the caller should flush again once the socket is writable.
std::optional<std::string> Client::flush() {
    while (codec_.has_output()) {
        auto r = stream_->write(codec_.pending_output());
        if (auto* n = std::get_if<std::size_t>(&r)) {
            codec_.consume_output(*n);
        } else if (std::holds_alternative<Stream::WouldBlock>(r)) {
            return std::nullopt;
        } else if (auto* e = std::get_if<Stream::Error>(&r)) {
            return e->text;
        } else {
            return std::string("connection closed");
        }
    }
    return std::nullopt;
}

// Call until NothingYet before polling the socket again: one read can bring several frames, and
// those already held by the codec, including leftovers of the upgrade, do not make the socket
// readable.
Client::ReadResult Client::read() {
    for (;;) {
        if (auto event = codec_.poll_event()) {
            // The codec may have queued an answer (a pong, a close echo).
            if (codec_.has_output()) flush();
            return *event;
        }
        // Reached only when the codec has no more events, so messages received before the end of
        // the stream are delivered first. Every later call returns this failure again.
        if (eof_) return Event(Failure{"connection closed"});
        std::array<std::uint8_t, 16384> buf{};
        auto r = stream_->read(buf);
        if (auto* n = std::get_if<std::size_t>(&r)) {
            codec_.receive(std::span<const std::uint8_t>(buf.data(), *n));
        } else if (std::holds_alternative<Stream::WouldBlock>(r)) {
            return NothingYet{};
        } else if (auto* e = std::get_if<Stream::Error>(&r)) {
            return Event(Failure{e->text});
        } else {
            eof_ = true;
        }
    }
}

void Client::close() {
    // The explicit nullopt matters, as the default argument would send status 1000. The socket
    // itself stays open until the Client is destroyed, so the peer's reply can still be read.
    codec_.send_close(std::nullopt);
    flush();
}

}  // namespace ws
