// Thread-owned objects, threads with a stack size of their own and the signals they leave to the
// thread that starts them, and the holds of SIGINT and SIGTERM.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "platform/thread/signalhold.hpp"
#include "platform/thread/thread.hpp"
#include "platform/thread/threadowned.hpp"

// Allocations fail while this is set (on the thread that sets it).
thread_local bool g_fail_allocations = false;

// The replacements pair malloc with free; GCC cannot see that through inlined callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (g_fail_allocations) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return g_fail_allocations ? nullptr : std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vt {
namespace {

// What the thread-owned objects of the tests did: made and destroyed, by name.
std::vector<std::string>& events() {
    static std::vector<std::string> list;
    return list;
}

struct First {
    First() { events().push_back("make first"); }
    ~First() { events().push_back("end first"); }
    int value = 0;
};
struct Second {
    Second() { events().push_back("make second"); }
    ~Second() { events().push_back("end second"); }
};

TEST(ThreadOwned, OnePerThreadMadeAtFirstUseEndedWithTheThreadNewestFirst) {
    events().clear();
    int* mine = &thread_owned<First>().value;
    *mine = 7;
    int* theirs = nullptr;
    Thread other(1 << 20, [&] {
        theirs = &thread_owned<First>().value;
        thread_owned<Second>();
        thread_owned<First>().value = 3;  // the same object again
    });
    other.join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(thread_owned<First>().value, 7);
    EXPECT_EQ(&thread_owned<First>().value, mine);
    const std::vector<std::string> expected = {"make first", "make first", "make second", "end second", "end first"};
    EXPECT_EQ(events(), expected);
}

TEST(ThreadOwned, NoMemoryForTheObjectIsAnOrdinaryFailure) {
    bool failed = false;
    bool made_later = false;
    Thread other(1 << 20, [&] {
        g_fail_allocations = true;
        try {
            thread_owned<Second>();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        g_fail_allocations = false;
        thread_owned<Second>();
        made_later = true;
    });
    other.join();
    EXPECT_TRUE(failed);
    EXPECT_TRUE(made_later);
    EXPECT_EQ(other.failure(), nullptr);
}

TEST(Threads, StackOfTheGivenSizeAndTheEndSignalsBlocked) {
    std::size_t stack = 0;
    std::vector<int> blocked;
    Thread worker(256 << 10, [&] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
        pthread_attr_destroy(&attr);
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        for (const int signum : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGSEGV, SIGPIPE})
            if (sigismember(&mask, signum) == 1) blocked.push_back(signum);
    });
    worker.join();
    // The C library may hand out the stack of an ended thread that is up to four times as large.
    EXPECT_GE(stack, std::size_t{256} << 10);
    EXPECT_LE(stack, std::size_t{1} << 20);
    EXPECT_EQ(blocked, (std::vector<int>{SIGHUP, SIGINT, SIGQUIT, SIGTERM}));
    // The starting thread's own mask is as it was.
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}

TEST(Threads, AFailureStaysOnItsThreadAndAThreadThatCannotStartIsAnError) {
    Thread failing(1 << 20, [] { throw std::runtime_error("the body's failure"); });
    failing.join();
    ASSERT_NE(failing.failure(), nullptr);
    try {
        std::rethrow_exception(failing.failure());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the body's failure");
    }
    // No room for such a stack.
    EXPECT_THROW(Thread(std::size_t{1} << 60, [] {}), std::system_error);
}

// The signals a test handler received.
std::atomic<int> g_handled{0};
extern "C" void count_signal(int) { g_handled.fetch_add(1); }

// The signals that ask a program to end.
constexpr int kEndSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Installs count_signal for each of them for the life of the object.
class CountingHandlers {
public:
    CountingHandlers() {
        struct sigaction count {};
        count.sa_handler = count_signal;
        sigemptyset(&count.sa_mask);
        for (std::size_t k = 0; k < std::size(kEndSignals); ++k) sigaction(kEndSignals[k], &count, &before_[k]);
        g_handled = 0;
    }
    ~CountingHandlers() {
        for (std::size_t k = 0; k < std::size(kEndSignals); ++k) sigaction(kEndSignals[k], &before_[k], nullptr);
    }

private:
    struct sigaction before_[std::size(kEndSignals)] {};
};

TEST(SignalHolds, ASignalIsNotedAndActsWhenTheOutermostHoldEnds) {
    EXPECT_STREQ(held_signal_name(SIGHUP), "SIGHUP");
    EXPECT_STREQ(held_signal_name(SIGQUIT), "SIGQUIT");
    EXPECT_STREQ(held_signal_name(SIGUSR1), "a signal");
    for (const int signum : kEndSignals) {
        SCOPED_TRACE(held_signal_name(signum));
        CountingHandlers handlers;
        {
            SignalHold outer;
            {
                SignalHold inner;
                ::kill(::getpid(), signum);
                EXPECT_EQ(SignalHold::noted().load(), signum);
            }
            EXPECT_EQ(g_handled.load(), 0) << "an inner hold's end holds on";
            // From a thread that leaves the signal to this one.
            Thread sender(1 << 20, [signum] {
                SignalHold on_a_worker;
                ::kill(::getpid(), signum);
            });
            sender.join();
            EXPECT_EQ(g_handled.load(), 0);
        }
        EXPECT_EQ(g_handled.load(), 1);  // raised again once, with the former action
        EXPECT_EQ(SignalHold::noted().load(), 0);
        {
            SignalHold quiet;
        }
        EXPECT_EQ(g_handled.load(), 1) << "no signal, nothing raised";
    }
}

TEST(SignalHolds, AnIgnoredSignalStaysIgnored) {
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTERM, &ignore, &before);
    {
        SignalHold hold;
        ::kill(::getpid(), SIGTERM);
        EXPECT_EQ(SignalHold::noted().load(), 0);
    }
    struct sigaction after {};
    sigaction(SIGTERM, &before, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace vt
