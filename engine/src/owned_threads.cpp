/*
 * Runs caller-supplied bodies on threads that the object owns, and joins them before it is
 * destroyed. Spawning also collects threads whose ended flag is set, so finished ones don't pile
 * up in the list. One mutex guards that list; joins happen with it released, so a body still
 * running can call spawn or owned.
 */
#include "engine/owned_threads.hpp"

#include <algorithm>

namespace engine {

OwnedThreads::~OwnedThreads() {
    join_all();
}

void OwnedThreads::spawn(std::function<void()> body) {
    std::vector<Entry> finished;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(mutex_);
        // Running entries go to the front and finished ones to the back. The acquire load pairs
        // with the release store made after the body.
        auto first_finished = std::partition(entries_.begin(), entries_.end(), [](const Entry& e) {
            return !e.ended->load(std::memory_order_acquire);
        });
        std::move(first_finished, entries_.end(), std::back_inserter(finished));
        entries_.erase(first_finished, entries_.end());
        entries_.push_back(Entry{std::thread([body = std::move(body), ended] {
                                     try {
                                         body();
                                     } catch (...) {
                                         // Nothing may escape a thread; the body reports
                                         // its own outcome.
                                     }
                                     ended->store(true, std::memory_order_release);
                                 }),
                                 ended});
    }
    // Outside the lock: these have returned from their body already.
    for (auto& e : finished) e.thread.join();
}

void OwnedThreads::join_all() {
    // A body being joined may spawn more threads, so this repeats until a swap yields nothing.
    for (;;) {
        std::vector<Entry> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(entries_);
        }
        if (taken.empty()) return;
        for (auto& e : taken) e.thread.join();
    }
}

std::size_t OwnedThreads::owned() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace engine
