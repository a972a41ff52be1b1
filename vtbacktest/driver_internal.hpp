#pragma once
// Helpers shared by the stages of the backtest program; not part of its interface.
#include <string>

namespace vt::btdetail {

// Prints a self-reported error, waits 3 seconds and ends the program (vt::ProgramExit 1).
[[noreturn]] void fail_after_pause(const std::string& message);

}  // namespace vt::btdetail
