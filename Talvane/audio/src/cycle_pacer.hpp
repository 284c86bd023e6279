#pragma once

// Audio cycles at the microphone's pace, whatever size of block the sound server hands it over
// in. Each cycle takes one block of microphone into the engine and renders the same frames out to
// the headset. A server that runs in large blocks hands the microphone over 40 or 80 ms at a
// time; those blocks wait here and go one a period, so the engine sends at a steady pace and
// none of them is lost.
//
// A block that finds the queue empty and comes after its time, or alone and a little before it,
// runs as it comes, and the cycles after it follow on from then: the pace is the microphone's. One
// later than the tolerance has a silent cycle stand in for it on time, so the listeners' jitter
// buffers and the headset keep their pace.
//
// The delay stays what the server's pace needs and no more. Every cycle sent is heard by the
// crew, whose jitter buffers keep whatever comes, so delay is never made up by sending faster: it
// is left out, in whole blocks, and the block after the cut is spliced onto the first one left
// out. What is left out:
// - blocks beyond what the server hands over in one of its cycles, and a little more: a late
//   burst, or what piled up at the server while this caller was held up;
// - the cycles a caller held up missed: it runs no catch-up cycles, as a sound card's thread
//   that misses its turn loses that turn; after a gap long enough to be heard, also the blocks
//   that came before it, and all but the newest of the backlog the server hands over in pieces
//   after it (no cycle runs until that is in); where the blocks come one at a time, the newest
//   too, once the next block comes, which runs as it comes; the block after such a gap fades in
//   from silence;
// - delay every block waited for a while, which nobody needed (a late block that came after its
//   stand-in leaves some, and so may a start), in whole blocks; where the server hands blocks
//   over one at a time, a wait a little short of a block counts as one, the next block to come
//   going, as their times vary by up to a piece of the server's cycle.
// Where the server hands blocks over one at a time, the turns keep the microphone's clock,
// learnt from its blocks (see BlockClock), so a microphone running a little apart from the
// system's clock neither sends the listeners frames it never made nor has blocks left out.
// A server that hands the microphone over late again and again (one that now and then hands two
// of its cycles over at once) needs the delay that covers its lateness, up to one more of its
// cycles: that much more is kept while it does, and left out once it has been on time for ten
// seconds.
// What the queue holds bounds the delay too: a server that hands over more at once than that
// loses the oldest blocks and runs the queue dry before it hands over more, and the count of
// those breaks says so.
//
// Sans I/O: the caller hands in each block as it comes, with the time, and asks which cycles are
// due, now and when it next wakes. Nothing allocates once made; times are nanoseconds of a
// monotonic clock.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "block_clock.hpp"
#include "break_cause.hpp"

