#pragma once
// Counts every allocation of the test program that includes this header, for tests that a hot
// path allocates nothing. Include it in exactly one source file of the program: it replaces the
// global operator new and delete.
#include <atomic>
#include <cstdlib>
#include <new>

namespace vt::testsupport {
inline std::atomic<long> g_allocations{0};
// Allocations so far.
inline long allocations() { return g_allocations.load(std::memory_order_relaxed); }
// Allocations that succeed before every later one fails (std::bad_alloc) until this is -1 again:
// for tests of what a shortage of memory at any point leaves behind.
inline std::atomic<long> g_allocations_left{-1};
inline bool allocation_fails() {
    long left = g_allocations_left.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) return true;
        if (g_allocations_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
    }
    return false;
}
}  // namespace vt::testsupport

// The replacements pair malloc with free; GCC cannot see that through inlined callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    vt::testsupport::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (vt::testsupport::allocation_fails()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The no-throw form too (std::stable_sort's buffer takes it): left to the runtime, a sanitizer's
// allocator would hand out what the free() above then releases.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    vt::testsupport::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (vt::testsupport::allocation_fails()) return nullptr;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
