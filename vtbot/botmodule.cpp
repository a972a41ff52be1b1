#include "vtbot/botmodule.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/http/http.hpp"
#include "platform/core/typename.hpp"
#include "platform/text/format.hpp"
#include "vtbot/vtbot.hpp"
#include "vthelper/vthelper.hpp"

namespace vt::botmodule {

std::string BotConfig = vt::BotConfig;
int dbg_module = 0;
int exitcode = 0;
VTBot* vtbot = nullptr;

log::Logger& logger() {
    static log::Logger& l = log::get_logger("vtbot");
    return l;
}

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

void flush() { std::fflush(stdout); }

ErrorInfo describe_error(std::exception_ptr error) {
    if (!error) return {"None", ""};
    try {
        std::rethrow_exception(error);
    } catch (const SystemException& e) {
        return {e.name(), e.what()};
    } catch (const ProgramExit& e) {
        return {"ProgramExit", e.reason().empty() ? format("exit status {}", e.status()) : e.reason()};
    } catch (const UserInterrupt&) {
        return {"UserInterrupt", ""};
    } catch (const std::exception& e) {
        return {type_name(typeid(e)), e.what()};
    } catch (...) {
        return {"unknown exception", ""};
    }
}

void log_exception(log::Logger& logger, std::string_view message, std::exception_ptr error) {
    ErrorInfo info = describe_error(error);
    std::string text(message);
    text += "\n";
    text += info.kind;
    if (!info.text.empty()) text += ": " + info.text;
    logger.error(text);
}

// --- signals -------------------------------------------------------------------------------

namespace {

static_assert(std::atomic<unsigned>::is_always_lock_free, "signal counter must be lock-free");
static_assert(std::atomic<int>::is_always_lock_free, "signal number must be lock-free");
std::atomic<unsigned> g_received{0};
std::atomic<int> g_last_signal{0};
// Signals whose work is done (or that ended the start); written on the main thread, read by the
// HTTP client's abort check on any thread.
std::atomic<unsigned> g_handled{0};
std::atomic<bool> g_starting{false};
std::atomic<int> g_start_stop{0};  // the signal that ended the start
bool g_installed = false;

extern "C" void vtbot_on_signal(int signum) {
    g_last_signal.store(signum, std::memory_order_relaxed);
    g_received.fetch_add(1, std::memory_order_release);
}

void set_handler(int signum, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signum, &sa, nullptr);
}

// Whether a signal has ended the start; the first look after its arrival takes it.
bool take_start_stop() {
    if (g_start_stop.load() != 0) return true;
    const unsigned received = g_received.load(std::memory_order_acquire);
    if (g_handled.load() >= received) return false;
    g_handled.store(received);
    const int signum = g_last_signal.load(std::memory_order_relaxed);
    g_start_stop.store(signum != 0 ? signum : SIGINT);
    return true;
}

// For the HTTP client, on any thread: the start is ending by a signal.
bool start_is_stopping() noexcept {
    return g_starting.load() &&
           (g_start_stop.load() != 0 || g_handled.load() < g_received.load(std::memory_order_acquire));
}

// The clock of the start: the clock that was current before (the real one, or a test's), whose
// sleeps are look points of the start. The real clock is slept in steps of a tenth of a second,
// so that a signal ends the wait within one step; another clock (a test's) sleeps in one piece
// and is looked at before and after.
class StartClock final : public Clock {
public:
    void wrap(Clock& inner) { inner_.store(&inner); }
    Clock& inner() const { return *inner_.load(); }
    double now() override { return inner().now(); }
    void sleep(double seconds) override {
        Clock& clock = inner();
        if (!g_starting.load()) {
            clock.sleep(seconds);
            return;
        }
        check_startup_interrupt();
        if (&clock != &real_clock()) {
            clock.sleep(seconds);
            check_startup_interrupt();
            return;
        }
        using std::chrono::steady_clock;
        const auto until = steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(
                                                     std::chrono::duration<double>(std::max(seconds, 0.0)));
        for (auto now = steady_clock::now(); now < until; now = steady_clock::now()) {
            clock.sleep(std::min(kStep, std::chrono::duration<double>(until - now).count()));
            check_startup_interrupt();
        }
    }

private:
    static constexpr double kStep = 0.1;
    std::atomic<Clock*> inner_{&real_clock()};
};

StartClock g_start_clock;
bool g_start_clock_installed = false;  // main thread only

}  // namespace

void begin_start() {
    set_handler(SIGINT, vtbot_on_signal);
    set_handler(SIGTERM, vtbot_on_signal);
    g_start_stop.store(0);
    g_handled.store(g_received.load(std::memory_order_acquire));  // signals before the start are past
    if (!g_start_clock_installed) {
        g_start_clock.wrap(current_clock());
        set_current_clock(&g_start_clock);
        g_start_clock_installed = true;
    }
    http::set_abort_check(&start_is_stopping);
    g_starting.store(true);
}

void end_start() {
    check_startup_interrupt();
    g_starting.store(false);
    http::set_abort_check(nullptr);  // later requests run without the progress callback
}

void finish_start() {
    g_starting.store(false);
    http::set_abort_check(nullptr);
    g_start_stop.store(0);
    if (g_start_clock_installed) {
        set_current_clock(&g_start_clock.inner());
        g_start_clock_installed = false;
    }
}

void check_startup_interrupt() {
    if (g_starting.load() && take_start_stop()) throw UserInterrupt();
}

int start_stop_signal() { return g_start_stop.load(); }

std::string signal_name(int signum) {
    switch (signum) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGABRT: return "SIGABRT";
        default: return format("signal {}", signum);
    }
}

void install_signal_handlers() {
    set_handler(SIGINT, vtbot_on_signal);
    set_handler(SIGTERM, vtbot_on_signal);
    set_handler(SIGABRT, vtbot_on_signal);
    g_installed = true;
}

bool signal_handlers_installed() { return g_installed; }

void run_pending_signals() {
    while (g_handled.load() < g_received.load(std::memory_order_acquire)) {
        g_handled.fetch_add(1);
        print("\nCaught CTRL-C, terminating all bot processes ...");
        flush();
        if (vtbot == nullptr) throw std::runtime_error("signal_handler(): there is no bot whose Telegram bridge could be stopped");
        vtbot->stoptelegram();
        print("Done.");
        flush();
    }
}

unsigned signals_received() { return g_received.load(std::memory_order_acquire); }

void reset_signals() {
    set_handler(SIGINT, SIG_DFL);
    set_handler(SIGTERM, SIG_DFL);
    set_handler(SIGABRT, SIG_DFL);
    g_installed = false;
    finish_start();
    g_received.store(0);
    g_last_signal.store(0);
    g_handled.store(0);
}

}  // namespace vt::botmodule