namespace talvane {

class CyclePacer {
  public:
    struct Settings {
        // One block's length.
        std::uint64_t period = 10'000'000;
        // How late a block may come, once the queue ran dry, before a silent cycle stands in
        // for it.
        std::uint64_t tolerance = 5'000'000;
        // The same where the server hands the blocks over one at a time: more than one of the
        // pieces PipeWire's pulse server hands the microphone over in (its graph's cycle, 256
        // frames or 5.3 ms by default), which now and then comes a cycle late with the next. A
        // block whose last piece is a cycle late is no gap; stood in for, the late block would
        // take the next turn, and every block would wait most of a period for good.
        std::uint64_t toleranceOneByOne = 7'000'000;
        // The most blocks waiting at once: the most delay carried.
        std::uint32_t capacity = 68;
        // Blocks that may wait beyond one of the server's cycles: its own unevenness.
        std::uint32_t slack = 2;
        // How long every block must have waited before that wait is judged nobody's need and
        // taken out; at least two of the server's cycles.
        std::uint64_t settle = 300'000'000;
        // Where the server hands the blocks over one at a time, a block of wait is taken out once
        // every block waited this much less than a block: the ones after the cut then come this
        // much after their turns at most, within the tolerance, and run as they come. Blocks
        // handed over in PipeWire's pieces come up to a piece apart from their turns, so the wait
        // a late block leaves never looks like a whole block.
        std::uint64_t cutShortOf = 5'000'000;
        // A server that hands its microphone over late again within this rides the delay that
        // covers its lateness until it has been on time for this long.
        std::uint64_t uneven = 10'000'000'000;
        // Lateness while the streams start is theirs, not the server's pace.
        std::uint64_t starting = 2'000'000'000;
        // A caller that wakes this much after its time was held up: the cycles it missed are
        // not run. What the server hands over for this long afterwards is what piled up
        // meanwhile: a server hands a backlog over in several pieces.
        std::uint64_t heldUp = 20'000'000;
        // Cycles in a row the microphone must go missing for before the listeners hear a gap:
        // one or two silent ones pass unnoticed.
        std::uint32_t heard = 5;
        std::uint64_t afterHold = 100'000'000;
        // After a gap the listeners heard, the server hands over what it recorded meanwhile in
        // pieces, the oldest first: no cycle runs until it has (only its newest is heard), or
        // for this long at most, should the server have dropped it.
        std::uint64_t backlogWithin = 50'000'000;
        // Blocks that come this soon after the first of them were handed over together: a server
        // hands one of its cycles over in several pieces, one right after the other.
        std::uint64_t together = 1'000'000;
        // Frames over which a cut fades across: a 10-ms block's.
        std::uint32_t splice = 480;
    };

    // What the cycles did since the start.
    struct Counts {
        std::uint64_t cycles = 0;
        std::uint64_t standIns = 0;
        // Hand-overs that came late once the streams had started: what the delay kept for an
        // uneven server follows.
        std::uint64_t late = 0;
        std::uint64_t lost = 0;  // blocks pushed out of a full queue
        // Times the queue ran dry after blocks were lost (the server hands over more at once than
        // waits here and then nothing until its next cycle), or the server handed nothing over
        // for long enough to be heard, where its own cycle is the cause (see BreakCause): the
        // listeners hear gaps its large cycles make.
        std::uint64_t brokenUp = 0;
        // Times the microphone went missing long enough for the listeners to hear a gap (see
        // `heard`) otherwise: the caller was held up, or the server was, handing nothing over
        // for several of its own cycles.
        std::uint64_t heldUp = 0;
        // Blocks left out so the delay stays what the server's pace needs.
        std::uint64_t dropped = 0;
        std::uint64_t waited = 0;  // what the blocks that ran waited, in all
        std::uint64_t longestWait = 0;
        bool operator==(const Counts&) const = default;
    };

    // Blocks of `blockFrames` samples. Allocates.
    CyclePacer(std::uint32_t blockFrames, Settings settings)
        : settings_(settings),
          frames_(blockFrames),
          samples_(std::size_t{blockFrames} * std::max<std::uint32_t>(settings.capacity, 1)),
          arrivals_(std::max<std::uint32_t>(settings.capacity, 1)),
          silence_(blockFrames, 0.0f),
          leftOut_(blockFrames, 0.0f),
          spliced_(blockFrames, 0.0f),
          clock_(BlockClock::Settings{.period = settings.period}) {}

    // The streams start at `now`; a silent cycle stands in if no block came `firstWithin` later
    // (a stream takes a moment to bring its first block). Whatever waited is dropped.
    void start(std::uint64_t now, std::uint64_t firstWithin) {
        startedAt_ = now;
        due_ = now + firstWithin;
        armed_ = due_ + tolerance();
        head_ = 0;
        size_ = 0;
        paced_ = false;
        lostSinceDry_ = false;
        standInsInARow_ = 0;
        standInsUnjudged_ = 0;
        gapBrokenUp_ = false;
        judgedSince_ = now;
        leastWait_ = UINT64_MAX;
        leastSpare_ = UINT32_MAX;
        heldUntil_ = 0;
        heldUpAt_ = 0;
        lateAt_ = 0;
        cushion_ = 0;
        latePace_ = 0;
        splicing_ = false;
        fadeIn_ = false;
        backlogToCome_ = 0;
        awaitingLive_ = false;
        pileInAt_ = 0;
        gapPending_ = false;
        followsGap_ = false;
        pushed_ = 0;
        pushedWhenArmed_ = 0;
        owed_ = 0;
        owedUntil_ = 0;
        cutNext_ = false;
        clock_.restart();
        counts_ = {};
        deliveryStart_ = 0;
        delivery_ = 0;
        deliveryLate_ = false;
        deliveries_ = {};
        remembered_ = 0;
    }

