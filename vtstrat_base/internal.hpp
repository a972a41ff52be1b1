#pragma once
// Helpers shared by the sources of this library; not part of its interface.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"

namespace vt::detail {

// The library's named logger ("vtstrat_base").
log::Logger& strat_logger();

// Prints one line (text + "\n") to standard output and flushes.
void strat_print(std::string_view text);

// Epoch seconds as local date and time "%Y%m%d_%H:%M:%S".
std::string strat_datetext(std::int64_t epoch_seconds);

}  // namespace vt::detail
