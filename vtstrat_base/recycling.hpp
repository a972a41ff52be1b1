#pragma once
// An allocator for node containers that a backtest fills and empties at every run (the indicator
// records: one node per candle and pair, all freed when the run ends). Its single elements come
// from a pool that never hands memory back to the heap:
// - each thread keeps the blocks freed on it in lists by size and hands them out again, so that
//   runs after the first take their nodes from there;
// - a thread carves new blocks from slabs of 2 MiB, each asked to be backed by one huge page where
//   the system allows it: the worker threads of an optimization all make their first run's
//   records at once, and a slab costs them a page fault or a few, where the heap's fresh memory
//   costs one for every 4 kB (hundreds per worker, each a trap into the kernel);
// - a block may be freed on another thread than the one that took it: it then joins that
//   thread's list;
// - what a thread's lists and its slab's rest hold when the thread ends serves threads that start
//   later (the workers of an optimization's next test interval follow those of the one before).
// So the pool holds more than was ever in use at once: a thread that needs a block which no freed
// block serves takes a whole slab (or the rest of one that an ended thread left) and holds what
// it has not carved of it yet, up to 2 MiB a thread however few records it makes; and a block
// freed serves only blocks of its size class, and only on the thread whose list holds it, until
// that thread ends. Elements larger than kLargestBlock, and arrays, come from the heap.
#include <cstddef>
#include <memory>

namespace vt {

namespace recycling {

inline constexpr std::size_t kLargestBlock = 1024;

// A block of `size` bytes (1 .. kLargestBlock), aligned for any element of that size; throws
// std::bad_alloc when no memory is left.
void* take(std::size_t size);
// Returns a block that take(size) gave.
void give(void* block, std::size_t size) noexcept;

}  // namespace recycling

template <typename T>
struct RecyclingAllocator {
    using value_type = T;
    static constexpr bool kPooled = sizeof(T) <= recycling::kLargestBlock && alignof(T) <= 16;

    RecyclingAllocator() noexcept = default;
    template <typename U>
    RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (kPooled && n == 1) return static_cast<T*>(recycling::take(sizeof(T)));
        return std::allocator<T>{}.allocate(n);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (kPooled && n == 1)
            recycling::give(p, sizeof(T));
        else
            std::allocator<T>{}.deallocate(p, n);
    }

    template <typename U>
    bool operator==(const RecyclingAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace vt