    // A block of microphone came at `now`. The blocks of one piece the server handed over are
    // all pushed before the caller asks for the next cycle.
    void push(const float* block, std::uint64_t now) {
        // One that finds nothing waiting after its time runs now, and the cycles follow on from
        // it; so does the first one after the start.
        if (size_ == 0 && (!paced_ || now > due_)) due_ = now;
        if (delivery_ == 0 || now > deliveryStart_ + settings_.together) {
            // What piled up while the caller was held up is no cycle of the server's.
            if (delivery_ > 0 && deliveryStart_ > heldUntil_) {
                // More than a cycle and a block at once: some of it came late, unless that was
                // seen when it began.
                if (!deliveryLate_ && delivery_ > pace() + 1) cameLate(delivery_ - pace(), now);
                remember(delivery_);
            }
            deliveryStart_ = now;
            delivery_ = 0;
            // Silent cycles stood in for the first blocks of this one.
            deliveryLate_ = now > heldUntil_ && paced_ && !gapBrokenUp_ && standInsUnjudged_ > 0;
            if (deliveryLate_) cameLate(standInsUnjudged_ + 1, now);
            standInsUnjudged_ = 0;
        }
        paced_ = true;
        clock_.block(now);
        ++delivery_;
        ++pushed_;
        if (awaitingLive_ && backlogToCome_ == 0 && now > pileInAt_ + settings_.together) {
            // The first block the microphone brings after the pile runs as it comes, and the
            // pile's newest goes with the rest.
            awaitingLive_ = false;
            counts_.dropped += size_;
            leaveOut(size_);
            due_ = now;
        }
        if (backlogToCome_ > 0 && --backlogToCome_ == 0) {
            if (awaitingLive_) {
                pileIn(now);
            } else {
                due_ = std::min(due_, now);
            }
        }
        if (size_ == capacity()) {
            leaveOut(1);
            ++counts_.lost;
            lostSinceDry_ = true;
        }
        const std::uint32_t slot = (head_ + size_) % capacity();
        std::copy(block, block + frames_, samples_.begin() + std::ptrdiff_t{slot} * frames_);
        arrivals_[slot] = now;
        ++size_;
        if (cutNext_) {
            cutNext_ = false;
            ++counts_.dropped;
            leaveOut(1);
            return;
        }
        // More than one of the server's cycles and its unevenness came at once: the oldest are
        // late already. Right after the caller was held up, all but the newest cycle's worth is
        // what piled up meanwhile. The pace is judged once the server handed over twice.
        if (remembered_ == 0) return;
        const std::uint32_t most =
            pace() + (now <= heldUntil_ ? 0 : settings_.slack + cushion(now));
        if (size_ > most) {
            counts_.dropped += size_ - most;
            leaveOut(size_ - most);
        }
    }

