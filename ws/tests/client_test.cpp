/*
 * Runs the client against real server threads over local socket pairs: a plain exchange, failed
 * handshakes, and TLS with a certificate made on the spot. Each server thread has one end of the
 * pair and closes it, and the test joins the thread at the end of each case. The client's waits
 * have deadlines, so a missing event shows up as a failed comparison.
 */
#include "ws/client.hpp"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// Makes a fixed point in time, so a deadline covers a whole operation and does not start again
// with each wait.
ws::Deadline in(std::chrono::milliseconds d) {
    return std::chrono::steady_clock::now() + d;
}

ws::Url url(const char* text) {
    // std::get throws if the address was refused, so a bad address in a test shows up at once.
    return std::get<ws::Url>(ws::Url::parse(text));
}

// Reads until the request head is complete.
std::string read_request(int fd) {
    // Reading one byte at a time leaves whatever follows the blank line in the socket for the next
    // reader. If the peer hangs up first, the partial head is returned.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head.push_back(c);
    return head;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
        // gone into an error instead of a SIGPIPE that would end the test program.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Far beyond a healthy exchange over a local socket: a loaded machine only makes it longer.
constexpr auto generous = 20000ms;

// Hangs up once the peer has hung up, or after a generous deadline; a test server holds
// its end open this way instead of for a fixed time.
void close_after_peer(int fd) {
    pollfd p{fd, POLLIN, 0};
    char c;
    for (auto until = in(generous); std::chrono::steady_clock::now() < until;) {
        // recv gives 0 once the peer has closed; bytes that still arrive are read and dropped. The
        // 100 ms wait brings the loop back to check its deadline.
        if (poll(&p, 1, 100) > 0 && recv(fd, &c, 1, 0) <= 0) break;
    }
    close(fd);
}

// Waits for the client's next event on its non-blocking socket.
ws::Event next_event(ws::Client& client) {
    for (auto until = in(generous); std::chrono::steady_clock::now() < until;) {
        auto r = client.read();
        // Any result other than an event counts as "not yet" and is tried again until the
        // deadline.
        if (auto* e = std::get_if<ws::Event>(&r)) return *e;
        // Short waits: a TLS stream may hold decrypted bytes the socket no longer shows.
        pollfd p{client.fd(), POLLIN, 0};
        poll(&p, 1, 50);
    }
    // No test expects this event, so a timeout fails the comparison with a readable text.
    return ws::Failure{"no event"};
}

TEST(Client, OpensSendsAndReceivesOverAPlainSocket) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::thread server([fd = fds[1]] {
        ws::ServerHandshake hs;
        hs.receive(read_request(fd));
        write_all(fd, hs.accept());
        // A text frame from the server right behind the answer.
        write_all(fd, std::string("\x81\x05hello", 7));
        // The text above is a frame written by hand: 0x81 marks a final text frame and 0x05 its
        // unmasked length. The request head was read to its exact end, so this codec is fed frames
        // only.
        ws::Codec codec(ws::Role::Server);
        char buf[256];
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            codec.receive(std::string_view(buf, static_cast<std::size_t>(n)));
            // One event per read is enough because the client waits for each answer before it
            // sends again. A partial frame gives no event and the loop reads on.
            if (auto e = codec.poll_event()) {
                if (auto* t = std::get_if<ws::Text>(&*e)) codec.send_text("echo " + t->data);
                // Output is taken whatever the event was: after the client's close it holds the
                // reply the codec queued by itself. It must be written before close_sent ends the
                // loop.
                auto out = codec.pending_output();
                write_all(fd,
                          std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
                codec.consume_output(out.size());
                if (codec.close_sent()) break;
            }
        }
        close(fd);
    });
    // The socket is already connected, so the address only supplies the Host header and the
    // target.
    auto opened = ws::Client::open(ws::plain_stream(fds[0]), url("ws://127.0.0.1:7700/ws"),
                                   {{"Authorization", "Bearer t"}}, in(generous));
    ASSERT_TRUE(std::holds_alternative<ws::Client>(opened))
        << std::get<ws::Client::HandshakeError>(opened).text;
    auto& client = std::get<ws::Client>(opened);
    ASSERT_TRUE(client.set_nonblocking());
    // This frame may arrive in the same read as the 101 answer, so the test also covers bytes left
    // over from the handshake.
    EXPECT_EQ(next_event(client), ws::Event(ws::Text{"hello"}));
    EXPECT_FALSE(client.send_text("hi"));
    EXPECT_EQ(next_event(client), ws::Event(ws::Text{"echo hi"}));
    client.close();
    // The server echoes the status code it received, so a close without one comes back without
    // code or reason.
    EXPECT_EQ(next_event(client), ws::Event(ws::Closed{std::nullopt, ""}));
    server.join();
}

