#include "vtstrat_base/slotlock.hpp"

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vt {
namespace {

// Waits while `busy()` holds: a short spin first (a hold usually ends within it), then the
// processor is offered to other threads between checks.
template <typename Busy>
void wait_while(Busy busy) noexcept {
    for (int spins = 0; busy(); ++spins) {
        if (spins < 4096) {
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

std::atomic<std::size_t> next_slot{0};

}  // namespace

std::size_t SlotSharedMutex::slot_of_this_thread() noexcept {
    thread_local const std::size_t slot = next_slot.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return slot;
}

// The reader's count and the writer's flag are both written before the other side's is read
// (sequentially consistent), so of a reader and a writer that come at once at least one sees the
// other and steps back or waits.
bool SlotSharedMutex::try_lock_shared() noexcept {
    std::atomic<std::uint32_t>& readers = slots_[slot_of_this_thread()].readers;
    readers.fetch_add(1, std::memory_order_seq_cst);
    if (!writer_.load(std::memory_order_seq_cst)) return true;
    readers.fetch_sub(1, std::memory_order_release);
    return false;
}

void SlotSharedMutex::lock_shared() noexcept {
    while (!try_lock_shared()) wait_while([this] { return writer_.load(std::memory_order_relaxed); });
}

void SlotSharedMutex::unlock_shared() noexcept {
    slots_[slot_of_this_thread()].readers.fetch_sub(1, std::memory_order_release);
}

void SlotSharedMutex::lock() noexcept {
    for (;;) {
        bool free = false;
        if (writer_.compare_exchange_weak(free, true, std::memory_order_seq_cst)) break;
        wait_while([this] { return writer_.load(std::memory_order_relaxed); });
    }
    for (const Slot& slot : slots_)
        wait_while([&slot] { return slot.readers.load(std::memory_order_seq_cst) != 0; });
}

bool SlotSharedMutex::try_lock() noexcept {
    bool free = false;
    if (!writer_.compare_exchange_strong(free, true, std::memory_order_seq_cst)) return false;
    for (const Slot& slot : slots_) {
        if (slot.readers.load(std::memory_order_seq_cst) != 0) {
            writer_.store(false, std::memory_order_release);
            return false;
        }
    }
    return true;
}

void SlotSharedMutex::unlock() noexcept { writer_.store(false, std::memory_order_release); }

void SpinMutex::lock() noexcept {
    while (!try_lock()) wait_while([this] { return locked_.load(std::memory_order_relaxed); });
}

bool SpinMutex::try_lock() noexcept { return !locked_.exchange(true, std::memory_order_acquire); }

void SpinMutex::unlock() noexcept { locked_.store(false, std::memory_order_release); }

}  // namespace vt
