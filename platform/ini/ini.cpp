/*
 * Parses INI text line by line into ordered maps of sections to lower-cased keys. The option last
 * set and its indent are remembered, so more deeply indented lines are added to that option's
 * value, each on a new line. A blank line or any new key or section ends such a continuation,
 * while comment lines do not. Every error goes through `fail`, which names the source and the line
 * number.
 */
#include "platform/ini/ini.hpp"

#include "platform/text/files.hpp"
#include "platform/text/strings.hpp"

namespace vt {
namespace {

// '\n' is not among them, because lines are already split at it.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The number of leading blanks. It is compared with the option's own indent to tell a continuation
// from a new key.
std::size_t indent_of(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && blank(line[n])) ++n;
    return n;
}

}  // namespace

IniData parse_ini(std::string_view text, std::string_view source) {
    IniData data;
    std::string section;
    bool in_section = false;
    std::string key;  // the option that indented lines continue
    std::size_t key_indent = 0;
    std::size_t lineno = 0;
    auto fail = [&](const std::string& what) {
        throw IniError("Error in '" + std::string(source) + "' line " + std::to_string(lineno) + ": " + what);
    };
    std::size_t pos = 0;
    // Skips a UTF-8 byte order mark at the very start.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    // `<=` makes the text after the last '\n' a line too, even when it is empty. For example,
    // "a\n" gives the lines "a" and "". pos = size + 1 then ends the loop.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
        ++lineno;
        std::string_view content = strip(line);
        // Comments, indented ones too, are skipped without clearing `key`, so a comment between
        // continuation lines does not end the value.
        if (!content.empty() && (content.front() == '#' || content.front() == ';')) continue;
        if (content.empty()) {
            key.clear();
            continue;
        }
        std::size_t indent = indent_of(line);
        // For example, "multi = one" at indent 0 followed by "   two" at indent 3 makes the value
        // "one\ntwo".
        if (!key.empty() && indent > key_indent) {
            std::string& value = data[section][key];
            value += '\n';
            value += content;
            continue;
        }
        key.clear();
        if (content.front() == '[') {
            // A size below 3 rejects "[]", so a section name is never empty. The name is kept as
            // written, not lower-cased.
            if (content.back() != ']' || content.size() < 3) fail("malformed section header");
            section = std::string(content.substr(1, content.size() - 2));
            if (data.contains(section)) fail("section '" + section + "' already exists");
            // Creates the section at once, so a section without keys still appears.
            data[section];
            in_section = true;
            continue;
        }
        if (!in_section) fail("file contains no section header before its first key");
        std::size_t sep = content.find_first_of("=:");
        if (sep == std::string_view::npos) fail("line is neither a section, a key with a value nor a comment");
        std::string name = to_lower(strip(content.substr(0, sep)));
        if (name.empty()) fail("key without a name");
        IniSection& sec = data[section];
        // The check follows lower-casing, so "a" and "A" in one section clash.
        if (sec.contains(name)) fail("key '" + name + "' already exists in section '" + section + "'");
        // The value is stripped, so "empty =" gives "".
        sec[name] = std::string(strip(content.substr(sep + 1)));
        key = name;
        key_indent = indent;
    }
    return data;
}

IniData read_ini_file(const std::string& path) {
    // Only a regular file is read: a FIFO is refused at once instead of blocking the reading, a
    // device such as /dev/zero instead of growing without end, a directory instead of being taken
    // for an empty file.
    try {
        return parse_ini(read_regular_file(path), path);
    } catch (const FileReadError& e) {
        // The read error's text is kept unchanged; only its type becomes IniError.
        throw IniError(e.what());
    }
}

}  // namespace vt
