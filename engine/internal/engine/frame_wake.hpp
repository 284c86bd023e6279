#pragma once

// Wakes the network thread the moment the audio thread completes a 10 ms frame of microphone,
// so the frame is encoded and sent at once instead of when the thread next guesses one is due.
// One eventfd lives as long as the engine's audio core; the network thread of the moment watches
// it through its poller and says when it wants to be woken.

#include <atomic>
#include <memory>

namespace engine {

class FrameWake {
  public:
    // Nothing when the system has no eventfd to give; the network thread then keeps its timer.
    static std::shared_ptr<FrameWake> create();
    ~FrameWake();
    FrameWake(const FrameWake&) = delete;
    FrameWake& operator=(const FrameWake&) = delete;

    int fd() const { return fd_; }

    // Network thread: whether frames are wanted now (only while it sends the microphone).
    void listen(bool on) { listening_.store(on, std::memory_order_seq_cst); }

    // Audio thread: one non-blocking write to the eventfd, and only while the network thread
    // listens. It never blocks, allocates or locks; a full counter or a failed write loses
    // nothing the network thread's own timer would not pick up.
    void notify();

  private:
    explicit FrameWake(int fd) : fd_(fd) {}
    int fd_;
    std::atomic<bool> listening_{false};
};

}  // namespace engine
