#pragma once
// Helpers shared by the stages of the backtest program; not part of its interface.
#include <string>
#include <vector>

namespace vt::btdetail {

// Prints a self-reported error, waits 3 seconds and ends the program (vt::ProgramExit 1).
[[noreturn]] void fail_after_pause(const std::string& message);

// Words as a message lists them: "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& words);

}  // namespace vt::btdetail