    // The block that the next cycle due at `now` takes (silence when one stands in), or null
    // when no cycle is due yet. The caller runs the cycle, and asks again until null.
    const float* next(std::uint64_t now) {
        // Woken long after its time, the caller was held up: the cycles it missed are gone, and
        // what piled up meanwhile beyond the server's own cycle goes with them.
        if (now > armed_ + settings_.heldUp) {
            // Blocks that came before a gap the listeners hear are as late as the gap: they
            // heard nothing in their place, and the next thing they hear is what is newest.
            // A server that hands over large cycles keeps blocks waiting their turns anyway: a
            // caller late by less than one of its cycles more is no stall, and they still go.
            std::uint32_t stale = 0;
            const std::uint64_t gap = now - armed_;
            const bool heard = gap >= std::uint64_t{settings_.heard} * settings_.period;
            const bool stall =
                heard && gap >= std::uint64_t{settings_.heard + pace() - 1} * settings_.period;
            if (heard) {
                ++counts_.heldUp;
                // The gap is counted: the stand-ins that follow it are part of it.
                standInsInARow_ = std::max(standInsInARow_, settings_.heard);
            }
            if (stall) {
                while (stale < size_ && arrivals_[(head_ + stale) % capacity()] <= armed_)
                    ++stale;
                fadeIn_ = true;
                gapPending_ = true;
            }
            heldUpAt_ = now;
            clock_.restart();
            cutNext_ = false;
            if (paced_) due_ = now;
            if (stall && paced_) {
                // What the server recorded during the gap, less one of its cycles and a block
                // for where its hand-overs begin and end, and less what it handed over already.
                const auto recorded =
                    static_cast<std::uint32_t>((now - armed_) / settings_.period);
                const auto received =
                    static_cast<std::uint32_t>(pushed_ - pushedWhenArmed_) + pace() + 1;
                backlogToCome_ = recorded > received ? recorded - received : 0;
                if (backlogToCome_ > 0) due_ = now + settings_.backlogWithin;
                // Where the blocks come one at a time, even the pile's newest came after its
                // time: run now, it would go out just before the first block the microphone
                // brings after it, two in less than a period, and a listener whose jitter buffer
                // starts afresh on them keeps one frame more. The cycles take up the
                // microphone's own pace from that first block instead.
                awaitingLive_ = pace() == 1;
                if (awaitingLive_ && backlogToCome_ == 0) pileIn(now);
            }
            heldUntil_ = now + settings_.afterHold;
            const std::uint32_t beyond = std::max(stale, size_ > pace() ? size_ - pace() : 0);
            counts_.dropped += beyond;
            leaveOut(beyond);
            armed_ = now;
        }
        const float* cycle = takeDue(now);
        if (cycle != nullptr) {
            followsGap_ = std::exchange(gapPending_, false);
            awaitingLive_ = false;  // the cycles go on from whatever ran
        } else {
            armed_ = wakeAt();
            pushedWhenArmed_ = pushed_;
        }
        return cycle;
    }

    // When `next` may have a cycle for the caller, if no block comes before.
    std::uint64_t wakeAt() const { return size_ > 0 ? due_ : due_ + tolerance(); }

    std::uint32_t queued() const { return size_; }
    // The blocks the server hands over in one of its cycles, as it did lately: a single larger
    // hand-over (what piled up while something was held up) doesn't count.
    std::uint32_t blocksTogether() const {
        std::uint32_t most = 0;
        std::uint32_t second = 0;
        const auto see = [&](std::uint32_t blocks) {
            if (blocks > most) {
                second = most;
                most = blocks;
            } else {
                second = std::max(second, blocks);
            }
        };
        for (std::uint32_t i = 0; i < remembered_; ++i) see(deliveries_[i]);
        see(delivery_);
        return second;
    }
    const Counts& counts() const { return counts_; }
    // Whether the cycle `next` handed out last is the first after a gap the listeners heard.
    bool followsGap() const { return followsGap_; }
    // When the caller was last found held up; 0: not since the start.
    std::uint64_t heldUpAt() const { return heldUpAt_; }
    // Silent cycles run in a row since the last block: how long the microphone has brought
    // nothing while the cycles went on.
    std::uint32_t standInsInARow() const { return standInsInARow_; }

  private:
    static constexpr std::uint32_t rememberedDeliveries = 8;

    std::uint32_t capacity() const { return static_cast<std::uint32_t>(arrivals_.size()); }
    // Whether a gap the listeners hear now is the server's own cycle's doing (see BreakCause).
    bool byItsCycle() const {
        std::array<std::uint32_t, rememberedDeliveries + 1> sizes{};
        const std::uint32_t current = delivery_ > 0 ? 1 : 0;
        sizes[0] = delivery_;
        std::copy_n(deliveries_.begin(), remembered_, sizes.begin() + current);
        return breakCause(std::span(sizes).first(remembered_ + current), settings_.heard,
                          capacity()) == BreakCause::serverCycle;
    }
    // The blocks that may wait right after a hand-over, slack aside.
    std::uint32_t pace() const { return std::max<std::uint32_t>(blocksTogether(), 1); }
    // Once the server is seen to hand the blocks over one at a time.
    std::uint64_t tolerance() const {
        return blocksTogether() == 1 ? settings_.toleranceOneByOne : settings_.tolerance;
    }

