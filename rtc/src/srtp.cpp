#include "srtp.hpp"

#include <dlfcn.h>
#include <srtp2/srtp.h>

#include <mutex>
#include <string>

namespace rtc::srtp {

struct Context::Sessions {
    srtp_t outbound = nullptr;
    srtp_t inbound = nullptr;
    ~Sessions() {
        if (outbound) srtp_dealloc(outbound);
        if (inbound) srtp_dealloc(inbound);
    }
};

namespace {

// libsrtp is set up once per load of this code and taken down again when the code is unloaded (or
// at exit), so that an engine library loaded a second time starts it afresh and leaves nothing
// behind.
class SrtpLibrary {
  public:
    SrtpLibrary() : status_(srtp_init()) {
        // Where libsrtp is built on NSS, NSS and NSPR set themselves up on first use and have no
        // teardown that is safe while anything else in the process may use them: they stay
        // loaded, with their state, and a later load of this code uses them as they are.
        for (const char* crypto : {"libnss3.so", "libnspr4.so"})
            dlopen(crypto, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
    ~SrtpLibrary() {
        if (status_ == srtp_err_status_ok) srtp_shutdown();
    }
    SrtpLibrary(const SrtpLibrary&) = delete;
    SrtpLibrary& operator=(const SrtpLibrary&) = delete;
    srtp_err_status_t status() const { return status_; }

  private:
    srtp_err_status_t status_;
};

}  // namespace

Status init_library() {
    static const SrtpLibrary library;
    if (library.status() != srtp_err_status_ok)
        return fail("srtp: library init failed (" + std::to_string(library.status()) + ")");
    return Ok{};
}

namespace {

Status make_session(srtp_t* session, const dtls::SrtpKeys& keys, bool outbound) {
    srtp_policy_t policy{};
    if (keys.profile == dtls::SrtpProfile::AeadAes128Gcm) {
        srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
        srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
    } else {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    }
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    const auto& key = outbound ? keys.local : keys.remote;
    // libsrtp reads the key without modifying it despite the non-const parameter.
    policy.key = const_cast<unsigned char*>(key.data());
    // A wider replay window than the default 128 keeps late packets on a jittery link.
    policy.window_size = 1024;
    policy.allow_repeat_tx = 0;
    srtp_err_status_t s = srtp_create(session, &policy);
    if (s != srtp_err_status_ok) return fail("srtp: create failed (" + std::to_string(s) + ")");
    return Ok{};
}

template <class F>
Status apply(std::vector<std::uint8_t>& packet, std::size_t room, F f, const char* what) {
    if (packet.size() > 65536) return fail(std::string(what) + ": packet too large");
    auto size = packet.size();
    packet.resize(size + room);
    int len = static_cast<int>(size);
    srtp_err_status_t s = f(packet.data(), &len);
    if (s != srtp_err_status_ok) {
        packet.resize(size);
        return fail(std::string(what) + " failed (" + std::to_string(s) + ")");
    }
    packet.resize(static_cast<std::size_t>(len));
    return Ok{};
}

}  // namespace

Context::Context() : sessions_(std::make_unique<Sessions>()) {}
Context::~Context() = default;

Result<std::unique_ptr<Context>> Context::create(const dtls::SrtpKeys& keys) {
    if (auto r = init_library(); !r) return r.error();
    std::size_t expected = keys.profile == dtls::SrtpProfile::AeadAes128Gcm ? 28 : 30;
    if (keys.local.size() != expected || keys.remote.size() != expected)
        return fail("srtp: bad key length");
    std::unique_ptr<Context> c(new Context());
    if (auto r = make_session(&c->sessions_->outbound, keys, true); !r) return r.error();
    if (auto r = make_session(&c->sessions_->inbound, keys, false); !r) return r.error();
    return c;
}

Status Context::protect_rtp(std::vector<std::uint8_t>& p) {
    return apply(
        p, SRTP_MAX_TRAILER_LEN,
        [&](std::uint8_t* d, int* len) { return srtp_protect(sessions_->outbound, d, len); },
        "srtp protect");
}

Status Context::unprotect_rtp(std::vector<std::uint8_t>& p) {
    return apply(
        p, 0, [&](std::uint8_t* d, int* len) { return srtp_unprotect(sessions_->inbound, d, len); },
        "srtp unprotect");
}

Status Context::protect_rtcp(std::vector<std::uint8_t>& p) {
    return apply(
        p, SRTP_MAX_TRAILER_LEN + 4,  // SRTCP also appends its 4-byte index
        [&](std::uint8_t* d, int* len) { return srtp_protect_rtcp(sessions_->outbound, d, len); },
        "srtcp protect");
}

Status Context::unprotect_rtcp(std::vector<std::uint8_t>& p) {
    return apply(
        p, 0,
        [&](std::uint8_t* d, int* len) { return srtp_unprotect_rtcp(sessions_->inbound, d, len); },
        "srtcp unprotect");
}

}  // namespace rtc::srtp
