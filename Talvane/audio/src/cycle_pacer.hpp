#pragma once

// Audio cycles at the microphone's pace, whatever size of block the sound server hands it over
// in. Each cycle takes one block of microphone into the engine and renders the same frames out to
// the headset. A server that runs in large blocks hands the microphone over 40 or 80 ms at a
// time; those blocks wait here and go one a period, so the engine sends at a steady pace and
// none of them is lost.
//
// A block that finds the queue empty and comes after its time, or alone and a little before it,
// runs as it comes, and the cycles after it follow on from then: the pace is the microphone's. One
// later than the tolerance has a silent cycle stand in for it on time (the listeners' jitter
// buffers and the headset keep their pace), and it still goes after that, one period later than it
// would have. So the delay grows to what the server's pace needs, and no further: what every block
// of a whole window waited is delay nobody needed, and once no block was late for a while it is
// given back by running the next cycles that much sooner. What the queue holds bounds the delay:
// a server that hands over more at once than that loses the oldest blocks and runs the queue dry
// before it hands over more, and the count of those breaks says so.
//
// Sans I/O: the caller hands in each block as it comes, with the time, and asks which cycles are
// due, now and when it next wakes. Nothing allocates once made; times are nanoseconds of a
// monotonic clock.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace talvane {

class CyclePacer {
  public:
    struct Settings {
        // One block's length.
        std::uint64_t period = 10'000'000;
        // How late a block may come, once the queue ran dry, before a silent cycle stands in
        // for it.
        std::uint64_t tolerance = 5'000'000;
        // The most blocks waiting at once: the most delay carried.
        std::uint32_t capacity = 68;
        // Cycles over which the delay that every block waited is judged nobody's need.
        std::uint32_t window = 100;
        // Windows without a stand-in before any delay is given back: a server late once is
        // often late again soon, and the delay that rode it out is kept for that.
        std::uint32_t calmWindows = 10;
        // Silent cycles run at once for a caller that was held up; it starts afresh after them.
        std::uint32_t maxStandIns = 8;
        // Blocks that come this soon after the first of them were handed over together: a server
        // hands one of its cycles over in several pieces, one right after the other.
        std::uint64_t together = 1'000'000;
    };

    // What the cycles did since the start.
    struct Counts {
        std::uint64_t cycles = 0;
        std::uint64_t standIns = 0;
        std::uint64_t lost = 0;  // blocks pushed out of a full queue
        // Times the queue ran dry after blocks were lost: the server hands over more at once than
        // waits here and then nothing until its next cycle, and the listeners hear gaps. A server
        // catching up on a backlog loses blocks too, but keeps the queue full while it does.
        std::uint64_t brokenUp = 0;
        std::uint64_t waited = 0;  // what the blocks that ran waited, in all
        std::uint64_t longestWait = 0;
        std::uint64_t givenBack = 0;  // delay nobody needed, taken out again
        bool operator==(const Counts&) const = default;
    };

    // Blocks of `blockFrames` samples. Allocates.
    CyclePacer(std::uint32_t blockFrames, Settings settings)
        : settings_(settings),
          frames_(blockFrames),
          samples_(std::size_t{blockFrames} * std::max<std::uint32_t>(settings.capacity, 1)),
          arrivals_(std::max<std::uint32_t>(settings.capacity, 1)),
          silence_(blockFrames, 0.0f) {}

    // The streams start at `now`; a silent cycle stands in if no block came `firstWithin` later
    // (a stream takes a moment to bring its first block). Whatever waited is dropped.
    void start(std::uint64_t now, std::uint64_t firstWithin) {
        due_ = now + firstWithin;
        head_ = 0;
        size_ = 0;
        paced_ = false;
        lostSinceDry_ = false;
        leastWait_ = UINT64_MAX;
        windowCycles_ = 0;
        // Nothing was late yet: a backlog the server hands over at the start is given back
        // after the first window.
        calm_ = settings_.calmWindows;
        stoodInThisWindow_ = false;
        counts_ = {};
        deliveryStart_ = 0;
        delivery_ = 0;
        mostTogether_ = 0;
        judgedTogether_ = 0;
    }

    // A block of microphone came at `now`. The blocks of one piece the server handed over are
    // all pushed before the caller asks for the next cycle.
    void push(const float* block, std::uint64_t now) {
        // One that finds nothing waiting after its time runs now, and the cycles follow on from
        // it; so does the first one after the start.
        if (size_ == 0 && (!paced_ || now > due_)) due_ = now;
        paced_ = true;
        if (delivery_ == 0 || now > deliveryStart_ + settings_.together) {
            deliveryStart_ = now;
            delivery_ = 0;
        }
        mostTogether_ = std::max(mostTogether_, ++delivery_);
        if (size_ == capacity()) {
            drop(1);
            ++counts_.lost;
            lostSinceDry_ = true;
        }
        const std::uint32_t slot = (head_ + size_) % capacity();
        std::copy(block, block + frames_, samples_.begin() + std::ptrdiff_t{slot} * frames_);
        arrivals_[slot] = now;
        ++size_;
    }

