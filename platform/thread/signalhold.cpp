#include "platform/thread/signalhold.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "platform/thread/thread.hpp"

namespace vt {
namespace {

// The signals that ask a program to end, those that a Thread leaves to the thread that starts it
// (a terminal that closes sends SIGHUP).
constexpr const auto& kHeld = kThreadBlockedSignals;

std::atomic<int> g_noted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler's flag must be lock-free");

extern "C" void note_signal(int signum) { g_noted.store(signum, std::memory_order_relaxed); }

// The holds in place and the actions they replaced. Never destroyed: a hold may end after the
// statics of the program.
struct Holds {
    std::mutex mutex;
    int depth = 0;
    struct sigaction before[std::size(kHeld)]{};
    bool replaced[std::size(kHeld)]{};
};
Holds& holds() {
    static Holds* const h = new Holds;
    return *h;
}

}  // namespace

SignalHold::SignalHold() {
    Holds& h = holds();
    const std::lock_guard lock(h.mutex);
    if (h.depth++ > 0) return;
    g_noted.store(0);
    for (std::size_t k = 0; k < std::size(kHeld); ++k) {
        h.replaced[k] = false;
        if (::sigaction(kHeld[k], nullptr, &h.before[k]) != 0) continue;
        if (!(h.before[k].sa_flags & SA_SIGINFO) && h.before[k].sa_handler == SIG_IGN) continue;
        struct sigaction note {};
        note.sa_handler = note_signal;
        sigemptyset(&note.sa_mask);
        note.sa_flags = SA_RESTART;  // a write or read under way goes on
        h.replaced[k] = ::sigaction(kHeld[k], &note, nullptr) == 0;
    }
}

SignalHold::~SignalHold() {
    Holds& h = holds();
    int signum = 0;
    {
        const std::lock_guard lock(h.mutex);
        if (--h.depth > 0) return;
        for (std::size_t k = 0; k < std::size(kHeld); ++k)
            if (h.replaced[k]) ::sigaction(kHeld[k], &h.before[k], nullptr);
        signum = g_noted.exchange(0);
    }
    if (signum == 0) return;
    // What the program printed goes out before the signal ends it.
    std::cout.flush();
    std::fflush(nullptr);
    // Raised on this thread, the signal acts before the hold's end returns. A thread that leaves
    // the signal to others (see Thread) sends it to the process instead.
    sigset_t mask;
    sigemptyset(&mask);
    if (pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, signum) == 1)
        ::kill(::getpid(), signum);
    else
        std::raise(signum);
}

const std::atomic<int>& SignalHold::noted() noexcept { return g_noted; }

const char* held_signal_name(int signum) noexcept {
    switch (signum) {
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "a signal";
    }
}

}  // namespace vt
