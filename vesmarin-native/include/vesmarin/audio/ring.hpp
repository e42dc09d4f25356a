// Ring: the single-producer single-consumer lock-free ring of the audio path.
//
// How to use it, step by step:
//   1. `auto [producer, consumer] = make_ring<T>(capacity)` allocates every slot now.
//   2. Hand each end to the one thread that uses it: the producer pushes, the consumer
//      pops. Either end may ask `available()`.
//   3. Drop the ends; the ring goes with the last one and drops what it still holds.
//
// What it does NOT do: it never blocks, never allocates after creation, never wraps its
// counters and never resizes. A full ring refuses a push (the item goes back to the
// caller); an empty ring yields nothing. Two producers or two consumers on one ring are a
// data race.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace vesmarin {

template <class T>
class Ring {
public:
    explicit Ring(uint64_t capacity) : capacity_(capacity > 0 ? capacity : 1) {
        slots_ = static_cast<T*>(::operator new(sizeof(T) * capacity_, std::align_val_t(alignof(T))));
    }
    ~Ring() {
        // Items between read and write are still owned here; release what they hold.
        uint64_t r = read_.load(std::memory_order_acquire);
        uint64_t w = write_.load(std::memory_order_acquire);
        for (uint64_t i = r; i != w; ++i) slot(i).~T();
        ::operator delete(slots_, std::align_val_t(alignof(T)));
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    uint64_t capacity() const { return capacity_; }
    // Items waiting: write − read. Exact on either end for its own side; a snapshot
    // for the other.
    uint64_t available() const {
        uint64_t r = read_.load(std::memory_order_acquire);
        uint64_t w = write_.load(std::memory_order_acquire);
        return w - r;
    }
    // Items ever produced and consumed (never reset, never wrapped).
    uint64_t written() const { return write_.load(std::memory_order_acquire); }
    uint64_t consumed() const { return read_.load(std::memory_order_acquire); }

    // Producer. On a full ring the item stays with the caller (it is only moved from on
    // success) and the result is false.
    bool push(T& item) {
        uint64_t w = write_.load(std::memory_order_relaxed);
        uint64_t r = read_.load(std::memory_order_acquire);
        if (w - r >= capacity_) return false;
        ::new (static_cast<void*>(&slot(w))) T(std::move(item));
        write_.store(w + 1, std::memory_order_release);
        return true;
    }
    bool push(T&& item) { return push(item); }

    // Consumer.
    std::optional<T> pop() {
        uint64_t r = read_.load(std::memory_order_relaxed);
        uint64_t w = write_.load(std::memory_order_acquire);
        if (r == w) return std::nullopt;
        T& s = slot(r);
        std::optional<T> item(std::move(s));
        s.~T();
        read_.store(r + 1, std::memory_order_release);
        return item;
    }

    // Consumer: moves up to out.size() items into `out`, oldest first; the count moved.
    size_t pop_into(std::span<T> out) {
        uint64_t r = read_.load(std::memory_order_relaxed);
        uint64_t w = write_.load(std::memory_order_acquire);
        size_t n = static_cast<size_t>(std::min<uint64_t>(w - r, out.size()));
        if constexpr (std::is_trivially_copyable_v<T>) {
            copy_out(r, out.data(), n);
        } else {
            for (size_t i = 0; i < n; ++i) {
                T& s = slot(r + i);
                out[i] = std::move(s);
                s.~T();
            }
        }
        read_.store(r + n, std::memory_order_release);
        return n;
    }

    // Producer: copies as many of `items` as fit, in order; the count copied. The rest
    // is the caller's to drop.
    size_t push_from(std::span<const T> items) {
        uint64_t w = write_.load(std::memory_order_relaxed);
        uint64_t r = read_.load(std::memory_order_acquire);
        size_t n = static_cast<size_t>(std::min<uint64_t>(r + capacity_ - w, items.size()));
        if constexpr (std::is_trivially_copyable_v<T>) {
            copy_in(w, items.data(), n);
        } else {
            for (size_t i = 0; i < n; ++i) ::new (static_cast<void*>(&slot(w + i))) T(items[i]);
        }
        write_.store(w + n, std::memory_order_release);
        return n;
    }

private:
    T& slot(uint64_t n) { return slots_[n % capacity_]; }

    // Bulk copies in at most two runs (the run up to the end of the slots, then the rest
    // from slot 0), which is what keeps the sample rings cheap.
    void copy_out(uint64_t from, T* out, size_t n) {
        size_t start = static_cast<size_t>(from % capacity_);
        size_t first = std::min<size_t>(n, static_cast<size_t>(capacity_) - start);
        if (first) std::memcpy(out, slots_ + start, first * sizeof(T));
        if (n > first) std::memcpy(out + first, slots_, (n - first) * sizeof(T));
    }
    void copy_in(uint64_t to, const T* in, size_t n) {
        size_t start = static_cast<size_t>(to % capacity_);
        size_t first = std::min<size_t>(n, static_cast<size_t>(capacity_) - start);
        if (first) std::memcpy(static_cast<void*>(slots_ + start), in, first * sizeof(T));
        if (n > first) std::memcpy(static_cast<void*>(slots_), in + first, (n - first) * sizeof(T));
    }

    const uint64_t capacity_;
    T* slots_ = nullptr;
    // On separate cache lines: each side writes one counter and only reads the other.
    alignas(64) std::atomic<uint64_t> read_{0};
    alignas(64) std::atomic<uint64_t> write_{0};
};

// The producer's end of a ring: only push and push_from.
template <class T>
class RingProducer {
public:
    RingProducer() = default;
    explicit RingProducer(std::shared_ptr<Ring<T>> ring) : ring_(std::move(ring)) {}
    bool push(T& item) { return ring_->push(item); }
    bool push(T&& item) { return ring_->push(item); }
    size_t push_from(std::span<const T> items) { return ring_->push_from(items); }
    uint64_t available() const { return ring_->available(); }
    uint64_t capacity() const { return ring_->capacity(); }
    explicit operator bool() const { return ring_ != nullptr; }

private:
    std::shared_ptr<Ring<T>> ring_;
};

// The consumer's end of a ring: only pop and pop_into.
template <class T>
class RingConsumer {
public:
    RingConsumer() = default;
    explicit RingConsumer(std::shared_ptr<Ring<T>> ring) : ring_(std::move(ring)) {}
    std::optional<T> pop() { return ring_->pop(); }
    size_t pop_into(std::span<T> out) { return ring_->pop_into(out); }
    uint64_t available() const { return ring_->available(); }
    uint64_t capacity() const { return ring_->capacity(); }
    explicit operator bool() const { return ring_ != nullptr; }

private:
    std::shared_ptr<Ring<T>> ring_;
};

template <class T>
struct RingEnds {
    RingProducer<T> producer;
    RingConsumer<T> consumer;
};

// A ring with every slot allocated, split into its two ends.
template <class T>
RingEnds<T> make_ring(uint64_t capacity) {
    auto ring = std::make_shared<Ring<T>>(capacity);
    return {RingProducer<T>(ring), RingConsumer<T>(std::move(ring))};
}

}  // namespace vesmarin
