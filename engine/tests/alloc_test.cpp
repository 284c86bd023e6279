// Proves that the audio path never allocates, locks or calls the system, but
// for the one write that wakes the network thread when it listens for frames.
//
// This binary replaces the global allocation functions and pthread_mutex_lock
// and counts every call made by a thread while it is marked as the audio
// thread. Further tests run the same load in a child process whose only
// thread is under seccomp: in strict mode, where any system call other than
// read, write and exit kills the process; and, with the network thread
// listening, under a filter that lets through nothing but writes to the
// frame wake's own eventfd.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "engine/audio.hpp"
#include "test_support.hpp"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
// The real lock under its versioned internal name, so the replacement below can forward to it.
int real_pthread_mutex_lock(pthread_mutex_t*);
__asm__(".symver real_pthread_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
}

namespace {

thread_local bool t_watch = false;
std::atomic<long> g_allocations{0};
std::atomic<long> g_frees{0};
std::atomic<long> g_locks{0};

void note_alloc() {
    if (t_watch) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
    note_alloc();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    note_alloc();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    note_alloc();
    return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
    note_alloc();
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
    note_alloc();
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
    note_alloc();
    *out = __libc_memalign(a, n);
    return *out ? 0 : ENOMEM;
}
void free(void* p) {
    if (t_watch && p) g_frees.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}
int pthread_mutex_lock(pthread_mutex_t* m) {
    if (t_watch) g_locks.fetch_add(1, std::memory_order_relaxed);
    return real_pthread_mutex_lock(m);
}
}

void* operator new(std::size_t n) {
    void* p = malloc(n == 0 ? 1 : n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    void* p = memalign(static_cast<std::size_t>(a), n == 0 ? 1 : n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return operator new(n, a);
}
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete[](void* p) noexcept {
    free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    free(p);
}

namespace engine {
namespace {

using test::FakeClock;

// Eight talkers (one of them a program feed), announcements queued, ducking,
// ears, sidetone and, for the second half, the latency test.
class AudioLoad {
  public:
    static constexpr int kCalls = 4000;
    static constexpr int kDistinctFrames = 100;

    explicit AudioLoad(std::shared_ptr<FrameWake> frames = nullptr)
        : shared_(std::make_shared<shared::Shared>(&FakeClock::now)) {
        auto [mic_tx, mic_rx] = make_ring<float>(audio::kMicRing);
        auto [pkt_tx, pkt_rx] = make_ring<jitter::RxPacket>(audio::kPacketRing);
        auto [ann_tx, ann_rx] = make_ring<float>(audio::kAnnouncementRing);
        mic_ = std::move(mic_rx);
        packets_ = std::move(pkt_tx);
        announcements_ = std::move(ann_tx);
        core_ = std::make_unique<audio::AudioCore>(shared_, std::move(mic_tx), std::move(pkt_rx),
                                                   std::move(ann_rx), std::move(frames));
        handle_ = audio::register_core(core_.get());
        for (std::size_t s = 0; s < kSlots; ++s) {
            shared_->slot_ear[s].store(static_cast<std::uint8_t>(s % 3));
            shared_->slot_gain[s].store(0.5f);
        }
        shared_->slot_program[7].store(true);
        shared_->mic_live.store(true);
        shared_->sidetone.store(0.3f);
        test::Encoder enc;
        test::Sine sine(330, 0.4);
        for (int i = 0; i < kDistinctFrames; ++i) {
            auto f = sine.next(audio::kFrame);
            frames_.push_back(enc.encode(f.data(), 0, 0));
        }
        announcements_.push(std::vector<float>(audio::kAnnouncementRing, 0.1f));
        input_.assign(audio::kFrame, 0.2f);
        out_.assign(audio::kFrame, 0.0f);
        right_.assign(audio::kFrame, 0.0f);
        mic_frame_.assign(audio::kFrame, 0.0f);
    }
    ~AudioLoad() { audio::withdraw_core(handle_); }

    // Everything below runs without allocation, lock or system call.
    bool run() {
        bool ok = true;
        for (int call = 0; call < kCalls; ++call) {
            if (call == kCalls / 2) shared_->latency_test.store(true);
            for (std::uint8_t s = 0; s < kSlots; ++s) {
                jitter::RxPacket p = frames_[static_cast<std::size_t>(call % kDistinctFrames)];
                p.timestamp = static_cast<std::uint64_t>(call) * audio::kFrame;
                p.slot = s;
                packets_.try_push(p);
            }
            if (call % 500 == 250) shared_->slot_generation[3].fetch_add(1);
            if (call % 2 == 0) {
                ok &= audio::process_handle(handle_, input_, out_);
            } else {
                ok &= audio::process_stereo_handle(handle_, input_, out_, right_);
            }
            while (mic_.size() >= audio::kFrame) mic_.pop(mic_frame_);
        }
        return ok;
    }

    shared::Shared& shared() { return *shared_; }
    audio::AudioCore& core() { return *core_; }

  private:
    std::shared_ptr<shared::Shared> shared_;
    RingConsumer<float> mic_;
    RingProducer<jitter::RxPacket> packets_;
    RingProducer<float> announcements_;
    std::unique_ptr<audio::AudioCore> core_;
    std::uint64_t handle_ = 0;
    std::vector<jitter::RxPacket> frames_;
    std::vector<float> input_, out_, right_, mic_frame_;
};

void expectNoAllocationAndNoLock(std::shared_ptr<FrameWake> frames) {
    AudioLoad load(std::move(frames));
    // The hooks must see ordinary allocations, or a zero below proves nothing.
    t_watch = true;
    std::vector<int>* probe = new std::vector<int>(10);
    delete probe;
    void* m = std::malloc(16);
    std::free(m);
    std::mutex mutex;
    mutex.lock();
    mutex.unlock();
    t_watch = false;
    ASSERT_GE(g_allocations.load(), 2);
    ASSERT_GE(g_frees.load(), 2);
    ASSERT_GE(g_locks.load(), 1);
    g_allocations = 0;
    g_frees = 0;
    g_locks = 0;

    t_watch = true;
    const bool ok = load.run();
    t_watch = false;

    EXPECT_TRUE(ok);
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(g_frees.load(), 0);
    EXPECT_EQ(g_locks.load(), 0);
    // The load was real: talkers decoded, ducking and the latency test ran.
    EXPECT_GT(load.shared().slot_peak[0].load(), 0.1f);
    EXPECT_LT(load.core().duck_gain(), 0.5f);
    EXPECT_GT(load.shared().jitter_frames.load(), 0u);
    EXPECT_GT(load.shared().loopback_count.load(), 0u);
}

TEST(AudioPath, NoAllocationAndNoLockOverThousandsOfCalls) {
    expectNoAllocationAndNoLock(nullptr);
}

TEST(AudioPath, NoAllocationAndNoLockWhileWakingTheNetworkThread) {
    auto frames = FrameWake::create();
    ASSERT_TRUE(frames);
    frames->listen(true);
    expectNoAllocationAndNoLock(frames);
}

// Runs `body` in a child process whose only thread is in seccomp strict mode;
// returns the child's wait status and the byte it wrote. The body is given the
// descriptor that byte goes to.
template <class Body>
std::pair<int, char> run_strict(Body body) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, 0};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const char result = body(fds[1]);
        (void)!write(fds[1], &result, 1);
        syscall(SYS_exit, 0);  // the only exit strict mode allows
    }
    close(fds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    char result = 0;
    if (read(fds[0], &result, 1) != 1) result = 0;
    close(fds[0]);
    return {status, result};
}

TEST(AudioPath, StrictModeHarnessCatchesASystemCall) {
    auto [status, result] = run_strict([](int) {
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) return 'x';
        syscall(SYS_getpid);
        return 'y';
    });
    if (WIFEXITED(status) && result == 'x') GTEST_SKIP() << "seccomp strict mode unavailable";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(result, 0);
}

TEST(AudioPath, NoSystemCallUnderSeccompStrictMode) {
    auto [status, result] = run_strict([](int) {
        // Never destroyed: freeing the large rings would unmap memory, a system call.
        auto* load = new AudioLoad;
        load->run();  // warm up: first-touch pages and lazy symbol binding
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) return 'x';
        return load->run() ? 'y' : 'n';
    });
    if (WIFEXITED(status) && result == 'x') GTEST_SKIP() << "seccomp strict mode unavailable";
    ASSERT_FALSE(WIFSIGNALED(status))
        << "audio path made a system call (signal " << WTERMSIG(status) << ")";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(result, 'y');
}