    // A hand-over came `blocks` late, counting the part of a block it came after the last
    // stand-in. Once is a moment; late again soon, the server is uneven, and the queue keeps as
    // many more blocks, so its next late hand-over is heard whole: up to one more of its cycles
    // (two blocks for a server that hands them over one by one). Later than that is no
    // unevenness the delay should carry.
    void cameLate(std::uint32_t blocks, std::uint64_t now) {
        // While a start settles, the pace is not the server's yet.
        if (remembered_ < 2 || now < startedAt_ + settings_.starting) return;
        ++counts_.late;
        // Late again long after the last, it is a moment again, whatever was kept back then.
        cushion_ =
            lateAt_ != 0 && now < lateAt_ + settings_.uneven ? std::max(cushion(now), blocks) : 0;
        lateAt_ = now;
        latePace_ = pace();
    }

    // The pile a gap left at the server is in, at `now`: its newest block waits for the first the
    // microphone brings after it, a period and the tolerance at most, in case none comes.
    void pileIn(std::uint64_t now) {
        pileInAt_ = now;
        due_ = now + settings_.period + tolerance();
    }

    // Whether a stand-in may have left the cycles ahead of the microphone.
    bool owing(std::uint64_t now) const { return owed_ > 0 && now < owedUntil_; }

    // The blocks kept beyond the server's cycle for its unevenness: one of its cycles at most.
    // The lateness of a larger cycle than it runs in now is no more its own.
    std::uint32_t cushion(std::uint64_t now) const {
        if (lateAt_ == 0 || now >= lateAt_ + settings_.uneven || pace() < latePace_) return 0;
        return std::min(cushion_, std::max<std::uint32_t>(pace(), 2));
    }

    void remember(std::uint32_t blocks) {
        std::copy_backward(deliveries_.begin(), deliveries_.end() - 1, deliveries_.end());
        deliveries_[0] = blocks;
        remembered_ = std::min(remembered_ + 1, rememberedDeliveries);
    }

    const float* takeDue(std::uint64_t now) {
        if (size_ > 0) {
            // From a server that hands the blocks over one at a time, one that finds the cycles
            // a little behind it runs as it comes: they follow a microphone whose clock runs a
            // little fast, or whose blocks come unevenly, with no delay. Where blocks come
            // together, running the first early would only leave the queue dry before the next
            // ones: they wait their turns.
            // Not right after a stand-in, though: that one is the block the stand-in took the
            // place of, late, and run early it would go out in the same period as the stand-in,
            // a frame more than the time had room for, which the listeners would keep as delay.
            // It takes the next turn, and the delay it leaves is seen waiting and taken out.
            // Nor while a stand-in's block may have come after it: see `owed_`.
            if (size_ == 1 && arrivals_[head_] == now && blocksTogether() <= 1 &&
                standInsInARow_ == 0 && !owing(now) && now + tolerance() >= due_)
                due_ = std::min(due_, now);
            if (now < due_) return nullptr;
            const std::uint32_t slot = head_;
            head_ = (head_ + 1) % capacity();
            --size_;
            const std::uint64_t waited = now - std::min(now, arrivals_[slot]);
            counts_.waited += waited;
            counts_.longestWait = std::max(counts_.longestWait, waited);
            standInsInARow_ = 0;
            const float* block = splice(samples_.data() + std::ptrdiff_t{slot} * frames_);
            endCycle(now, waited);
            return block;
        }
        if (now < due_ + tolerance()) return nullptr;
        // A caller late by more than a period runs one stand-in, not the ones it missed.
        if (now > due_ + tolerance() + settings_.period) due_ = now - tolerance();
        ++counts_.standIns;
        ++standInsUnjudged_;
        // Unless the cycles stand in for a gap, the blocks may still come: see `owed_`.
        cutNext_ = false;
        if (standInsInARow_ + 1 >= settings_.heard) {
            owed_ = 0;
            clock_.restart();
        } else if (paced_) {
            ++owed_;
            owedUntil_ = now + settings_.uneven;
        }
        // A gap the listeners hear: the microphone ran dry after losing blocks, or nothing came
        // for long enough while the cycles ran on time. The server's own cycle did it, or a
        // computer that held the server up.
        if (standInsInARow_++ == 0) {
            gapBrokenUp_ = lostSinceDry_;
            if (gapBrokenUp_) ++(byItsCycle() ? counts_.brokenUp : counts_.heldUp);
        } else if (standInsInARow_ == settings_.heard && paced_ && !gapBrokenUp_) {
            ++(byItsCycle() ? counts_.brokenUp : counts_.heldUp);
        }
        lostSinceDry_ = false;
        splicing_ = false;
        endCycle(now, std::nullopt);
        return silence_.data();
    }

