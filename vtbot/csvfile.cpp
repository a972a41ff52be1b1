/*
 * Turns rows of fields into CSV text and appends it to a file: csv_line quotes a field only where
 * it holds a comma, quote, CR or LF, and ends each row with CRLF; csv_append joins all rows first,
 * then writes them in one open.
 */
#include "vtbot/csvfile.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vt {

std::string csv_line(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        const std::string& f = fields[i];
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            out += f;
            continue;
        }
        out += '"';
        for (char c : f) {
            // Doubles each quote inside a quoted field: a"b becomes "a""b".
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += "\r\n";
    return out;
}

void csv_append(const std::string& path, const std::vector<std::vector<std::string>>& lines) {
    std::string text;
    for (const auto& fields : lines) text += csv_line(fields);
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) throw std::runtime_error("cannot open '" + path + "' for appending: " + std::strerror(errno));
    std::size_t written = std::fwrite(text.data(), 1, text.size(), f);
    // The close is checked as well, since buffered bytes may fail to reach the file only when it
    // closes.
    int close_rc = std::fclose(f);
    if (written != text.size() || close_rc != 0) throw std::runtime_error("cannot write to '" + path + "'");
}

}  // namespace vt