// Kills the process on any system call but exit and writes to `fd` or `result`.
bool allowOnlyWritesTo(int fd, int result) {
    const auto nr = static_cast<std::uint32_t>(offsetof(seccomp_data, nr));
    const auto arch = static_cast<std::uint32_t>(offsetof(seccomp_data, arch));
    const auto first = static_cast<std::uint32_t>(offsetof(seccomp_data, args));
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arch),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nr),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, first),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(fd), 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(result), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(AudioPath, TheFilterHarnessCatchesAWriteElsewhere) {
    auto [status, result] = run_strict([](int resultFd) {
        const int elsewhere = dup(STDERR_FILENO);
        if (!allowOnlyWritesTo(elsewhere + 1, resultFd)) return 'x';
        (void)!write(elsewhere, "", 0);
        return 'y';
    });
    if (WIFEXITED(status) && result == 'x') GTEST_SKIP() << "seccomp filters unavailable";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSYS);
}

TEST(AudioPath, OnlyTheFrameWakeIsWrittenWhileTheNetworkThreadListens) {
    auto frames = FrameWake::create();
    ASSERT_TRUE(frames);
    auto [status, result] = run_strict([&frames](int resultFd) {
        auto* load = new AudioLoad(frames);  // never destroyed, as above
        frames->listen(true);
        load->run();  // warm up
        std::uint64_t ignored = 0;
        (void)!read(frames->fd(), &ignored, sizeof ignored);
        if (!allowOnlyWritesTo(frames->fd(), resultFd)) return 'x';
        return load->run() ? 'y' : 'n';
    });
    if (WIFEXITED(status) && result == 'x') GTEST_SKIP() << "seccomp filters unavailable";
    ASSERT_FALSE(WIFSIGNALED(status))
        << "audio path made another system call (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(result, 'y');
    // One wake-up per call: every call completes a frame of the 480-sample microphone.
    std::uint64_t woken = 0;
    ASSERT_EQ(read(frames->fd(), &woken, sizeof woken), static_cast<ssize_t>(sizeof woken));
    EXPECT_EQ(woken, static_cast<std::uint64_t>(AudioLoad::kCalls));
}

}  // namespace
}  // namespace engine