    // A cycle ran; a block that had waited `waited` (a stand-in, none: the queue ran dry).
    void endCycle(std::uint64_t now, std::optional<std::uint64_t> waited) {
        // The turns keep the microphone's time, also while blocks wait: by the system's, a
        // microphone a little slow would see the blocks that wait sent on to the listeners, a
        // little more of them than it made, where nothing takes them back.
        due_ += pace() == 1 ? clock_.period() : settings_.period;
        ++counts_.cycles;
        leastWait_ = std::min(leastWait_, waited.value_or(0));
        leastSpare_ = std::min(leastSpare_, size_);
        const std::uint64_t settle =
            std::max(settings_.settle, 2 * std::uint64_t{pace()} * settings_.period);
        if (now < judgedSince_ + settle) return;
        // What every block waited for that long it waited for nobody: whole blocks of it are
        // left out. Less than a block stays: run sooner, the cycles would meet the server's
        // next hand-over before it comes, and stand in for what is only a little late.
        const std::uint64_t waitedLeast = leastWait_ == UINT64_MAX ? 0 : leastWait_;
        const std::uint64_t needed = std::uint64_t{cushion(now)} * settings_.period;
        const std::uint64_t excess = waitedLeast - std::min(waitedLeast, needed);
        const bool oneByOne = pace() == 1;
        const std::uint64_t cut =
            excess == 0 ? 0 : (excess + (oneByOne ? settings_.cutShortOf : 0)) / settings_.period;
        // No more than ever waited at once: the queue must not run dry for it. Where the blocks
        // come one at a time, the wait is in the time between them, not in the queue: the next
        // one to come is left out.
        const auto blocks =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(cut, std::min(leastSpare_, size_)));
        counts_.dropped += blocks;
        leaveOut(blocks);
        cutNext_ = oneByOne && cut > blocks;
        owed_ -= std::min<std::uint64_t>(owed_, cut);
        judgedSince_ = now;
        leastWait_ = UINT64_MAX;
        leastSpare_ = UINT32_MAX;
    }

    // The oldest blocks go; the next that runs is spliced onto the first of them, which is what
    // the listeners would have heard next.
    void leaveOut(std::uint32_t blocks) {
        if (blocks == 0) return;
        // What waited so far is judged no more: the queue is another now.
        judgedSince_ = arrivals_[(head_ + size_ - 1) % capacity()];
        leastWait_ = UINT64_MAX;
        leastSpare_ = UINT32_MAX;
        if (!splicing_) {
            const auto first = samples_.begin() + std::ptrdiff_t{head_} * frames_;
            std::copy(first, first + frames_, leftOut_.begin());
            splicing_ = true;
        }
        head_ = (head_ + blocks) % capacity();
        size_ -= blocks;
    }

