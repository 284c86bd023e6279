#pragma once

// A bounded lock-free queue for exactly one producer thread and one consumer
// thread. The storage is allocated once at creation; pushing and popping never
// allocate, lock or call the system, so the audio thread may use either end.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>

namespace engine {

template <class T>
class SpscRing {
  public:
    explicit SpscRing(std::size_t capacity)
        : capacity_(capacity), data_(std::make_unique<T[]>(capacity)) {
        if (capacity == 0) throw std::invalid_argument("ring capacity 0");
    }
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t capacity() const { return capacity_; }

    // Producer side.
    std::size_t free_space() const {
        return capacity_ - static_cast<std::size_t>(tail_.load(std::memory_order_relaxed) -
                                                    head_.load(std::memory_order_acquire));
    }
    // Items ever written: the position the next push starts at.
    std::uint64_t written() const { return tail_.load(std::memory_order_relaxed); }
    bool try_push(const T& value) { return push(std::span<const T>(&value, 1)) == 1; }
    // Writes as many leading items as fit; returns how many were written.
    std::size_t push(std::span<const T> items) {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        const std::size_t room = capacity_ - static_cast<std::size_t>(tail - head);
        const std::size_t n = std::min(room, items.size());
        if (n == 0) return 0;
        const std::size_t at = static_cast<std::size_t>(tail % capacity_);
        const std::size_t first = std::min(n, capacity_ - at);
        std::copy_n(items.data(), first, data_.get() + at);
        std::copy_n(items.data() + first, n - first, data_.get());
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

    // Consumer side.
    std::size_t size() const {
        return static_cast<std::size_t>(tail_.load(std::memory_order_acquire) -
                                        head_.load(std::memory_order_relaxed));
    }
    // Items ever read or skipped: the position of the oldest item queued.
    std::uint64_t taken() const { return head_.load(std::memory_order_relaxed); }
    bool try_pop(T& out) { return pop(std::span<T>(&out, 1)) == 1; }
    // Reads up to out.size() items; returns how many were read.
    std::size_t pop(std::span<T> out) {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t n = std::min(static_cast<std::size_t>(tail - head), out.size());
        if (n == 0) return 0;
        const std::size_t at = static_cast<std::size_t>(head % capacity_);
        const std::size_t first = std::min(n, capacity_ - at);
        std::copy_n(data_.get() + at, first, out.data());
        std::copy_n(data_.get(), n - first, out.data() + first);
        head_.store(head + n, std::memory_order_release);
        return n;
    }
    // Drops up to n queued items; returns how many were dropped.
    std::size_t skip(std::size_t n) {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);
        n = std::min(static_cast<std::size_t>(tail - head), n);
        head_.store(head + n, std::memory_order_release);
        return n;
    }

  private:
    const std::size_t capacity_;
    std::unique_ptr<T[]> data_;
    // Positions count items ever written and read; 64 bits never wrap.
    alignas(64) std::atomic<std::uint64_t> head_{0};
    alignas(64) std::atomic<std::uint64_t> tail_{0};
};

// The producing end of a ring: move-only, so each end has exactly one owner.
template <class T>
class RingProducer {
  public:
    RingProducer() = default;
    explicit RingProducer(std::shared_ptr<SpscRing<T>> ring) : ring_(std::move(ring)) {}
    RingProducer(RingProducer&&) noexcept = default;
    RingProducer& operator=(RingProducer&&) noexcept = default;
    RingProducer(const RingProducer&) = delete;
    RingProducer& operator=(const RingProducer&) = delete;

    explicit operator bool() const { return ring_ != nullptr; }
    std::size_t capacity() const { return ring_->capacity(); }
    std::size_t free_space() const { return ring_->free_space(); }
    std::uint64_t written() const { return ring_->written(); }
    bool try_push(const T& value) { return ring_->try_push(value); }
    std::size_t push(std::span<const T> items) { return ring_->push(items); }

  private:
    std::shared_ptr<SpscRing<T>> ring_;
};

template <class T>
class RingConsumer {
  public:
    RingConsumer() = default;
    explicit RingConsumer(std::shared_ptr<SpscRing<T>> ring) : ring_(std::move(ring)) {}
    RingConsumer(RingConsumer&&) noexcept = default;
    RingConsumer& operator=(RingConsumer&&) noexcept = default;
    RingConsumer(const RingConsumer&) = delete;
    RingConsumer& operator=(const RingConsumer&) = delete;

    explicit operator bool() const { return ring_ != nullptr; }
    std::size_t capacity() const { return ring_->capacity(); }
    std::size_t size() const { return ring_->size(); }
    std::uint64_t taken() const { return ring_->taken(); }
    bool try_pop(T& out) { return ring_->try_pop(out); }
    std::size_t pop(std::span<T> out) { return ring_->pop(out); }
    std::size_t skip(std::size_t n) { return ring_->skip(n); }

  private:
    std::shared_ptr<SpscRing<T>> ring_;
};

template <class T>
std::pair<RingProducer<T>, RingConsumer<T>> make_ring(std::size_t capacity) {
    auto ring = std::make_shared<SpscRing<T>>(capacity);
    return {RingProducer<T>(ring), RingConsumer<T>(ring)};
}

}  // namespace engine
