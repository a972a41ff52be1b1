#pragma once
// Helpers shared by the sources of this library; not part of its interface.
#include <string>
#include <string_view>

#include "platform/log/log.hpp"
#include "platform/text/strings.hpp"

namespace vt::detail {

// The library's named logger ("vthelper").
log::Logger& helper_logger();

// Length of the valid UTF-8 prefix of `text` (== text.size() when all of it is valid).
std::size_t utf8_valid_prefix(std::string_view text);

using ::vt::to_lower;
using ::vt::to_upper;

// Prints one line (text + "\n") to standard output.
void print_line(std::string_view text);

}  // namespace vt::detail
