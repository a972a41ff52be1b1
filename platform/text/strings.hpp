#pragma once
// Small text helpers shared by every module.
#include <string>
#include <string_view>

namespace vt {

// ASCII case mapping; other bytes stay as they are.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// The text without blanks (space, tab, line breaks, form feed, vertical tab) around it.
std::string_view strip(std::string_view text);

}  // namespace vt
