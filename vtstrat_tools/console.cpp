/*
 * Hands each strategy line to the platform's console line output.
 */
#include "vtstrat_tools/console.hpp"

#include "platform/text/console.hpp"

namespace vt {

void strat_say(std::string_view line) { console_line(line); }

}  // namespace vt
