#pragma once
// The bot program's entry: command line, configuration and secrets files, log file, the one
// VTBot object, its run and the exit code.
//
// Exit codes: 0 after /shutdown, 99 after /restart (the supervisor restarts the bot after 99
// and not after 0), 1 after an error or a stop by SIGINT, SIGTERM or SIGABRT, 2 when the
// configuration file is missing.
#include <string>
#include <vector>

namespace vt {

// Sets the HTTP client's logger to WARNING and the Telegram client's logger to INFO.
void set_loggers();

// The bot's main: takes the argument list (program name first), returns the exit code.
// When the configuration file is missing it prints its message, waits 5 seconds and throws
// vt::ProgramExit(2), which the program entry turns into the process's exit status.
int bot_main(const std::vector<std::string>& sysargv);

// Program entry: runs bot_main, prints "Last exit before OS: exitcode = {}" and returns the
// exit status for the process (2 without that line when the configuration file is missing).
// The strategies must have been registered before (see strategies.hpp).
int vtbot_program(int argc, char** argv);

}  // namespace vt
