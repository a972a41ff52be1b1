#include "platform/thread/threadowned.hpp"

#include <pthread.h>

#include <new>
#include <system_error>

namespace vt::thread_end {
namespace {

extern "C" void end_of_thread(void* first) { end_of(static_cast<Node*>(first)); }

// The key whose value on each thread is the newest of the thread's nodes. Made when the library
// is loaded, before any thread of the program starts.
struct Key {
    pthread_key_t key{};
    int error = pthread_key_create(&key, end_of_thread);
};
const Key g_key;

}  // namespace

void note(Node* node) {
    if (g_key.error != 0) throw std::system_error(g_key.error, std::generic_category(), "thread-specific key");
    auto* first = static_cast<Node*>(pthread_getspecific(g_key.key));
    node->next_ = first;
    // A key's value needs no memory for the first keys of a process; for later ones the C library
    // may ask for some, and says so.
    if (pthread_setspecific(g_key.key, node) != 0) {
        node->next_ = nullptr;
        throw std::bad_alloc();
    }
}

void end_of(Node* first) noexcept {
    // Destructors that make a new thread-owned object note it anew; the C library then calls the
    // key's destructor again for those.
    while (first != nullptr) {
        Node* next = first->next_;
        delete first;
        first = next;
    }
}

}  // namespace vt::thread_end
