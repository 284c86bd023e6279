#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dtls.hpp"
#include "rtc/result.hpp"

namespace rtc::srtp {

// Initialises libsrtp once per process; later calls only return the first outcome.
Status init_library();

// SRTP and SRTCP protection in both directions of one DTLS-SRTP association, with replay
// protection on what is received.
class Context {
  public:
    static Result<std::unique_ptr<Context>> create(const dtls::SrtpKeys& keys);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // In place: the packet grows by the authentication tag, or shrinks back on unprotect.
    Status protect_rtp(std::vector<std::uint8_t>& packet);
    Status unprotect_rtp(std::vector<std::uint8_t>& packet);
    Status protect_rtcp(std::vector<std::uint8_t>& packet);
    Status unprotect_rtcp(std::vector<std::uint8_t>& packet);

    struct Sessions;

  private:
    Context();
    std::unique_ptr<Sessions> sessions_;
};

}  // namespace rtc::srtp
