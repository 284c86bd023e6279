/*
 * Runs a DTLS handshake without sockets or timers of its own and derives SRTP keys from it.
 * Received datagrams reach OpenSSL through a memory BIO, and what OpenSSL writes collects in a
 * queue that the caller empties with take_outgoing. Each start or received datagram leads to
 * drive, which advances the handshake, keeps a copy of the flight just sent and arms the
 * retransmission deadline. The caller must then call handle_timeout when next_timeout falls due.
 * The peer is authenticated by comparing its certificate with the fingerprint given to create.
 */
#include "dtls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>

#include "entropy/entropy.hpp"

namespace rtc::dtls {
namespace {

constexpr long kMtu = 1200;
constexpr std::chrono::milliseconds kInitialRto{500};
// With an unanswered flight and punctual calls, resends come at 0.5, 1.5, 3.5, 7.5, 11.5, 15.5 and
// 19.5 s, and the handshake fails at 23.5 s.
constexpr std::chrono::milliseconds kMaxRto{4000};
constexpr int kMaxRetransmits = 7;

std::string openssl_error(std::string_view step) {
    std::string text(step);
    // Reports the oldest queued error; the rest are cleared below so that a later step does not
    // report them as its own.
    unsigned long e = ERR_get_error();
    if (e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return text;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The SHA-256 digest in upper-case colon form, the form create converts the remote fingerprint to;
// empty if hashing fails.
std::string cert_fingerprint(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
    return colon_hex(std::span<const std::uint8_t>(md, len));
}

}  // namespace

std::string colon_hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The separator goes before every byte but the first: 0x0A 0xFF gives "0A:FF", and no
        // bytes give an empty string.
        if (i) s += ':';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

Result<Certificate> Certificate::generate() {
    Certificate c;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) return fail(openssl_error("dtls: key generation"));
    // Ownership passes to the certificate object at once, so the early returns below release the
    // key.
    c.key_.reset(key, EVP_PKEY_free);
    X509* x = X509_new();
    if (!x) return fail(openssl_error("dtls: certificate"));
    c.x509_.reset(x, X509_free);
    std::uint8_t serial[8];
    entropy::fill_or_abort(serial);
    std::uint64_t serial_value = 0;
    for (auto b : serial) serial_value = serial_value << 8 | b;
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(x, 2);
    // The shift leaves a 63-bit serial.
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial_value >> 1);
    // Starting a day in the past tolerates a peer whose clock runs behind.
    X509_gmtime_adj(X509_getm_notBefore(x), -86400);
    X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("rtc"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    if (X509_set_pubkey(x, key) != 1 || X509_sign(x, key, EVP_sha256()) == 0)
        return fail(openssl_error("dtls: certificate signing"));
    c.fingerprint_ = cert_fingerprint(x);
    return c;
}

// The SSL object and the BIO both hold a raw pointer to this struct, so it must keep its address
// while they live; the endpoint holds it by unique_ptr.
struct Endpoint::Impl {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    BIO_METHOD* method = nullptr;
    // Borrowed from the caller of handle_datagram and readable only while has_incoming is set.
    std::span<const std::uint8_t> incoming;
    bool has_incoming = false;
    std::vector<std::vector<std::uint8_t>> outgoing;
    std::string remote_fingerprint;
    bool fingerprint_mismatch = false;

