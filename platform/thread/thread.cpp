/*
 * Starts a pthread with a page-rounded stack and the end signals blocked, keeping what the body
 * throws. The constructor hands a heap ThreadStart to thread_main, which runs the body and stores
 * any exception there; join() waits once, failure() reads the slot only after that, and the
 * destructor joins before freeing it.
 */
#include "platform/thread/thread.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

namespace vt {

// What a thread takes along: its body, and where it leaves a failure.
struct detail::ThreadStart {
    std::function<void()> body;
    std::exception_ptr failure;
};

namespace {

extern "C" void* thread_main(void* arg) {
    auto* start = static_cast<detail::ThreadStart*>(arg);
    try {
        // Any exception is caught so that it stays in the ThreadStart for failure() instead of
        // leaving the thread function.
        start->body();
    } catch (...) {
        start->failure = std::current_exception();
    }
    return nullptr;
}

// Blocks kThreadBlockedSignals on the calling thread for the life of the object (a thread started
// meanwhile inherits the mask).
class BlockedSignals {
public:
    BlockedSignals() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signum : kThreadBlockedSignals) sigaddset(&blocked, signum);
        pthread_sigmask(SIG_BLOCK, &blocked, &before_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

private:
    sigset_t before_{};
};

std::size_t stack_size_for(std::size_t asked) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
    // With 4096-byte pages, 300000 bytes above the minimum round up to 74 pages, 303104 bytes.
    std::size_t bytes = std::max<std::size_t>(asked, PTHREAD_STACK_MIN);
    return (bytes + unit - 1) / unit * unit;
}

}  // namespace

Thread::Thread(std::size_t stack_bytes, std::function<void()> body) {
    // The unique_ptr frees the block if a step below throws; start_ takes it only once the thread
    // runs.
    auto start = std::make_unique<detail::ThreadStart>();
    start->body = std::move(body);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) throw std::system_error(std::error_code(rc, std::generic_category()));
    rc = pthread_attr_setstacksize(&attr, stack_size_for(stack_bytes));
    if (rc == 0) {
        // The new thread inherits this mask; leaving the scope restores the caller's mask right
        // after pthread_create.
        const BlockedSignals blocked;
        rc = pthread_create(&thread_, &attr, thread_main, start.get());
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(std::error_code(rc, std::generic_category()));
    joinable_ = true;
    start_ = start.release();
}

Thread::~Thread() {
    join();
    delete start_;
}

Thread::Thread(Thread&& other) noexcept
    : thread_(other.thread_),
      joinable_(std::exchange(other.joinable_, false)),
      start_(std::exchange(other.start_, nullptr)) {}

void Thread::join() noexcept {
    if (!joinable_) return;
    pthread_join(thread_, nullptr);
    joinable_ = false;
}

std::exception_ptr Thread::failure() const noexcept {
    // Null while joinable, as the thread may still be writing the slot; pthread_join makes its
    // write visible.
    return start_ && !joinable_ ? start_->failure : nullptr;
}

}  // namespace vt
