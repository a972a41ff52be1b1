#include "vtstrat_base/recycling.hpp"

#include <memory>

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
};

thread_local FreeList free_blocks{nullptr, 0, 0, false};

void free_all(FreeList& list) noexcept {
    while (list.head) {
        Link* next = list.head->next;
        std::allocator<std::byte>{}.deallocate(reinterpret_cast<std::byte*>(list.head), list.size);
        list.head = next;
    }
    list.count = 0;
}

// Empties and closes the thread's list when the thread ends.
struct Closer {
    ~Closer() {
        free_all(free_blocks);
        free_blocks.closed = true;
    }
};

}  // namespace

void* take(std::size_t size) noexcept {
    FreeList& list = free_blocks;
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
        thread_local Closer closer;  // made with the first block, so that the thread's end frees them
        (void)closer;
        list.size = size;
    }
    if (list.size != size || list.count >= kRecycledBlocks) return false;
    list.head = ::new (block) Link{list.head};
    ++list.count;
    return true;
}

}  // namespace vt::recycling
