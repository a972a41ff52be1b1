#pragma once
// Console output of the strategies: one line, flushed at once.
#include <string_view>

namespace vt {

void strat_say(std::string_view line);

}  // namespace vt
