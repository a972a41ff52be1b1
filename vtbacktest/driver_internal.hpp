#pragma once
// Helpers shared by the stages of the backtest program; not part of its interface.
#include <string>

namespace vt::btdetail {

// Prints a self-reported error, waits 3 seconds and ends the program (vt::ProgramExit 1).
[[noreturn]] void fail_after_pause(const std::string& message);

// The bytes of memory the machine has; 0 when it does not say.
double physical_memory();

}  // namespace vt::btdetail
