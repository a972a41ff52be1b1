#pragma once
// Locks for short holds that several threads take side by side.
//
// vt::SlotSharedMutex: a reader-writer lock for short holds that many threads take side by side,
// such as the lookups of a trend cache that every worker of an optimization reads.
//
// A reader counts itself in a counter of its own cache line, chosen by its thread, so that readers
// on different threads write no common memory; a writer raises its flag and waits until every
// counter is back at 0, and a reader that meets a raised flag steps back until it is lowered.
// Waits spin for a short while and then yield the processor: the holds last microseconds, so a
// waiting thread never sleeps in the kernel and no holder has to wake it.
//
// It meets the SharedMutex requirements (std::shared_lock and std::unique_lock take it). A thread
// must release a shared hold on the thread that took it; like std::shared_mutex, a thread that
// holds it shared must not lock it exclusively.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vt {

class SlotSharedMutex {
public:
    SlotSharedMutex() = default;
    SlotSharedMutex(const SlotSharedMutex&) = delete;
    SlotSharedMutex& operator=(const SlotSharedMutex&) = delete;

    void lock_shared() noexcept;
    bool try_lock_shared() noexcept;
    void unlock_shared() noexcept;

    void lock() noexcept;
    bool try_lock() noexcept;
    void unlock() noexcept;

private:
    // Threads beyond this many share counters, which stays correct (a counter counts every
    // reader on it) and only costs the sharing of its cache line.
    static constexpr std::size_t kSlots = 16;
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> readers{0};
    };
    static std::size_t slot_of_this_thread() noexcept;

    alignas(64) std::atomic<bool> writer_{false};
    std::array<Slot, kSlots> slots_{};
};

// vt::SpinMutex: a mutex for short holds (Lockable): a waiting thread spins for a short while and
// then yields the processor instead of sleeping in the kernel.
class SpinMutex {
public:
    SpinMutex() = default;
    SpinMutex(const SpinMutex&) = delete;
    SpinMutex& operator=(const SpinMutex&) = delete;

    void lock() noexcept;
    bool try_lock() noexcept;
    void unlock() noexcept;

private:
    std::atomic<bool> locked_{false};
};

}  // namespace vt
