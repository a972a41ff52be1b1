/*
 * Prints one strategy line to standard output, flushed at once.
 */
#include "vtstrat_ma3/tools/console.hpp"

#include <iostream>

namespace vt {

void strat_say(std::string_view line) { std::cout << line << '\n' << std::flush; }

}  // namespace vt
