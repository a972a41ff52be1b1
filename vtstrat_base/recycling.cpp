#include "vtstrat_base/recycling.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace vt::recycling {
namespace {

struct Link {
    Link* next;
};

// The free blocks of one thread, all of one size, linked through their first bytes. Plain data,
// so that it can still be asked after the thread's end has emptied it (a container destroyed
// later on the thread then frees its blocks to the heap).
struct FreeList {
    Link* head;
    std::size_t size;  // the size of the blocks; 0 until the first one comes
    std::size_t count;
    bool closed;       // the thread is ending: no blocks are kept any more
    bool looked;       // the thread has looked for the list of a thread that ended
};

thread_local FreeList free_blocks{nullptr, 0, 0, false, false};

void free_all(FreeList& list) noexcept {
    while (list.head) {
        Link* next = list.head->next;
        std::allocator<std::byte>{}.deallocate(reinterpret_cast<std::byte*>(list.head), list.size);
        list.head = next;
    }
    list.count = 0;
}

// The lists of threads that have ended, for threads that start later: the workers of an
// optimization's next test interval take up the blocks that the workers before them freed,
// rather than taking (and touching) fresh memory for them again. At most kLeftLists are kept;
// the process's end leaves them to the system.
constexpr std::size_t kLeftLists = 256;
struct LeftLists {
    std::mutex mutex;
    std::vector<FreeList> lists;
};
LeftLists& left_lists() {
    static LeftLists* const left = new LeftLists;  // never destroyed: threads may end after the statics
    return *left;
}

// Empties and closes the thread's list when the thread ends; its blocks are left to a thread
// that starts later.
struct Closer {
    ~Closer() {
        FreeList& list = free_blocks;
        list.closed = true;
        if (!list.head) return;
        {
            LeftLists& left = left_lists();
            const std::lock_guard lock(left.mutex);
            if (left.lists.size() < kLeftLists) {
                left.lists.push_back(list);
                list.head = nullptr;
                list.count = 0;
                return;
            }
        }
        free_all(list);
    }
};

// The list of the calling thread for blocks of `size`, which its end will close.
void open(FreeList& list, std::size_t size) {
    thread_local Closer closer;  // made with the list, so that the thread's end passes its blocks on
    (void)closer;
    list.size = size;
}

// Takes up the fullest list of blocks of `size` that a thread left at its end, if there is one.
void take_up_left(FreeList& list, std::size_t size) {
    LeftLists& left = left_lists();
    const std::lock_guard lock(left.mutex);
    auto fullest = left.lists.end();
    for (auto it = left.lists.begin(); it != left.lists.end(); ++it)
        if (it->size == size && (fullest == left.lists.end() || it->count > fullest->count)) fullest = it;
    if (fullest == left.lists.end()) return;
    open(list, size);
    list.head = fullest->head;
    list.count = fullest->count;
    left.lists.erase(fullest);
}

}  // namespace

void* take(std::size_t size) noexcept {
    FreeList& list = free_blocks;
    if (!list.head && !list.looked && !list.closed) {
        list.looked = true;
        try {
            take_up_left(list, size);
        } catch (...) {  // no lock or no thread-local memory: the heap serves
        }
    }
    if (!list.head || list.size != size) return nullptr;
    Link* block = list.head;
    list.head = block->next;
    --list.count;
    return block;
}

bool give(void* block, std::size_t size) noexcept {
    FreeList& list = free_blocks;
    if (list.closed || size < sizeof(Link)) return false;
    if (list.size == 0) {
        try {
            open(list, size);
        } catch (...) {
            return false;
        }
    }
    if (list.size != size || list.count >= kRecycledBlocks) return false;
    list.head = ::new (block) Link{list.head};
    ++list.count;
    return true;
}

}  // namespace vt::recycling
