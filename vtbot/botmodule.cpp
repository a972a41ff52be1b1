#include "vtbot/botmodule.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "platform/core/exit.hpp"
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
std::atomic<unsigned> g_received{0};
std::atomic<int> g_last_signal{0};
unsigned g_handled = 0;  // main thread only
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

}  // namespace

void install_startup_interrupt() { set_handler(SIGINT, vtbot_on_signal); }

void install_signal_handlers() {
    set_handler(SIGINT, vtbot_on_signal);
    set_handler(SIGTERM, vtbot_on_signal);
    set_handler(SIGABRT, vtbot_on_signal);
    g_installed = true;
}

bool signal_handlers_installed() { return g_installed; }

void check_startup_interrupt() {
    if (g_installed) return;
    unsigned received = g_received.load(std::memory_order_acquire);
    if (g_handled < received) {
        g_handled = received;
        throw UserInterrupt();
    }
}

void run_pending_signals() {
    while (g_handled < g_received.load(std::memory_order_acquire)) {
        ++g_handled;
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
    g_received.store(0);
    g_last_signal.store(0);
    g_handled = 0;
}

}  // namespace vt::botmodule
