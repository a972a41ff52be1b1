#include "vtstrat_base/recycling.hpp"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "platform/thread/threadowned.hpp"

namespace vt::recycling {
namespace {

// Blocks come in sizes of whole grains; a block of class c holds (c + 1) grains.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kClasses = kLargestBlock / kGrain;
constexpr std::size_t kSlab = std::size_t{2} << 20;

constexpr std::size_t class_of(std::size_t size) noexcept { return (size + kGrain - 1) / kGrain - 1; }
constexpr std::size_t bytes_of(std::size_t cls) noexcept { return (cls + 1) * kGrain; }

struct Link {
    Link* next;
};

// Free blocks of one class, linked through their first bytes.
struct FreeList {
    Link* head;
    std::size_t count;
};

void push(FreeList& list, void* block) noexcept {
    list.head = ::new (block) Link{list.head};
    ++list.count;
}

// The newest block of a list that holds one.
void* pop(FreeList& list) noexcept {
    Link* block = list.head;
    list.head = block->next;
    --list.count;
    return block;
}

// The part of a slab not handed out yet.
struct Rest {
    std::byte* at;
    std::byte* end;
    std::size_t bytes() const noexcept { return static_cast<std::size_t>(end - at); }
};

// The pool of one thread. Plain data, so that it can still be asked after the thread's end has
// passed its blocks on: a container destroyed later on the thread then gives its blocks to the
// threads that come.
struct ThreadPool {
    std::array<FreeList, kClasses> lists;
    std::array<bool, kClasses> looked;  // the thread has looked for a list that an ended thread left
    Rest rest;
    bool closed;  // the thread is ending
};
thread_local constinit ThreadPool pool{};

// What threads left at their end, for threads that start later. Never destroyed: threads may end
// after the statics.
struct Left {
    std::mutex mutex;
    std::array<std::vector<FreeList>, kClasses> lists;
    std::vector<Rest> rests;
};
Left& left() {
    static Left* const left = new Left;
    return *left;
}

// A new slab, aligned to its size so that the system can back it by one huge page: mapped from
// the system with room to align it, the room given back at once, so that a slab takes no more
// address space (or data segment) than its own 2 MiB. Slabs are never given back. A leak checker
// does not look into them, and misses nothing there: the records in their blocks own nothing on
// the heap.
Rest new_slab() {
    void* map = ::mmap(nullptr, 2 * kSlab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    const auto first = reinterpret_cast<std::uintptr_t>(map);
    const std::uintptr_t aligned = (first + kSlab - 1) & ~(std::uintptr_t{kSlab} - 1);
    if (aligned > first) (void)::munmap(map, aligned - first);
    if (aligned - first < kSlab) (void)::munmap(reinterpret_cast<void*>(aligned + kSlab), kSlab - (aligned - first));
    auto* at = reinterpret_cast<std::byte*>(aligned);
    (void)::madvise(at, kSlab, MADV_HUGEPAGE);  // a hint: without huge pages the slab works the same
    return {at, at + kSlab};
}

// Carves a block of class `cls` from `rest`, which must hold one.
void* carve(Rest& rest, std::size_t cls) noexcept {
    void* block = rest.at;
    rest.at += bytes_of(cls);
    return block;
}

// Keeps a rest for later threads (under the lock) when it holds a block of any class. A smaller
// one is left unused, so that the rests kept never grow by more than one for every slab.
void keep(Left& l, const Rest& rest) noexcept {
    if (rest.bytes() < kLargestBlock) return;
    try {
        l.rests.push_back(rest);
    } catch (...) {  // no memory for the note: the rest stays unused
    }
}

// Takes the fullest list of class `cls` that a thread left at its end, if any (under the lock).
FreeList take_fullest(Left& l, std::size_t cls) noexcept {
    std::vector<FreeList>& lists = l.lists[cls];
    auto fullest = lists.end();
    for (auto it = lists.begin(); it != lists.end(); ++it)
        if (fullest == lists.end() || it->count > fullest->count) fullest = it;
    if (fullest == lists.end()) return {};
    const FreeList list = *fullest;
    lists.erase(fullest);
    return list;
}

// A rest that holds a block of class `cls`: one an ended thread left, or a new slab (under the lock).
Rest rest_for(Left& l, std::size_t cls) {
    for (auto it = l.rests.begin(); it != l.rests.end(); ++it) {
        if (it->bytes() < bytes_of(cls)) continue;
        const Rest rest = *it;
        l.rests.erase(it);
        return rest;
    }
    return new_slab();
}

// Passes the thread's blocks and rest on when the thread ends.
struct Closer {
    ~Closer() {
        ThreadPool& p = pool;
        p.closed = true;
        Left& l = left();
        const std::lock_guard lock(l.mutex);
        for (std::size_t cls = 0; cls < kClasses; ++cls) {
            FreeList& list = p.lists[cls];
            if (list.head == nullptr) continue;
            try {
                l.lists[cls].push_back(list);
            } catch (...) {  // no memory for the note: these blocks stay unused
            }
            list = {};
        }
        keep(l, p.rest);
        p.rest = {};
    }
};

// Makes sure that the calling thread's end passes its blocks on (from its first block on).
void pass_on_at_end() { (void)thread_owned<Closer>(); }

// On a thread that is ending: a block straight from what ended threads left.
void* take_closed(std::size_t cls) {
    Left& l = left();
    const std::lock_guard lock(l.mutex);
    for (FreeList& list : l.lists[cls])
        if (list.head != nullptr) return pop(list);
    Rest rest = rest_for(l, cls);
    void* block = carve(rest, cls);
    keep(l, rest);
    return block;
}

}  // namespace

void* take(std::size_t size) {
    const std::size_t cls = class_of(size);
    ThreadPool& p = pool;
    if (p.closed) return take_closed(cls);
    FreeList& list = p.lists[cls];
    if (list.head == nullptr) {
        pass_on_at_end();
        const bool no_rest = p.rest.bytes() < bytes_of(cls);
        if (!p.looked[cls] || no_rest) {
            Left& l = left();
            const std::lock_guard lock(l.mutex);
            if (!p.looked[cls]) {  // once per thread and class
                p.looked[cls] = true;
                list = take_fullest(l, cls);
            }
            if (list.head == nullptr && no_rest) p.rest = rest_for(l, cls);  // the old rest's few bytes stay unused
        }
        if (list.head == nullptr) return carve(p.rest, cls);
    }
    return pop(list);
}

void give(void* block, std::size_t size) noexcept {
    const std::size_t cls = class_of(size);
    ThreadPool& p = pool;
    if (p.closed) {
        // The thread is ending: the block joins what it left.
        Left& l = left();
        const std::lock_guard lock(l.mutex);
        std::vector<FreeList>& lists = l.lists[cls];
        if (lists.empty()) {
            try {
                lists.push_back({});
            } catch (...) {
                return;  // no memory for the note: the block stays unused
            }
        }
        push(lists.front(), block);
        return;
    }
    try {
        pass_on_at_end();
    } catch (...) {  // cannot happen once the thread has taken a block; the block stays unused
        return;
    }
    push(p.lists[cls], block);
}

}  // namespace vt::recycling
