#pragma once
// Reading the last lines of a text file without reading a large file whole.
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

// The last `linecount` lines of `filename`, in file order, each with its line end as "\n"
// ("\r\n" and "\r" read as "\n"; the last one has none when the file does not end with one).
// Of a file larger than 400 * linecount bytes only its last 400 * linecount bytes are read, so
// the first line of that stretch is usually partial (and dropped when enough lines follow).
// Prints "hlpr_loadlastlines: file '<name>' hast size of <n> bytes" and
// "hlpr_loadlastlines: having now <n> lines". A linecount of 0 or less returns nothing and does
// not touch the file. A missing or unreadable file throws std::filesystem::filesystem_error or
// std::system_error; bytes that are not UTF-8 throw std::runtime_error (continuation bytes of a
// character cut at the start of the stretch are skipped).
std::vector<std::string> hlpr_loadlastlines(const std::string& filename, std::int64_t linecount);

}  // namespace vt
