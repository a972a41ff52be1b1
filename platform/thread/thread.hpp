#pragma once
// Threads with a stack of a given size that leave the process's signals to the thread that
// starts them. std::thread can set neither: its threads take the stack size of the process's
// stack limit (8 MiB by default, all of it address space, and data under a data limit) and take
// SIGINT and SIGTERM like any other thread.
#include <pthread.h>

#include <csignal>
#include <cstddef>
#include <exception>
#include <functional>

namespace vt {

namespace detail {
struct ThreadStart;
}

// The signals that a Thread leaves to the thread that starts it (the ones that ask a program to
// end): blocked on the new thread, so that the process receives them on its other threads.
inline constexpr int kThreadBlockedSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

class Thread {
public:
    // Starts `body` on a new thread with a stack of `stack_bytes` (rounded up to whole pages, at
    // least the system's minimum) and the signals of kThreadBlockedSignals blocked.
    // std::system_error when the thread cannot start, std::bad_alloc when there is no memory for
    // what it takes along.
    Thread(std::size_t stack_bytes, std::function<void()> body);
    // Waits for the thread to end.
    ~Thread();
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&&) = delete;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Waits for the thread to end (once; later calls return at once).
    void join() noexcept;
    // What left `body` (nothing ever leaves the thread itself): null when it ended normally or
    // has not ended; valid after join().
    std::exception_ptr failure() const noexcept;

private:
    pthread_t thread_{};
    bool joinable_ = false;
    detail::ThreadStart* start_ = nullptr;  // owned; the thread writes its failure there
};

}  // namespace vt
