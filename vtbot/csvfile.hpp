#pragma once
// CSV lines as the bot writes them: fields separated by commas, a field quoted (inner quotes
// doubled) only when it holds a comma, a double quote, a carriage return or a line feed, and
// every line ended by CR LF.
#include <string>
#include <vector>

namespace vt {

std::string csv_line(const std::vector<std::string>& fields);

// Appends the lines to the file (created when missing), without newline translation.
// Throws std::runtime_error when the file cannot be opened or written.
void csv_append(const std::string& path, const std::vector<std::vector<std::string>>& lines);

}  // namespace vt
