// Interop with the WebRTC stack most media servers use: headless Chromium answers the
// station's offer with its default settings, on loopback. It sends a 440 Hz tone that a
// station's talker must play cleanly (10 ms packets as the offer asks, nothing concealed
// beyond the first frames), and reports through its statistics that it decodes ours.
//
// Chromium is a test dependency (scripts/install-deps); under CI a missing browser fails.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <opus/opus.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio.hpp"
#include "loopback_port.hpp"
#include "opus_tone.hpp"
#include "rtc/session.hpp"
#include "udp_socket.hpp"

namespace {

using namespace std::chrono_literals;
using rtc::Clock;

// One path for both the test's presence check and the child's execv, so the browser looked for is
// the one started.
constexpr const char* kChromium = "/usr/bin/chromium";

// The page: takes the offer, answers with Chromium's defaults, sends a tone on the first
// section the station receives on, and posts its receive statistics twice a second.
constexpr const char* kPage = R"HTML(<!doctype html>
<meta charset="utf-8"><title>interop</title>
<script>
async function post(path, body) {
  await fetch(path, {method: 'POST', body});
}
async function main() {
  const offer = await (await fetch('/offer')).text();
  // Once capture is allowed, Chromium shows host addresses instead of mDNS names.
  try {
    const s = await navigator.mediaDevices.getUserMedia({audio: true});
    s.getTracks().forEach(t => t.stop());
  } catch (e) { await post('/log', 'getUserMedia: ' + e); }
  const ctx = new AudioContext({sampleRate: 48000});
  const osc = ctx.createOscillator();
  osc.frequency.value = 440;
  const gain = ctx.createGain();
  gain.gain.value = 0.5;
  const dest = ctx.createMediaStreamDestination();
  osc.connect(gain).connect(dest);
  osc.start();
  await ctx.resume();
  const pc = new RTCPeerConnection();
  await pc.setRemoteDescription({type: 'offer', sdp: offer});
  // Chromium decodes only what something plays.
  const theirs = pc.getTransceivers().find(t => t.mid === '0');
  const player = new Audio();
  player.srcObject = new MediaStream([theirs.receiver.track]);
  player.play().catch(e => post('/log', 'play: ' + e));
  const mine = pc.getTransceivers().find(t => t.mid === '1');
  mine.direction = 'sendonly';
  await mine.sender.replaceTrack(dest.stream.getAudioTracks()[0]);
  await pc.setLocalDescription(await pc.createAnswer());
  if (pc.iceGatheringState !== 'complete') {
    await new Promise(r => pc.addEventListener('icegatheringstatechange',
        () => { if (pc.iceGatheringState === 'complete') r(); }));
  }
  const sdp = pc.localDescription.sdp.split('\r\n')
      .filter(l => !(l.startsWith('a=candidate:') && l.includes('.local '))).join('\r\n');
  await post('/answer', sdp);
  setInterval(async () => {
    const stats = await pc.getStats();
    let line = '';
    stats.forEach(s => {
      if (s.type === 'inbound-rtp' && s.kind === 'audio' && s.packetsReceived > 0)
        line = s.totalSamplesReceived + ' ' + s.concealedSamples + ' ' + s.totalAudioEnergy +
               ' ' + s.totalSamplesDuration;
    });
    if (line) await post('/stats', line);
  }, 500);
}
main().catch(e => post('/log', 'page: ' + e));
</script>)HTML";

