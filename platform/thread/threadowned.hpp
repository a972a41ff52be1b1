#pragma once
// Objects that belong to the calling thread and live until it ends, in place of a thread_local
// object of a type with a destructor.
//
// The first use of such a thread_local on a thread asks the C library to note its destructor for
// the thread's end, and the C library ends the process when it has no memory for that note
// ("failed to register TLS destructor"): nothing can catch that, and a worker thread that makes
// its first run under a memory limit may meet it. A thread-owned object is made on the heap at its
// first use on a thread instead and noted for the thread's end through a thread-specific key of
// the process (no allocation of the C library's): a thread that has no memory for it gets
// std::bad_alloc, which the run that needed it reports like any other shortage. The objects of a
// thread are destroyed when it ends, the last made first; those of the thread that ends the
// process stay until the process ends.
#include <memory>

namespace vt {

namespace thread_end {

// An object destroyed at the end of the thread that noted it.
class Node {
public:
    Node() = default;
    virtual ~Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

private:
    friend void note(Node* node);
    friend void end_of(Node* first) noexcept;
    Node* next_ = nullptr;
};

// Notes `node` (which must come from new) for destruction when the calling thread ends; from then
// on it belongs to the thread. std::bad_alloc, the node left to the caller, when the thread's
// note cannot be made.
void note(Node* node);

// Destroys `first` and the nodes noted before it (what the thread's end does).
void end_of(Node* first) noexcept;

}  // namespace thread_end

// The calling thread's object of type T: made (value-initialised) at its first use on the thread,
// destroyed when the thread ends. std::bad_alloc when there is no memory for it. Each T is one
// object per thread, so a use site names a type of its own.
template <class T>
T& thread_owned() {
    // Trivially destructible: nothing is registered with the C library for it.
    static thread_local constinit T* mine = nullptr;
    if (mine != nullptr) [[likely]]
        return *mine;
    // Forgets the object once it is destroyed (a base ends after the members): while its
    // destructor runs, a use on the thread still finds it; a use after that makes it anew.
    struct Forget {
        T*& owner;
        ~Forget() { owner = nullptr; }
    };
    struct Holder final : thread_end::Node, Forget {
        explicit Holder(T*& owner) : Forget{owner} {}
        T value{};
    };
    auto holder = std::make_unique<Holder>(mine);
    thread_end::note(holder.get());
    mine = &holder.release()->value;
    return *mine;
}

}  // namespace vt
