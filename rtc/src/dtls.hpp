#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/result.hpp"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace rtc::dtls {

using Clock = std::chrono::steady_clock;

// A self-signed ECDSA P-256 certificate with its key and SHA-256 fingerprint.
class Certificate {
  public:
    static Result<Certificate> generate();
    // "AB:CD:..." as SDP writes it.
    const std::string& fingerprint() const { return fingerprint_; }
    X509* x509() const { return x509_.get(); }
    EVP_PKEY* key() const { return key_.get(); }

  private:
    std::shared_ptr<X509> x509_;
    std::shared_ptr<EVP_PKEY> key_;
    std::string fingerprint_;
};

enum class SrtpProfile { Aes128CmSha1_80, AeadAes128Gcm };

// Keying material exported after the handshake (RFC 5764): master key then master salt.
struct SrtpKeys {
    SrtpProfile profile = SrtpProfile::Aes128CmSha1_80;
    std::vector<std::uint8_t> local;
    std::vector<std::uint8_t> remote;
};

// One DTLS 1.2 association over datagrams handed in and out by the caller. OpenSSL never
// sees a socket or keeps time: flights are retransmitted from the caller's clock.
class Endpoint {
  public:
    static Result<std::unique_ptr<Endpoint>> create(const Certificate& local, bool client,
                                                    std::string remote_fingerprint);
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // The client sends its ClientHello; the server only waits.
    void start(Clock::time_point now);
    // A received DTLS datagram. An error means the handshake failed for good.
    Status handle_datagram(std::span<const std::uint8_t> bytes, Clock::time_point now);
    Status handle_timeout(Clock::time_point now);
    std::optional<Clock::time_point> next_timeout() const;
    // Datagrams to send, in order.
    std::vector<std::vector<std::uint8_t>> take_outgoing();

    bool started() const { return started_; }
    bool connected() const { return connected_; }
    bool is_client() const { return client_; }
    const std::optional<SrtpKeys>& srtp_keys() const { return keys_; }

    struct Impl;

  private:
    explicit Endpoint(bool client);
    Status drive(Clock::time_point now);

    std::unique_ptr<Impl> impl_;
    bool client_;
    bool started_ = false;
    bool connected_ = false;
    bool failed_ = false;
    std::optional<SrtpKeys> keys_;
    // The last flight sent while handshaking, replayed byte for byte when it goes unanswered.
    std::vector<std::vector<std::uint8_t>> flight_;
    // The server's last flight (ChangeCipherSpec, Finished), sent again when the client
    // shows it missed it by retransmitting its own final flight.
    std::vector<std::vector<std::uint8_t>> final_flight_;
    std::optional<Clock::time_point> final_flight_resent_;
    std::optional<Clock::time_point> retransmit_at_;
    std::chrono::milliseconds rto_{0};
    int retransmits_ = 0;
};

// Renders a digest as "AB:CD:...".
std::string colon_hex(std::span<const std::uint8_t> bytes);

}  // namespace rtc::dtls