// A tiny HTTP server on loopback for the page and its posts, on a thread of its own.
class PageServer {
  public:
    // The socket listens before the thread starts and before the constructor returns, so a browser
    // given port() can connect at once; early connections wait in the backlog.
    explicit PageServer(std::string offer) : offer_(std::move(offer)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port_ = test_net::bind_loopback(fd_);
        listen(fd_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread sees stop_ after at most one idle poll of 100 ms, or once the request in hand is
    // done. The socket closes only after the join, as serve() uses it until then.
    ~PageServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Empty until the page has posted its answer, so the test's loop can ask on each pass without
    // blocking.
    std::optional<std::string> answer() {
        std::lock_guard lock(mutex_);
        return answer_;
    }
    // The latest post only, since each one replaces the last; an empty string before the first.
    std::string stats() {
        std::lock_guard lock(mutex_);
        return stats_;
    }
    std::vector<std::string> logs() {
        std::lock_guard lock(mutex_);
        return logs_;
    }

  private:
    // Connections are served one at a time, each answered and closed before the next accept. The
    // poll's limit is what lets the loop look at stop_ while nobody connects.
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            handle(c);
            close(c);
        }
    }
    // Reads one request, stores or looks up what its path names, and replies once. The caller owns
    // the descriptor and closes it, so the early returns here leak nothing.
    void handle(int c) {
        std::string request;
        char buf[8192];
        std::size_t header_end = std::string::npos;
        std::size_t length = 0;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            request.append(buf, static_cast<std::size_t>(n));
            // The blank line may arrive split over two reads, so the whole request so far is
            // searched again. Until it is found, the body's length is unknown.
            if (header_end == std::string::npos) {
                header_end = request.find("\r\n\r\n");
                if (header_end == std::string::npos) continue;
                // HTTP header names ignore case, and these are the two spellings accepted. Both
                // are 16 characters long with the colon and space, hence the offset to the digits.
                // A match past the header's end is body text and doesn't count; with no match the
                // length stays 0, as for a GET.
                for (const char* name : {"Content-Length: ", "content-length: "}) {
                    const auto at = request.find(name);
                    if (at != std::string::npos && at < header_end)
                        length = std::strtoul(request.c_str() + at + 16, nullptr, 10);
                }
            }
            // The 4 is the blank line's own "\r\n\r\n": with header_end at 100 and a length of 20,
            // the request is complete at 124 bytes.
            if (request.size() >= header_end + 4 + length) break;
        }
        if (header_end == std::string::npos) return;
        const std::string line = request.substr(0, request.find("\r\n"));
        const std::string body = request.substr(header_end + 4, length);
        std::string reply = "";
        std::string type = "text/plain";
        {
            // Held only while the shared fields are read or written, not during the send below, so
            // a slow browser can't hold up the test's loop.
            std::lock_guard lock(mutex_);
            // The space after the path is part of the match, so "GET /offer" isn't taken for the
            // root page. Any other path, such as an icon request, gets an empty 200.
            if (line.starts_with("GET / ")) {
                reply = kPage;
                type = "text/html";
            } else if (line.starts_with("GET /offer ")) {
                reply = offer_;
            } else if (line.starts_with("POST /answer ")) {
                answer_ = body;
            } else if (line.starts_with("POST /stats ")) {
                stats_ = body;
            } else if (line.starts_with("POST /log ")) {
                logs_.push_back(body);
            }
        }
        const std::string response =
            "HTTP/1.1 200 OK\r\nContent-Type: " + type +
            "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(reply.size()) +
            "\r\nConnection: close\r\n\r\n" + reply;
        (void)send(c, response.data(), response.size(), MSG_NOSIGNAL);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string offer_;
    // Guards answer_, stats_ and logs_, which the server's thread writes and the test reads.
    // offer_ is set before the thread starts and not changed after.
    std::mutex mutex_;
    std::optional<std::string> answer_;
    std::string stats_;
    std::vector<std::string> logs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Headless Chromium on a fresh profile, ended with the test.
class Browser {
  public:
    explicit Browser(const std::string& url) {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a literal.
        char dir_template[] = "/tmp/talvane-chromium-XXXXXX";
        profile_ = mkdtemp(dir_template);
        std::vector<std::string> args = {
            kChromium,
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--use-fake-device-for-media-stream",
            "--use-fake-ui-for-media-stream",
            "--autoplay-policy=no-user-gesture-required",
            // Chromium leaves loopback out of its candidates; where loopback is the only
            // interface it would offer none.
            "--allow-loopback-in-peer-connection",
            "--user-data-dir=" + profile_,
            url,
        };
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            // execv wants a null-terminated array of mutable pointers. They point into the child's
            // own copy of args, which stays in place until the new program replaces it.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(kChromium, argv.data());
            // Reached only if execv fails. _exit leaves without running the exit handlers or
            // flushing the buffers inherited from the test process, which would print its output
            // twice.
            _exit(127);
        }
    }
    // The check matters when fork failed: kill with a pid of -1 would signal every process the
    // user may signal. waitpid reaps the child before its profile is removed.
    ~Browser() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // The overload with an error code reports a failed removal there, where the other would
        // throw out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(profile_, ignored);
    }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

  private:
    pid_t pid_ = -1;
    std::string profile_;
};

