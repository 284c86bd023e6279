/*
 * Exchanges Opus audio with aiortc in a Python child process, to check the session against an
 * independent stack. The offer goes in through the child's stdin; the answer and later a RESULT
 * line come back on its stdout. Meanwhile one poll loop drives the session over a real UDP socket:
 * it reads the child, feeds in datagrams and timeouts, writes the audio that is due, then drains
 * the output, which also gives the next wake time.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "opus_tone.hpp"
#include "rtc/session.hpp"
#include "skip_unless_ci.hpp"
#include "udp_socket.hpp"

namespace rtc {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPython = "/usr/bin/python3";

// The Python answerer as a child process with its stdin and stdout on pipes.
class Peer {
  public:
    explicit Peer(const char* script) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        // The child moves its pipe ends to descriptors 0 and 1 before exec. If exec fails, _exit
        // ends it without running the exit handlers or flushing the buffers copied from the test
        // process.
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(kPython, kPython, script, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent closed the child's ends above: had it kept the write end of out, read would
        // never report end of file after the child exits.
        stdin_ = in[1];
        stdout_ = out[0];
        ::fcntl(stdout_, F_SETFL, O_NONBLOCK);
    }
    ~Peer() {
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
        // SIGKILL cannot be ignored, so waitpid does not hang on a stuck child, and it reaps the
        // process so that no zombie is left.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int out_fd() const { return stdout_; }
    // Good for one message: it closes stdin after the last byte, so the child sees end of file.
    // The loop is there because write may take only part of the text.
    void write_all(const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            auto n = ::write(stdin_, s.data() + done, s.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
        ::close(stdin_);
        stdin_ = -1;
    }
    // Complete lines read so far.
    std::vector<std::string> read_lines() {
        char buf[4096];
        ssize_t n;
        // The descriptor is non-blocking, so read gives -1 when the pipe is empty and 0 at end of
        // file; both end the loop.
        while ((n = ::read(stdout_, buf, sizeof buf)) > 0)
            pending_.append(buf, static_cast<std::size_t>(n));
        std::vector<std::string> lines;
        std::size_t nl;
        // A line cut off by the end of a read stays in pending_ until its newline arrives in a
        // later call.
        while ((nl = pending_.find('\n')) != std::string::npos) {
            lines.push_back(pending_.substr(0, nl));
            pending_.erase(0, nl + 1);
        }
        return lines;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string pending_;
};

TEST(AiortcInterop, OpusToneBothWaysWithAnIndependentStack) {
    if (std::system(
            (std::string(kPython) + " -c 'import aiortc, av, numpy' 2>/dev/null").c_str()) != 0)
        SKIP_OR_FAIL_IN_CI(std::string(kPython) +
                           " cannot import aiortc, av and numpy (install python3-aiortc)");

    Session session = *Session::create({}, Clock::now());
    Mid send_mid = *session.add_send_section("station");
    std::vector<Mid> slots;
    for (int i = 0; i < 8; ++i) slots.push_back(*session.add_recv_section());
    test_net::UdpSocket socket;
    // The candidate goes in before create_offer because the offer text is all the peer is ever
    // told about our address.
    ASSERT_TRUE(session.add_local_candidate(socket.local()));
    auto offer = *session.create_offer();

    Peer peer(RTC_AIORTC_PEER);
    std::string offer_text;
    std::istringstream offer_lines(offer.sdp);
    // getline strips each newline, so it is put back. The lone "." written after the text marks
    // its end, as it does for the answer coming back.
    for (std::string line; std::getline(offer_lines, line);) offer_text += line + "\n";
    peer.write_all(offer_text + ".\n");

    test_audio::ToneEncoder tone(440);
    test_audio::Decoder decoder;
    std::uint64_t media_time = 0;
    bool in_answer = false, connected = false;
    std::string answer, result;
    std::size_t slot0_packets = 0;
    // Python's start and aiortc's handshakes alone take seconds; beside a machine's worth of other
    // work the whole exchange has taken longer than 25 s. Only a failing run waits this out.
    auto deadline = Clock::now() + 120s;
    auto next_frame = Clock::now();
    Clock::time_point wake = Clock::now();

    while (result.empty() && Clock::now() < deadline) {
        pollfd fds[2] = {{socket.fd(), POLLIN, 0}, {peer.out_fd(), POLLIN, 0}};
        auto until = std::min(wake, next_frame);
        // A time already past gives a negative count, which poll would take as an endless wait;
        // the clamp turns it into 0 and caps the sleep at 50 ms.
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        ::poll(fds, 2, static_cast<int>(std::clamp<long>(ms, 0, 50)));

        for (const std::string& line : peer.read_lines()) {
            if (line == "ANSWER") {
                in_answer = true;
            } else if (in_answer && line == ".") {
                in_answer = false;
                // The answer is parsed only once its "." line has come, since the lines may arrive
                // spread over several passes of the loop.
                auto parsed = SessionDescription::parse(answer);
                ASSERT_TRUE(parsed) << parsed.error().text << "\n" << answer;
                auto accepted = session.accept_answer(offer.pending, *parsed);
                ASSERT_TRUE(accepted) << accepted.error().text << "\n" << answer;
            } else if (in_answer) {
                answer += line + "\n";
            } else if (line.rfind("RESULT ", 0) == 0) {
                // Skips the seven characters of "RESULT " and keeps the numbers; a non-empty
                // result also ends the outer loop.
                result = line.substr(7);
            } else {
                ADD_FAILURE() << "peer: " << line;
            }
        }
        while (auto d = socket.receive())
            ASSERT_TRUE(session.handle_input({Clock::now(), d->source, socket.local(), d->bytes}));
        if (Clock::now() >= wake) {
            ASSERT_TRUE(session.handle_timeout(Clock::now()));
        }
        if (connected && Clock::now() >= next_frame) {
            // Catches up after a late wake: if next_frame is 35 ms past, four frames go out, and
            // media_time still grows by 480 samples, 10 ms at 48 kHz, for each.
            while (next_frame <= Clock::now()) {
                ASSERT_TRUE(
                    session.write_audio(send_mid, media_time, tone.next_frame(), Clock::now()));
                media_time += 480;
                next_frame += 10ms;
            }
        }
        // Runs after all input of this pass, since that input may have queued output. A Timeout
        // means that nothing more is waiting, and its time becomes the next wake.
        while (auto o = session.poll_output()) {
            if (auto* t = std::get_if<Transmit>(&*o)) {
                socket.send_to(t->destination, t->bytes);
            } else if (auto* e = std::get_if<Event>(&*o)) {
                if (std::holds_alternative<event::Connected>(*e)) {
                    connected = true;
                    // Restarts the audio schedule at the connection; otherwise a handshake of 3 s
                    // would be followed by a burst of some 300 overdue frames.
                    next_frame = Clock::now();
                }
                if (auto* f = std::get_if<event::Failed>(e)) FAIL() << f->reason;
                if (auto* m = std::get_if<event::MediaData>(e); m && m->mid == slots[0]) {
                    ++slot0_packets;
                    decoder.decode(m->payload);
                }
            } else {
                wake = std::get<Timeout>(*o).at;
                break;
            }
        }
    }
    ASSERT_TRUE(connected) << "no DTLS connection with aiortc";
    ASSERT_FALSE(result.empty()) << "aiortc gave no result in time";
    double their_frequency = 0;
    std::size_t their_samples = 0;
    // If the text does not parse, the values are 0 and the checks below fail.
    std::istringstream(result) >> their_frequency >> their_samples;
    EXPECT_NEAR(their_frequency, 440, 15) << "the tone we sent, as aiortc decoded it";
    EXPECT_GT(their_samples, 48000u);

    EXPECT_GT(slot0_packets, 50u);
    ASSERT_GT(decoder.samples.size(), 9600u);
    // Leaves out the first 4800 samples, 100 ms, while the decoder settles. The assertion above
    // guarantees that more than 4800 remain to measure.
    std::vector<float> tail(decoder.samples.begin() + 4800, decoder.samples.end());
    EXPECT_NEAR(test_audio::dominant_frequency(tail), 660, 15)
        << "the tone aiortc sent, as we decoded it";
}

}  // namespace
}  // namespace rtc
