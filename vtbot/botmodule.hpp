#pragma once
// Process-wide state of the bot program and the small services that the bot's code shares:
// console output, local-time texts, error descriptions and the signal hand-over.
//
// Signals: the handlers installed here only count the signal in an atomic counter. The main
// thread does the work of a signal (console lines, stopping the Telegram bridge) at the points
// where the bot looks: run_pending_signals() in the worker's command wait and right after the
// bot object has been built; check_startup_interrupt() while the start-up has no handler yet.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"

namespace vt {

class VTBot;

namespace botmodule {

// Name of the configuration file; main replaces it with the one named on the command line.
extern std::string BotConfig;
// Debug level of the bot program (from [debug] debug_vtbot).
extern int dbg_module;
// The exit code that main returns: 1 from main's start, 0 after /shutdown, 99 after /restart.
extern int exitcode;
// The one bot object, or nullptr before main stored it and after it was released.
extern VTBot* vtbot;

// The bot's logger, named "vtbot".
log::Logger& logger();

// Console output: the text and a line end; flush writes out what is buffered.
void print(std::string_view text);
void flush();

// Kind and text of an error in flight or stored, for the console and the log.
struct ErrorInfo {
    std::string kind;
    std::string text;
};
ErrorInfo describe_error(std::exception_ptr error);
// ERROR record of `message` followed by the error's kind and text on the next line.
void log_exception(log::Logger& logger, std::string_view message, std::exception_ptr error);

// --- signals -------------------------------------------------------------------------------

// Start of the program: SIGINT only counts, so a look point of the start-up can turn it into
// the user interruption. SIGTERM and SIGABRT keep their default action.
void install_startup_interrupt();
// From the bot's construction on: SIGINT, SIGTERM and SIGABRT only count.
void install_signal_handlers();
bool signal_handlers_installed();
// Look point before the bot's handlers are installed: a pending SIGINT throws vt::UserInterrupt.
void check_startup_interrupt();
// Look point once the handlers are installed: does the work of every signal received since the
// last look (console lines and the stop of the bot's Telegram bridge). Without a bot object
// the work fails with an error after its first line.
void run_pending_signals();
// Number of signals received so far (tests).
unsigned signals_received();
// Default dispositions again and the counters cleared (tests run several bots in a process).
void reset_signals();

}  // namespace botmodule
}  // namespace vt
