/*
 * Returns the last lines of a text file without reading a large file whole. The wanted line count
 * sets a byte window at the end of the file; the code seeks to that window only when the file is
 * larger, reads to the end, and checks the bytes as UTF-8. It then splits them into lines with
 * every line end turned into "\n" and keeps the last `linecount` of them.
 */
#include "vthelper/lastlines.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/text/format.hpp"
#include "vthelper/internal.hpp"

namespace vt {

std::vector<std::string> hlpr_loadlastlines(const std::string& filename, std::int64_t linecount) {
    std::vector<std::string> result;
    if (linecount <= 0) return result;

    // The size is taken before the file is opened, so a missing file throws
    // std::filesystem::filesystem_error here and never reaches the open check below.
    const std::uintmax_t size = std::filesystem::file_size(filename);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(filename.c_str(), "rb"), &std::fclose);
    if (!file) throw std::system_error(errno, std::generic_category(), "cannot open '" + filename + "'");
    detail::print_line(format("hlpr_loadlastlines: file '{}' hast size of {} bytes", filename, static_cast<std::int64_t>(size)));

    // 400 bytes per wanted line; a count too large for that product reads the file whole.
    std::uintmax_t window = 0;
    bool seek = false;
    // Dividing the size instead of multiplying the count cannot overflow. With size 10000 and
    // linecount 10: 10 <= 25, so the window is 4000, the seek goes to byte 6000, and bytes
    // 6000..9999 are read. With linecount 30: 30 > 25, so nothing is skipped.
    if (static_cast<std::uintmax_t>(linecount) <= size / 400) {
        window = static_cast<std::uintmax_t>(linecount) * 400;
        seek = size > window;
    }
    if (seek && std::fseek(file.get(), static_cast<long>(size - window), SEEK_SET) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot seek in '" + filename + "'");

    std::string stretch;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) stretch.append(buffer, got);
    if (std::ferror(file.get())) throw std::system_error(errno, std::generic_category(), "cannot read '" + filename + "'");
    file.reset();

    std::string_view text(stretch);
    if (seek) {
        // The stretch may begin inside a character: skip its continuation bytes.
        std::size_t skip = 0;
        while (skip < 3 && skip < text.size() && (static_cast<unsigned char>(text[skip]) & 0xC0) == 0x80) ++skip;
        // At most three bytes are skipped, since a UTF-8 character has no more than three
        // continuation bytes.
        text.remove_prefix(skip);
    }
    std::size_t valid = detail::utf8_valid_prefix(text);
    if (valid != text.size())
        throw std::runtime_error(format("'{}' is not valid UTF-8 (byte offset {} of the part read)", filename,
                                        static_cast<std::int64_t>(valid)));

    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            // "\r\n" counts as one line end, so it does not also produce an empty line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            line += '\n';
            result.push_back(std::move(line));
            line.clear();
        } else {
            line += c;
        }
    }
    // A line end at the very end of the text adds no empty trailing line.
    if (!line.empty()) result.push_back(std::move(line));

    // With 12 lines and linecount 10, the first two are dropped, and with them a partial first
    // line left by the seek.
    if (result.size() > static_cast<std::uint64_t>(linecount))
        result.erase(result.begin(), result.end() - static_cast<std::ptrdiff_t>(linecount));
    detail::print_line(format("hlpr_loadlastlines: having now {} lines", static_cast<std::int64_t>(result.size())));
    return result;
}

}  // namespace vt