    ~Impl() {
        if (ssl) SSL_free(ssl);  // frees the BIO too
        if (ctx) SSL_CTX_free(ctx);
        // Freed last, since the BIO released with the SSL object refers to this method table.
        if (method) BIO_meth_free(method);
    }
};

namespace {

// A datagram BIO over memory: each write is one outgoing datagram, each read takes the one
// datagram being handled.
int bio_write(BIO* bio, const char* data, int len) {
    auto* impl = static_cast<Endpoint::Impl*>(BIO_get_data(bio));
    impl->outgoing.emplace_back(data, data + len);
    return len;
}

int bio_read(BIO* bio, char* out, int len) {
    auto* impl = static_cast<Endpoint::Impl*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (!impl->has_incoming) {
        // The retry flag makes SSL_get_error report WANT_READ, which drive takes as waiting for
        // the peer and not as a failure.
        BIO_set_retry_read(bio);
        return -1;
    }
    // As with a UDP socket, whatever does not fit the buffer is lost; clearing the flag makes the
    // next read ask for a retry.
    int n = std::min(len, static_cast<int>(impl->incoming.size()));
    std::memcpy(out, impl->incoming.data(), static_cast<std::size_t>(n));
    impl->has_incoming = false;
    return n;
}

long bio_ctrl(BIO*, int cmd, long, void*) {
    switch (cmd) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_DGRAM_QUERY_MTU:
        case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
            return kMtu;
        case BIO_CTRL_WPENDING:
        case BIO_CTRL_PENDING:
            return 0;
        default:
            return 0;
    }
}

int bio_create(BIO* bio) {
    // OpenSSL refuses reads and writes on a BIO not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

// OpenSSL's own DTLS timer is pushed far out: retransmission runs on the caller's clock.
unsigned int far_timer(SSL*, unsigned int) {
    // In microseconds, so one hour; the value still fits 32 unsigned bits.
    return 3'600'000'000u;
}

// The return value replaces OpenSSL's own chain verdict, which would reject a self-signed
// certificate.
int verify_peer(int, X509_STORE_CTX* store) {
    // The certificate is self-signed; trust comes from the fingerprint in the SDP.
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* impl = static_cast<Endpoint::Impl*>(SSL_get_app_data(ssl));
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (!cert || cert_fingerprint(cert) != impl->remote_fingerprint) {
        // Lets drive name the mismatch as the cause instead of a general handshake error.
        impl->fingerprint_mismatch = true;
        return 0;
    }
    return 1;
}

}  // namespace

Endpoint::Endpoint(bool client) : impl_(std::make_unique<Impl>()), client_(client) {}
Endpoint::~Endpoint() = default;

Result<std::unique_ptr<Endpoint>> Endpoint::create(const Certificate& local, bool client,
                                                   std::string remote_fingerprint) {
    std::unique_ptr<Endpoint> e(new Endpoint(client));
    Impl& im = *e->impl_;
    // Hex digits may arrive in either case, while cert_fingerprint yields upper case.
    im.remote_fingerprint = upper(std::move(remote_fingerprint));
    im.ctx = SSL_CTX_new(DTLS_method());
    if (!im.ctx) return fail(openssl_error("dtls: context"));
    SSL_CTX_set_min_proto_version(im.ctx, DTLS1_2_VERSION);
    if (SSL_CTX_use_certificate(im.ctx, local.x509()) != 1 ||
        SSL_CTX_use_PrivateKey(im.ctx, local.key()) != 1)
        return fail(openssl_error("dtls: certificate"));
    SSL_CTX_set_cipher_list(im.ctx,
                            "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                            "ECDHE-ECDSA-CHACHA20-POLY1305");
    // SSL_CTX_set_tlsext_use_srtp returns 0 on success.
    if (SSL_CTX_set_tlsext_use_srtp(im.ctx, "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80") != 0)
        return fail(openssl_error("dtls: srtp profiles"));
    SSL_CTX_set_verify(im.ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verify_peer);
    // Keeps OpenSSL from asking the BIO for an MTU, so the values set below apply.
    SSL_CTX_set_options(im.ctx, SSL_OP_NO_QUERY_MTU);
    SSL_CTX_set_read_ahead(im.ctx, 1);

    im.ssl = SSL_new(im.ctx);
    if (!im.ssl) return fail(openssl_error("dtls: session"));
    SSL_set_app_data(im.ssl, &im);
    im.method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rtc datagrams");
    BIO_meth_set_write(im.method, bio_write);
    BIO_meth_set_read(im.method, bio_read);
    BIO_meth_set_ctrl(im.method, bio_ctrl);
    BIO_meth_set_create(im.method, bio_create);
    BIO* bio = BIO_new(im.method);
    if (!bio) return fail(openssl_error("dtls: bio"));
    BIO_set_data(bio, &im);
    // Passing one BIO for both directions hands over a single reference, which SSL_free releases.
    SSL_set_bio(im.ssl, bio, bio);
    SSL_set_mtu(im.ssl, kMtu);
    DTLS_set_link_mtu(im.ssl, kMtu);
    DTLS_set_timer_cb(im.ssl, far_timer);
    if (client)
        SSL_set_connect_state(im.ssl);
    else
        SSL_set_accept_state(im.ssl);
    return e;
}

// Only a client speaks first; a server merely notes the start and waits for a datagram. Repeated
// calls do nothing.
void Endpoint::start(Clock::time_point now) {
    if (started_) return;
    started_ = true;
    if (client_) (void)drive(now);
}

Status Endpoint::drive(Clock::time_point now) {
    if (failed_) return fail("dtls: failed");
    // Earlier datagrams may still wait in the queue; this index separates them from those written
    // by this call.
    std::size_t before = impl_->outgoing.size();
    if (!connected_) {
        ERR_clear_error();
        int r = SSL_do_handshake(impl_->ssl);
        if (r == 1) {
            connected_ = true;
            retransmit_at_.reset();
            // The server finishes by sending the last flight and cannot tell whether it arrived,
            // so a copy is kept for handle_datagram to resend.
            if (!client_)
                final_flight_.assign(impl_->outgoing.begin() + static_cast<std::ptrdiff_t>(before),
                                     impl_->outgoing.end());
            const SRTP_PROTECTION_PROFILE* p = SSL_get_selected_srtp_profile(impl_->ssl);
            if (!p) {
                failed_ = true;
                return fail("dtls: no srtp profile negotiated");
            }
            SrtpKeys keys;
            std::size_t salt = 14;
            if (p->id == SRTP_AEAD_AES_128_GCM) {
                keys.profile = SrtpProfile::AeadAes128Gcm;
                salt = 12;
            } else if (p->id != SRTP_AES128_CM_SHA1_80) {
                failed_ = true;
                return fail("dtls: unsupported srtp profile");
            }
            // The layout is client key, server key, client salt, server salt. With 14-byte salts
            // that is 60 bytes, the salts starting at 32 and 46; with 12-byte salts it is 56,
            // starting at 32 and 44.
            std::vector<std::uint8_t> material(2 * (16 + salt));
            static const char kLabel[] = "EXTRACTOR-dtls_srtp";
            if (SSL_export_keying_material(impl_->ssl, material.data(), material.size(), kLabel,
                                           sizeof kLabel - 1, nullptr, 0, 0) != 1) {
                failed_ = true;
                return fail(openssl_error("dtls: key export"));
            }
            auto part = [&](std::size_t key_at, std::size_t salt_at) {
                std::vector<std::uint8_t> v(material.begin() + key_at,
                                            material.begin() + key_at + 16);
                v.insert(v.end(), material.begin() + salt_at, material.begin() + salt_at + salt);
                return v;
            };
            auto client_keys = part(0, 32);
            auto server_keys = part(16, 32 + salt);
            // Local keys protect what this side sends, so each role takes the half bearing its own
            // name.
            keys.local = client_ ? client_keys : server_keys;
            keys.remote = client_ ? server_keys : client_keys;
            keys_ = std::move(keys);
        } else {
            int err = SSL_get_error(impl_->ssl, r);
            // Wanting more input is the normal state between flights.
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
                failed_ = true;
                retransmit_at_.reset();
                if (impl_->fingerprint_mismatch)
                    return fail("dtls: peer certificate does not match the fingerprint");
                return fail(openssl_error("dtls: handshake failed"));
            }
        }
    } else {
        // Records after the handshake (alerts, retransmitted Finished) are read and dropped;
        // this session carries no application data over DTLS.
        ERR_clear_error();
        std::uint8_t sink[1500];
        while (SSL_read(impl_->ssl, sink, sizeof sink) > 0) {
        }
        ERR_clear_error();
    }
    // New output means the handshake moved on, so it replaces the stored flight and restarts the
    // backoff. Without output, the running deadline stands. The flight is copied because
    // take_outgoing empties the queue.
    if (!connected_ && impl_->outgoing.size() > before) {
        flight_.assign(impl_->outgoing.begin() + static_cast<std::ptrdiff_t>(before),
                       impl_->outgoing.end());
        rto_ = kInitialRto;
        retransmits_ = 0;
        retransmit_at_ = now + rto_;
    }
    return Ok{};
}

Status Endpoint::handle_datagram(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    // The failure was already returned by the call that hit it, so later datagrams are ignored
    // without repeating it.
    if (failed_) return Ok{};
    if (!started_) started_ = true;
    // A replayed flight carries the record numbers the client already used, so OpenSSL drops
    // it as a duplicate; the server answers a retransmitted client flight itself.
    bool handshake_record = !bytes.empty() && (bytes[0] == 20 || bytes[0] == 22);
    // At most one resend per 250 ms, because a client flight may span several datagrams: arrivals
    // at 0, 10 and 260 ms cause two resends, not three.
    if (connected_ && !client_ && handshake_record && !final_flight_.empty() &&
        (!final_flight_resent_ || now - *final_flight_resent_ >= kInitialRto / 2)) {
        final_flight_resent_ = now;
        for (const auto& d : final_flight_) impl_->outgoing.push_back(d);
    }
    impl_->incoming = bytes;
    impl_->has_incoming = true;
    auto r = drive(now);
    // Cleared even if OpenSSL read nothing, since the caller's bytes may be gone after this call.
    impl_->has_incoming = false;
    return r;
}

Status Endpoint::handle_timeout(Clock::time_point now) {
    // Early or needless calls do nothing, so the caller may pass every clock tick here.
    if (failed_ || connected_ || !retransmit_at_ || now < *retransmit_at_) return Ok{};
    if (retransmits_ >= kMaxRetransmits) {
        failed_ = true;
        retransmit_at_.reset();
        return fail("dtls: handshake timed out");
    }
    ++retransmits_;
    for (const auto& d : flight_) impl_->outgoing.push_back(d);
    rto_ = std::min(rto_ * 2, kMaxRto);
    retransmit_at_ = now + rto_;
    return Ok{};
}

// Empty before the first flight and once the handshake has completed or failed.
std::optional<Clock::time_point> Endpoint::next_timeout() const {
    return retransmit_at_;
}

// Hands over the datagrams in the order written and leaves the queue empty, so each is returned
// once.
std::vector<std::vector<std::uint8_t>> Endpoint::take_outgoing() {
    return std::exchange(impl_->outgoing, {});
}

}  // namespace rtc::dtls