    // The block that the next cycle due at `now` takes (silence when one stands in), or null
    // when no cycle is due yet. The caller runs the cycle, and asks again until null.
    const float* next(std::uint64_t now) {
        if (size_ > 0) {
            // From a server that hands the blocks over one at a time, one that finds the cycles
            // a little behind it runs as it comes: they follow a microphone whose clock runs a
            // little fast, or whose blocks come unevenly, with no delay. Where blocks come
            // together, running the first early would only leave the queue dry before the next
            // ones: they wait their turns.
            if (size_ == 1 && arrivals_[head_] == now && blocksTogether() <= 1 &&
                now + settings_.tolerance >= due_)
                due_ = std::min(due_, now);
            if (now < due_) return nullptr;
            const std::uint32_t slot = head_;
            head_ = (head_ + 1) % capacity();
            --size_;
            const std::uint64_t waited = now - std::min(now, arrivals_[slot]);
            counts_.waited += waited;
            counts_.longestWait = std::max(counts_.longestWait, waited);
            endCycle(waited);
            return samples_.data() + std::ptrdiff_t{slot} * frames_;
        }
        if (now < due_ + settings_.tolerance) return nullptr;
        // A caller held up long runs no more stand-ins than its limit for it.
        const std::uint64_t behind = std::uint64_t{settings_.maxStandIns} * settings_.period;
        if (now > due_ + behind) due_ = now - behind;
        ++counts_.standIns;
        stoodInThisWindow_ = true;
        if (lostSinceDry_) ++counts_.brokenUp;
        lostSinceDry_ = false;
        endCycle(std::nullopt);
        return silence_.data();
    }

    // When `next` may have a cycle for the caller, if no block comes before.
    std::uint64_t wakeAt() const { return size_ > 0 ? due_ : due_ + settings_.tolerance; }

    std::uint32_t queued() const { return size_; }
    // The most blocks the server handed over together, over the last window and this one: its
    // own cycle, in blocks.
    std::uint32_t blocksTogether() const { return std::max(judgedTogether_, mostTogether_); }
    const Counts& counts() const { return counts_; }

  private:
    std::uint32_t capacity() const { return static_cast<std::uint32_t>(arrivals_.size()); }

    void drop(std::uint32_t blocks) {
        head_ = (head_ + blocks) % capacity();
        size_ -= blocks;
    }

    // A cycle ran whose block had waited `waited` (a stand-in had none).
    void endCycle(std::optional<std::uint64_t> waited) {
        due_ += settings_.period;
        ++counts_.cycles;
        if (waited) leastWait_ = std::min(leastWait_, *waited);
        if (++windowCycles_ < settings_.window) return;
        // Every block of the window could have run this much sooner; a queue that held spare
        // blocks throughout runs them at once. Stand-ins don't count: the blocks that came
        // late after them waited the least.
        calm_ = stoodInThisWindow_ ? 0 : calm_ + 1;
        if (leastWait_ != UINT64_MAX && calm_ >= settings_.calmWindows) {
            due_ -= std::min(due_, leastWait_);
            counts_.givenBack += leastWait_;
        }
        leastWait_ = UINT64_MAX;
        stoodInThisWindow_ = false;
        windowCycles_ = 0;
        judgedTogether_ = mostTogether_;
        mostTogether_ = 0;
    }

    Settings settings_;
    std::uint32_t frames_;
    std::vector<float> samples_;
    std::vector<std::uint64_t> arrivals_;
    std::vector<float> silence_;
    std::uint64_t due_ = 0;
    std::uint32_t head_ = 0;
    std::uint32_t size_ = 0;
    bool paced_ = false;
    bool lostSinceDry_ = false;
    std::uint64_t leastWait_ = UINT64_MAX;  // the shortest a block waited this window
    std::uint32_t windowCycles_ = 0;
    std::uint32_t calm_ = 0;  // windows in a row without a stand-in
    bool stoodInThisWindow_ = false;
    Counts counts_;
    // The delivery the last blocks came in: when it began, and how many blocks it brought.
    std::uint64_t deliveryStart_ = 0;
    std::uint32_t delivery_ = 0;
    std::uint32_t mostTogether_ = 0;    // this window
    std::uint32_t judgedTogether_ = 0;  // the last window
};

}  // namespace talvane
