#pragma once
// INI files: sections kept as written, keys lower-cased, values as texts, insertion order kept.
// Separators '=' and ':' (the first one on the line), full-line '#' and ';' comments, indented
// lines continue the value above. No interpolation: values stand as written.
// Error texts name the file, the line number and at most section and key names, never a value,
// so a malformed secrets file cannot leak a secret through them.
#include <stdexcept>
#include <string>
#include <string_view>

#include <tsl/ordered_map.h>

namespace vt {

using IniSection = tsl::ordered_map<std::string, std::string>;
using IniData = tsl::ordered_map<std::string, IniSection>;

class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

IniData parse_ini(std::string_view text, std::string_view source = "<string>");
// Throws IniError when the file cannot be read or parsed; what is no regular file (a FIFO, a
// device, a directory) is refused with its name and kind, never waited for.
IniData read_ini_file(const std::string& path);

}  // namespace vt
