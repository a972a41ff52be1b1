#pragma once
// Strategy parameter files (JSON with "#" comments) and the substitution of secret
// placeholders: a text value that begins with "secret" is replaced by the value that the
// secrets configuration's section/object "common" holds under the lower-cased text.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ini/ini.hpp"

namespace vt {

// Reads a strategy parameter file: in each line a "#" starts a comment to the end of the line
// (also inside a JSON text), the rest is parsed as JSON with key order kept. A file that cannot
// be read throws std::system_error; an invalid document throws nlohmann::json::parse_error, also
// one nested deeper than vt::kJsonMaxDepth or holding a number beyond the range of a double.
// Prints nothing.
nlohmann::ordered_json cfg_loadconfig(const std::string& filename);

// Replaces the placeholders of an INI configuration in place (all sections) and returns it.
// A missing section "common" or a missing lookup key prints three lines for that key
// ("cfg_mergesecrets(): exception", the error's type, the error's value) and keeps the
// placeholder; nothing reaches the caller.
IniData& cfg_mergesecrets(IniData& myconfig, const IniData& secretconfig);

// A placeholder of an INI configuration for which the secrets configuration holds no value.
struct MissingSecret {
    std::string placeholder;  // as written in the configuration
    std::string section;
    std::string key;
};

// The same merge, printing nothing: each placeholder without a secret (also every placeholder
// when the secrets configuration has no section "common") stays and is appended to `missing`,
// in the configuration's order, for the caller to report with the names of its files.
IniData& cfg_mergesecrets(IniData& myconfig, const IniData& secretconfig, std::vector<MissingSecret>& missing);

// The same over a JSON configuration, to any depth. The secret value replaces the placeholder
// as it is, whatever its kind. Texts inside lists are never replaced; objects and lists inside
// lists are merged. A number, boolean or null under a key prints
// "cfg_mergesecrets(): unknown type of '<key>'" and stays.
nlohmann::ordered_json& cfg_mergesecrets(nlohmann::ordered_json& myconfig, const nlohmann::ordered_json& secretconfig);

// "<exchange name lower-cased>_<market lower-cased>", e.g. "kucoin_usdt".
std::string hlp_makeprimarykey(const std::string& myexchangename, const std::string& mymarket);

}  // namespace vt