    // A block that follows blocks left out fades in as the first of those fades out, so the cut
    // makes no click. The first after a gap the listeners heard fades in from silence: what
    // came before the gap is long due, and would be heard late.
    const float* splice(const float* block) {
        if (!splicing_ && !fadeIn_) return block;
        const std::vector<float>& fadingOut = fadeIn_ ? silence_ : leftOut_;
        splicing_ = false;
        fadeIn_ = false;
        const std::uint32_t fade = std::clamp<std::uint32_t>(settings_.splice, 1, frames_);
        const float step = 1.0f / static_cast<float>(fade);
        for (std::uint32_t i = 0; i < fade; ++i) {
            const float in = static_cast<float>(i) * step;
            spliced_[i] = block[i] * in + fadingOut[i] * (1.0f - in);
        }
        std::copy(block + fade, block + frames_, spliced_.begin() + fade);
        return spliced_.data();
    }

    Settings settings_;
    std::uint32_t frames_;
    std::vector<float> samples_;
    std::vector<std::uint64_t> arrivals_;
    std::vector<float> silence_;
    std::vector<float> leftOut_;
    std::vector<float> spliced_;
    std::uint64_t startedAt_ = 0;
    std::uint64_t due_ = 0;
    // When the caller was told to wake at the latest.
    std::uint64_t armed_ = 0;
    std::uint32_t head_ = 0;
    std::uint32_t size_ = 0;
    bool paced_ = false;
    bool lostSinceDry_ = false;
    std::uint32_t standInsInARow_ = 0;
    // Stand-ins since a hand-over began: how late the next one is.
    std::uint32_t standInsUnjudged_ = 0;
    bool gapBrokenUp_ = false;  // the gap stood in for now began after blocks were lost
    // Since when the blocks' waits are judged, and the shortest of them since.
    std::uint64_t judgedSince_ = 0;
    std::uint64_t leastWait_ = UINT64_MAX;
    std::uint32_t leastSpare_ = UINT32_MAX;  // the fewest blocks a cycle left waiting since
    // Until when a hand-over is what piled up while the caller was held up.
    std::uint64_t heldUntil_ = 0;
    std::uint64_t heldUpAt_ = 0;
    // When the server last handed the microphone over late, and the blocks kept for that.
    std::uint64_t lateAt_ = 0;
    std::uint32_t cushion_ = 0;
    std::uint32_t latePace_ = 0;  // the server's cycle then
    bool splicing_ = false;
    bool fadeIn_ = false;  // the next block to run follows a gap the listeners heard
    bool gapPending_ = false;  // and so does the next cycle, block or stand-in
    bool followsGap_ = false;
    std::uint32_t backlogToCome_ = 0;  // blocks of a gap's backlog the server still owes
    // After a gap, the pile the server kept is in (since `pileInAt_`) or still to come, and the
    // cycles wait for the first block after it.
    bool awaitingLive_ = false;
    std::uint64_t pileInAt_ = 0;
    std::uint64_t pushed_ = 0;           // blocks handed in since the start
    std::uint64_t pushedWhenArmed_ = 0;  // as many when the caller last went to wait
    // Stand-ins for blocks that may come after all, and until when that is looked for. A block
    // that comes after its stand-in takes the next turn, and the cycles are a block ahead of the
    // microphone: the blocks after it wait a block longer, and that wait is taken out. Run early
    // meanwhile, they would send the wait on to the listeners, whose jitter buffers keep it. A
    // stand-in for a block that never comes leaves no wait, and is owed no more after a while.
    std::uint64_t owed_ = 0;
    std::uint64_t owedUntil_ = 0;
    bool cutNext_ = false;  // the next block to come is left out: a block of wait taken out
    Counts counts_;
    // The hand-over the last blocks came in: when it began and how many blocks it brought; and
    // the sizes of the ones before, newest first.
    std::uint64_t deliveryStart_ = 0;
    std::uint32_t delivery_ = 0;
    bool deliveryLate_ = false;  // it began after stand-ins
    std::array<std::uint32_t, rememberedDeliveries> deliveries_{};
    std::uint32_t remembered_ = 0;
    BlockClock clock_;
};

}  // namespace talvane