TEST(Client, HandshakeFailuresCarryTheirCause) {
    struct Case {
        const char* name;
        std::string answer;  // empty: the server never answers
        std::optional<int> status;
    };
    const Case cases[] = {
        {"refused", ws::ServerHandshake::refuse(401, "Unauthorized"), 401},
        {"silent", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::thread server([fd = fds[1], answer = c.answer] {
            read_request(fd);
            if (!answer.empty()) write_all(fd, answer);
            // The silent server must keep its end open, or the client would see a hang-up instead
            // of running into its deadline.
            close_after_peer(fd);
        });
        // Only the silent server is given a short limit: the answer must never race it.
        const auto limit = c.status ? generous : 150ms;
        // Taken before open and used for its deadline as well, so a client that waits out the
        // limit has waited at least that long by this clock.
        const auto started = std::chrono::steady_clock::now();
        auto opened =
            ws::Client::open(ws::plain_stream(fds[0]), url("ws://h/ws"), {}, started + limit);
        const auto waited = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(std::holds_alternative<ws::Client::HandshakeError>(opened));
        const auto& error = std::get<ws::Client::HandshakeError>(opened);
        // The status is present only if an answer was read: 401 for the refusal, none for the
        // timeout.
        EXPECT_EQ(error.status, c.status);
        if (!c.status) {
            EXPECT_EQ(error.text, "timed out");
            EXPECT_GE(waited, limit);
        }
        server.join();
    }
}

// A self-signed certificate for "localhost" and its key.
struct TestCert {
    // The struct owns both OpenSSL objects and frees them in its destructor. pem holds the same
    // certificate as text, for the client to trust.
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string pem;
    TestCert() {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from a minute ago until an hour from now, so it can be used at once.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        // Issuer and subject are the same name, which together with signing by its own key makes
        // the certificate self-signed.
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // The client's name check needs the DNS entry, and CA:TRUE lets the certificate act as its
        // own root.
        for (const char* ext : {"subjectAltName", "basicConstraints"}) {
            const char* value =
                std::string_view(ext) == "subjectAltName" ? "DNS:localhost" : "critical,CA:TRUE";
            X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, ext, value);
            X509_add_ext(cert, e, -1);
            // X509_add_ext stores a copy, so the extension made here must still be freed.
            X509_EXTENSION_free(e);
        }
        // The signature covers all the fields above, so signing comes after the last change to
        // them.
        X509_sign(cert, key, EVP_sha256());
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // data points into the BIO's memory and must be copied before BIO_free.
        pem.assign(data, static_cast<std::size_t>(size));
        BIO_free(bio);
    }
    ~TestCert() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// A TLS server on one end of a socket pair: accepts the handshake, then the
// WebSocket upgrade, then sends one text.
std::thread tls_server(int fd, const TestCert& cert) {
    // The thread holds cert by reference, so the caller must keep it alive until the join. It also
    // takes over fd and closes it.
    return std::thread([fd, &cert] {
        // The test's own server writes through OpenSSL too.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        // SSL_write has no counterpart to MSG_NOSIGNAL, so the signal is blocked instead, for this
        // thread only.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, cert.cert);
        SSL_CTX_use_PrivateKey(ctx, cert.key);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // This fails when the client rejects the certificate; the thread then goes straight to the
        // cleanup.
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char c;
            while (head.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &c, 1) == 1) {
                head.push_back(c);
            }
            ws::ServerHandshake hs;
            hs.receive(head);
            // The answer and a two-byte text frame go out in one write, so the client may decrypt
            // both at once and must then find the frame without new data on the socket.
            const std::string answer = hs.accept() + std::string("\x81\x02ok", 4);
            SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
            SSL_read(ssl, &c, 1);  // until the client goes away
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        close(fd);
    });
}

TEST(Client, TlsVerifiesTheCertificateAndItsName) {
    TestCert cert;
    struct Case {
        const char* name;
        const char* server_name;
        bool trust;
        bool ok;
    };
    // Each failing case has one cause: the second trusts the certificate but asks for another
    // name, the third has the right name but no trust in the certificate.
    const Case cases[] = {
        {"trusted and named", "localhost", true, true},
        {"wrong name", "relay.example.org", true, false},
        {"untrusted", "localhost", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        auto server = tls_server(fds[1], cert);
        // Without trust the certificate is left out of the options, so nothing vouches for it.
        ws::TlsOptions options{c.server_name, c.trust ? std::optional(cert.pem) : std::nullopt};
        auto stream = ws::tls_stream(fds[0], options, in(generous));
        if (!c.ok) {
            // The rejection must come from tls_stream itself, before any WebSocket request is
            // sent.
            ASSERT_TRUE(std::holds_alternative<std::string>(stream));
            EXPECT_TRUE(std::get<std::string>(stream).starts_with("certificate not accepted"))
                << std::get<std::string>(stream);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ws::Stream>>(stream))
                << std::get<std::string>(stream);
            auto opened = ws::Client::open(std::get<std::unique_ptr<ws::Stream>>(std::move(stream)),
                                           url("wss://localhost/r"), {}, in(generous));
            ASSERT_TRUE(std::holds_alternative<ws::Client>(opened))
                << std::get<ws::Client::HandshakeError>(opened).text;
            auto& client = std::get<ws::Client>(opened);
            client.set_nonblocking();
            EXPECT_EQ(next_event(client), ws::Event(ws::Text{"ok"}));
        }
        // The joined thread still uses cert, which is declared outside the loop and so outlives
        // every server.
        server.join();
    }
}

}  // namespace
