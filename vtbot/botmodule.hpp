#pragma once
// Process-wide state of the bot program and the small services that the bot's code shares:
// console output, local-time texts, error descriptions and the signal hand-over.
//
// Signals: the handlers installed here only count the signal in an atomic counter. The start
// (from main's beginning until the worker's start-up is done) ends at its next look point after
// SIGINT or SIGTERM (check_startup_interrupt, also inside every sleep of the start); after the
// start the main thread does the work of a signal (console lines, stopping the Telegram bridge)
// where the bot looks: run_pending_signals() in the worker's command wait.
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

// Beginning of main: marks the start and installs its handlers (SIGINT and SIGTERM only count;
// SIGABRT keeps its default action until the bot's handlers are installed). Puts the start's
// clock in front of the current clock: while the start lasts its sleeps end early, within a
// tenth of a second on the real clock, when a signal ends the start. Installs the HTTP client's
// abort check: requests under way are given up once a signal has ended the start.
void begin_start();
// The worker's start-up is done: a last look point, then the start is over and signals take the
// path of the running bot; the HTTP client's abort check is removed.
void end_start();
// End of main: the start's clock and the HTTP client's abort check removed, the start's marks
// cleared (the handlers stay).
void finish_start();
// Look point of the start: once a signal arrived during the start, throws vt::UserInterrupt,
// here and at every later look point of the start. Does nothing outside the start.
void check_startup_interrupt();
// The signal that ended the start (SIGINT, SIGTERM, SIGABRT), 0 while none did.
int start_stop_signal();
// The name of a signal as the console lines give it ("SIGTERM").
std::string signal_name(int signum);
// From the bot's construction on: SIGINT, SIGTERM and SIGABRT only count.
void install_signal_handlers();
bool signal_handlers_installed();
// Look point of the running bot: does the work of every signal received since the last look
// (console lines and the stop of the bot's Telegram bridge). Without a bot object the work fails
// with an error after its first line.
void run_pending_signals();
// Number of signals received so far (tests).
unsigned signals_received();
// Default dispositions again and the counters and marks cleared (tests run several bots in a
// process).
void reset_signals();

}  // namespace botmodule
}  // namespace vt
