// Per-packet cost of SRTP and of the whole audio send path, and the time of a DTLS
// handshake between two endpoints over UDP on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>

#include "dtls.hpp"
#include "rtc/session.hpp"
#include "rtp.hpp"
#include "srtp.hpp"

namespace {

using namespace std::chrono_literals;

// Measures the media path in layers: SRTP alone with fixed keys, whole sessions joined in memory,
// and DTLS endpoints talking through real sockets, with certificate generation timed by itself.
// ConnectedPair takes two sessions through offer, answer and handshake on a simulated clock, and
// the send and receive benchmarks then write audio on the section it opened. The handshake
// benchmark instead reads the real clock and creates new endpoints for each round, keeping its
// sockets and certificates.
rtc::dtls::SrtpKeys keys(rtc::dtls::SrtpProfile profile, bool flip) {
    // Key and salt together: 16 + 12 bytes for AEAD_AES_128_GCM, 16 + 14 for
    // AES_CM_128_HMAC_SHA1_80.
    std::size_t n = profile == rtc::dtls::SrtpProfile::AeadAes128Gcm ? 28 : 30;
    rtc::dtls::SrtpKeys k{profile, std::vector<std::uint8_t>(n, 3),
                          std::vector<std::uint8_t>(n, 4)};
    // One side's local keys must be the other's remote keys. Unflipped, local is all 3s; flipped,
    // remote is all 3s, so the receiver opens what the sender sealed.
    if (flip) std::swap(k.local, k.remote);
    return k;
}

// A typical 10 ms Opus voice frame at 32 kb/s is about 40 bytes; 120 covers music feeds.
void BM_SrtpProtectUnprotect(benchmark::State& state) {
    auto profile = state.range(0) == 0 ? rtc::dtls::SrtpProfile::Aes128CmSha1_80
                                       : rtc::dtls::SrtpProfile::AeadAes128Gcm;
    auto sender = std::move(*rtc::srtp::Context::create(keys(profile, false)));
    auto receiver = std::move(*rtc::srtp::Context::create(keys(profile, true)));
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(1)), 0x5A);
    rtc::rtp::Header h{111, false, 0, 0, 0x01020304, "0", 0, 0};
    std::vector<std::uint8_t> packet;
    for (auto _ : state) {
        // SRTP builds each packet's IV from its sequence number and rejects replays, so every
        // packet needs a new one.
        ++h.sequence;
        h.timestamp += 480;
        // The packet is written anew each pass because both contexts work on this same vector. The
        // measured time therefore includes building the RTP packet.
        packet = rtc::rtp::write(h, 1, payload);
        if (!sender->protect_rtp(packet) || !receiver->unprotect_rtp(packet))
            state.SkipWithError("srtp failed");
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetLabel(state.range(0) == 0 ? "AES_CM_128_HMAC_SHA1_80" : "AEAD_AES_128_GCM");
}
// The first argument picks the profile, the second the payload size: {1, 120} is GCM with 120
// bytes.
BENCHMARK(BM_SrtpProtectUnprotect)->Args({0, 40})->Args({1, 40})->Args({0, 120})->Args({1, 120});

// Two connected sessions in memory; what one offerer spends from write_audio to the
// datagram handed out.
struct ConnectedPair {
    // Simulated time, moved only by the constructor. It must be declared before the sessions,
    // whose initializers read it.
    rtc::Clock::time_point now{};
    rtc::Session offerer = *rtc::Session::create({}, now);
    rtc::Session answerer = *rtc::Session::create({}, now);
    rtc::Mid send_mid;

    ConnectedPair() {
        // These addresses are only labels on the datagrams; no socket is bound to them.
        auto a = *rtc::SocketAddr::parse("127.0.0.1:1000");
        auto b = *rtc::SocketAddr::parse("127.0.0.1:2000");
        send_mid = *offerer.add_send_section("station");
        for (int i = 0; i < 8; ++i) (void)offerer.add_recv_section();
        (void)offerer.add_local_candidate(a);
        (void)answerer.add_local_candidate(b);
        // Local candidates are added before this point because none are passed between the
        // sessions separately later.
        auto offer = *offerer.create_offer();
        auto answer = *answerer.accept_offer(*rtc::SessionDescription::parse(offer.sdp));
        (void)offerer.accept_answer(offer.pending, *rtc::SessionDescription::parse(answer));
        // Gives up after 200 steps of 5 ms, one simulated second, without reporting it, which is
        // why BM_SendPathPerPacket asks is_connected() itself.
        for (int i = 0; i < 200 && !(offerer.is_connected() && answerer.is_connected()); ++i) {
            now += 5ms;
            (void)offerer.handle_timeout(now);
            (void)answerer.handle_timeout(now);
            // Lets handshake replies go back and forth up to 20 times within one time step,
            // instead of one exchange per 5 ms.
            for (int k = 0; k < 20; ++k) {
                shuttle(offerer, answerer);
                shuttle(answerer, offerer);
            }
        }
    }
    // Hands over from's datagrams until it has no output or reports a Timeout, taken to mean
    // nothing more is due now. Other outputs are dropped.
    void shuttle(rtc::Session& from, rtc::Session& to) {
        while (auto o = from.poll_output()) {
            if (auto* t = std::get_if<rtc::Transmit>(&*o))
                (void)to.handle_input({now, t->source, t->destination, t->bytes});
            if (std::holds_alternative<rtc::Timeout>(*o)) break;
        }
    }
};