// One thread drives the session, the socket and the talker. The first loop runs until three
// seconds of Chromium's tone are heard or 60 s have passed; the checks after it tell which. The
// second loop keeps our own tone going until Chromium's statistics show it was decoded.
TEST(ChromiumInterop, ToneBothWaysWithChromiumsDefaults) {
    if (access(kChromium, X_OK) != 0) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << kChromium << " is missing; run scripts/install-deps";
        GTEST_SKIP() << kChromium << " is missing (scripts/install-deps installs it)";
    }
    ASSERT_TRUE(rtc::initialize());
    rtc::Session session = *rtc::Session::create({}, Clock::now());
    // The order matters: the page looks for our tone on mid '0' and sends its own on mid '1', so
    // the sending section is added first and slots[0] comes next.
    const rtc::Mid send_mid = *session.add_send_section("station");
    std::vector<rtc::Mid> slots;
    for (int i = 0; i < 8; ++i) slots.push_back(*session.add_recv_section());
    test_net::UdpSocket socket;
    // The page fetches the offer once and nothing is signalled to it later, so the local address
    // is given to the session before the offer is made.
    ASSERT_TRUE(session.add_local_candidate(socket.local()));
    auto offer = *session.create_offer();

    // Declared before the browser, so it is there when the page loads and is destroyed after the
    // browser has been killed.
    PageServer page(offer.sdp);
    Browser browser("http://127.0.0.1:" + std::to_string(page.port()) + "/");

    // A pitch other than Chromium's 440 Hz, so that our own tone coming back could not pass for
    // theirs.
    test_audio::ToneEncoder tone(660);
    engine::audio::Talker talker;
    std::vector<float> heard;
    std::vector<int> packet_samples;
    std::uint64_t concealed_at_start = 0;
    std::size_t frames_played = 0;
    bool answered = false, connected = false;
    std::uint64_t media_time = 0;
    Clock::time_point next_frame = Clock::now();
    Clock::time_point wake = Clock::now();
    const auto deadline = Clock::now() + 60s;
    // Three seconds of Chromium's tone, as an audio callback plays it. Heard, not merely played:
    // a loop held up by a busy machine plays the frames it owes at once, ahead of the packets.
    constexpr std::size_t kFramesToHear = 300;
    constexpr std::size_t kSamplesToHear = kFramesToHear * engine::audio::kFrame;

    while (Clock::now() < deadline && heard.size() < kSamplesToHear) {
        pollfd p{socket.fd(), POLLIN, 0};
        const auto until = std::min(wake, next_frame);
        // A time already past gives a negative count, which the clamp turns into 0, a poll that
        // returns at once. The upper bound keeps the page's answer from waiting longer than 20 ms
        // to be looked at.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        poll(&p, 1, static_cast<int>(std::clamp<long>(ms, 0, 20)));

        if (!answered) {
            if (auto sdp = page.answer()) {
                answered = true;
                auto parsed = rtc::SessionDescription::parse(*sdp);
                ASSERT_TRUE(parsed) << parsed.error().text << "\n" << *sdp;
                // offer.pending ties the answer to the offer it was made for. The answered flag
                // keeps this to a single call, though the page server goes on returning the same
                // text.
                auto accepted = session.accept_answer(offer.pending, *parsed);
                ASSERT_TRUE(accepted) << accepted.error().text << "\n" << *sdp;
            }
        }
        while (auto d = socket.receive())
            ASSERT_TRUE(session.handle_input({Clock::now(), d->source, socket.local(), d->bytes}));
        if (Clock::now() >= wake) {
            ASSERT_TRUE(session.handle_timeout(Clock::now()));
        }
        // Catches up on each frame owed: if the loop returns 35 ms after next_frame, it runs for
        // 0, 10, 20 and 30 ms. Stepping from the planned time, not from now, keeps the pace from
        // drifting.
        while (next_frame <= Clock::now()) {
            if (connected) {
                ASSERT_TRUE(
                    session.write_audio(send_mid, media_time, tone.next_frame(), Clock::now()));
            }
            // 480 samples are 10 ms at 48 kHz. The count also runs before the connection is up, so
            // media time keeps step with the clock.
            media_time += 480;
            next_frame += 10ms;
            // The talker plays a frame each 10 ms once Chromium's audio has begun.
            if (talker.jitter.started() || frames_played > 0) {
                const float* f = talker.frame();
                // Read after the eleventh frame() call, so whatever was concealed while playback
                // started is left out of the check below.
                if (frames_played == 10) concealed_at_start = talker.jitter.concealed_count();
                ++frames_played;
                // A frame may be null; it then counts as played but adds nothing to heard, so the
                // loop goes on until enough real samples are in.
                if (f) heard.insert(heard.end(), f, f + engine::audio::kFrame);
            }
        }
        // Outputs are taken until the session gives a timeout, which ends the batch and sets when
        // handle_timeout is due. Input, timeouts and audio were handed in above, so what they
        // caused is sent in this same pass.
        while (auto o = session.poll_output()) {
            if (auto* t = std::get_if<rtc::Transmit>(&*o)) {
                socket.send_to(t->destination, t->bytes);
            } else if (auto* e = std::get_if<rtc::Event>(&*o)) {
                if (std::holds_alternative<rtc::event::Connected>(*e)) connected = true;
                if (auto* f = std::get_if<rtc::event::Failed>(e)) FAIL() << f->reason;
                if (auto* m = std::get_if<rtc::event::MediaData>(e); m && m->mid == slots[0]) {
                    // Read from the packet itself, whatever was negotiated: 480 for 10 ms, 960 for
                    // 20 ms, negative for one that libopus can't parse.
                    packet_samples.push_back(opus_packet_get_nb_samples(
                        m->payload.data(), static_cast<opus_int32>(m->payload.size()), 48000));
                    engine::jitter::RxPacket packet;
                    if (engine::jitter::RxPacket::fill(packet, m->payload, m->timestamp, 0))
                        talker.jitter.push(packet);
                }
            } else {
                wake = std::get<rtc::Timeout>(*o).at;
                break;
            }
        }
    }
    // Reported before the fatal checks, so a page error is shown even when it is the reason no
    // answer came. Each line fails the test, but doesn't end it.
    for (const auto& line : page.logs()) ADD_FAILURE() << "page: " << line;
    ASSERT_TRUE(answered) << "Chromium gave no answer in time";
    ASSERT_TRUE(connected) << "no DTLS connection with Chromium";
    ASSERT_GE(heard.size(), kSamplesToHear) << "Chromium's audio did not arrive in time";

    // Chromium sends what the offer asked for, and every sample of it is played.
    ASSERT_FALSE(packet_samples.empty());
    std::map<int, int> durations;  // samples per packet -> packets
    // The check below compares in whole numbers: of 300 packets, at least 294 must hold 480
    // samples.
    for (int n : packet_samples) ++durations[n];
    std::string shown;
    for (auto [n, count] : durations)
        shown += std::to_string(n) + ":" + std::to_string(count) + " ";
    // Chromium's default is 20 ms; an odd packet while its encoder starts is tolerated.
    EXPECT_GE(durations[480] * 100, static_cast<int>(packet_samples.size()) * 98)
        << "packets other than 10 ms (samples:count) " << shown;
    // Half of all frames were concealed when 20 ms packets were cut to 10 ms; a busy machine
    // may still lose a few frames to late scheduling of this loop.
    EXPECT_LE(talker.jitter.concealed_count() - concealed_at_start, frames_played / 20)
        << "frames concealed after the first of " << frames_played;
    // Accepts 425 to 455 Hz, well clear of our own 660.
    EXPECT_NEAR(test_audio::dominant_frequency(heard), 440, 15);

    // Chromium decodes our 660 Hz tone: samples arrive and carry energy.
    std::string stats;
    const auto stats_deadline = Clock::now() + 20s;
    // In the order the page writes them. Until its first post the text is empty and received stays
    // 0.
    double received = 0, concealed = 0, energy = 0, duration = 0;
    while (Clock::now() < stats_deadline) {
        stats = page.stats();
        std::istringstream(stats) >> received >> concealed >> energy >> duration;
        // More than one second at 48 kHz. Concealed samples are part of this total, so the energy
        // is checked as well: pure silence would add none.
        if (received > 48000) break;
        std::this_thread::sleep_for(100ms);  // polling Chromium's posts, not synchronising
        while (auto d = socket.receive())
            (void)session.handle_input({Clock::now(), d->source, socket.local(), d->bytes});
        // The session still has to be driven while waiting, or our tone would stop. After a sleep
        // of 100 ms about ten frames are due, and they go out together.
        while (next_frame <= Clock::now()) {
            (void)session.write_audio(send_mid, media_time, tone.next_frame(), Clock::now());
            media_time += 480;
            next_frame += 10ms;
        }
        (void)session.handle_timeout(Clock::now());
        // Events are dropped here, and the timeout's time isn't kept, because handle_timeout runs
        // on every pass of this loop.
        while (auto o = session.poll_output()) {
            if (auto* t = std::get_if<rtc::Transmit>(&*o)) socket.send_to(t->destination, t->bytes);
            if (std::holds_alternative<rtc::Timeout>(*o)) break;
        }
    }
    EXPECT_GT(received, 48000) << "Chromium's statistics: " << stats;
    EXPECT_GT(energy, 0) << "Chromium's statistics: " << stats;
}

}  // namespace
