#pragma once
// An allocator that keeps the single elements its containers free in a list of the freeing
// thread and hands them out again, for node containers that a backtest fills and empties at
// every run (the indicator records: one node per candle and pair, all freed when the run ends).
// Runs after the first then take their nodes from the list instead of the heap, and the worker
// threads of an optimization do not touch fresh heap memory for them at every run.
//
// A block may be freed on another thread than the one that took it: it then joins that
// thread's list. A thread keeps at most kRecycledBlocks blocks of one size; the rest goes back to
// the heap. What the list holds when the thread ends serves a thread that starts later (the
// workers of an optimization's next test interval follow those of the one before).
#include <cstddef>
#include <memory>

namespace vt {

namespace recycling {

constexpr std::size_t kRecycledBlocks = 1 << 15;

// A block of `size` bytes from the calling thread's list, or nullptr when it holds none of that
// size.
void* take(std::size_t size) noexcept;
// Puts a block of `size` bytes into the calling thread's list; false when the list is full or
// keeps blocks of another size (the caller then frees the block itself).
bool give(void* block, std::size_t size) noexcept;

}  // namespace recycling

template <typename T>
struct RecyclingAllocator {
    using value_type = T;

    RecyclingAllocator() noexcept = default;
    template <typename U>
    RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n == 1)
            if (void* block = recycling::take(sizeof(T))) return static_cast<T*>(block);
        return std::allocator<T>{}.allocate(n);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1 && recycling::give(p, sizeof(T))) return;
        std::allocator<T>{}.deallocate(p, n);
    }

    template <typename U>
    bool operator==(const RecyclingAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace vt