void BM_SendPathPerPacket(benchmark::State& state) {
    ConnectedPair pair;
    if (!pair.offerer.is_connected()) {
        state.SkipWithError("not connected");
        return;
    }
    std::vector<std::uint8_t> frame(40, 0x33);
    std::uint64_t media_time = 0;
    for (auto _ : state) {
        (void)pair.offerer.write_audio(pair.send_mid, media_time, frame, pair.now);
        // 480 samples are 10 ms at 48 kHz. Only the media time advances; pair.now stands still.
        media_time += 480;
        auto o = pair.offerer.poll_output();
        benchmark::DoNotOptimize(o);
    }
}
BENCHMARK(BM_SendPathPerPacket);

// The receiving side of the same path: one SRTP packet in, its MediaData out.
void BM_ReceivePathPerPacket(benchmark::State& state) {
    ConnectedPair pair;
    std::vector<std::uint8_t> frame(40, 0x33);
    std::uint64_t media_time = 0;
    std::vector<rtc::Transmit> packets;
    // The packets are protected ahead of the loop so that only receiving is timed. RTP sequence
    // numbers have 16 bits, so 100000 packets also pass through at least one wrap.
    for (int i = 0; i < 100000; ++i) {
        (void)pair.offerer.write_audio(pair.send_mid, media_time, frame, pair.now);
        media_time += 480;
        // std::get throws if the first output after a write is not a Transmit.
        packets.push_back(std::get<rtc::Transmit>(*pair.offerer.poll_output()));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& t = packets[i++ % packets.size()];
        (void)pair.answerer.handle_input({pair.now, t.source, t.destination, t.bytes});
        auto o = pair.answerer.poll_output();
        benchmark::DoNotOptimize(o);
    }
}
// Keep this no larger than the number of prepared packets: beyond it the index wraps and the
// answerer would be fed replays.
BENCHMARK(BM_ReceivePathPerPacket)->Iterations(100000);

// Owns its descriptor until destruction. The port is left at 0 so the system picks a free one, and
// getsockname then stores it in addr, where the peer's sendto finds it.
struct Udp {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    Udp() {
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    }
    ~Udp() { ::close(fd); }
};

// Client and server endpoints, each with its own UDP socket on 127.0.0.1; certificates are
// made once, outside the measurement.
void BM_DtlsHandshakeOverLoopback(benchmark::State& state) {
    auto client_cert = *rtc::dtls::Certificate::generate();
    auto server_cert = *rtc::dtls::Certificate::generate();
    Udp client_socket, server_socket;
    std::vector<std::uint8_t> buf(2000);
    for (auto _ : state) {
        auto now = rtc::Clock::now();
        // Each endpoint gets its own certificate and the fingerprint it must find on the other
        // side.
        auto client =
            std::move(*rtc::dtls::Endpoint::create(client_cert, true, server_cert.fingerprint()));
        auto server =
            std::move(*rtc::dtls::Endpoint::create(server_cert, false, client_cert.fingerprint()));
        server->start(now);
        client->start(now);
        // Each pass sends what both endpoints have queued, then reads all that has arrived, until
        // both report connected.
        while (!(client->connected() && server->connected())) {
            for (auto& d : client->take_outgoing())
                ::sendto(client_socket.fd, d.data(), d.size(), 0,
                         reinterpret_cast<sockaddr*>(&server_socket.addr),
                         sizeof server_socket.addr);
            for (auto& d : server->take_outgoing())
                ::sendto(server_socket.fd, d.data(), d.size(), 0,
                         reinterpret_cast<sockaddr*>(&client_socket.addr),
                         sizeof client_socket.addr);
            bool moved = false;
            ssize_t n;
            // With MSG_DONTWAIT an empty socket returns -1 at once, which ends the loop.
            while ((n = ::recv(server_socket.fd, buf.data(), buf.size(), MSG_DONTWAIT)) > 0) {
                (void)server->handle_datagram({buf.data(), static_cast<std::size_t>(n)}, now);
                moved = true;
            }
            while ((n = ::recv(client_socket.fd, buf.data(), buf.size(), MSG_DONTWAIT)) > 0) {
                (void)client->handle_datagram({buf.data(), static_cast<std::size_t>(n)}, now);
                moved = true;
            }
            if (!moved) ::usleep(0);
        }
        // Drain the server's last flight so the next round starts clean.
        for (auto& d : server->take_outgoing())
            ::sendto(server_socket.fd, d.data(), d.size(), 0,
                     reinterpret_cast<sockaddr*>(&client_socket.addr), sizeof client_socket.addr);
        // Reads and discards, since a datagram left here would reach the next round's client,
        // which belongs to a different handshake.
        while (::recv(client_socket.fd, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
        }
    }
}
BENCHMARK(BM_DtlsHandshakeOverLoopback)->Unit(benchmark::kMicrosecond);

void BM_CertificateGeneration(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(rtc::dtls::Certificate::generate());
}
BENCHMARK(BM_CertificateGeneration)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
