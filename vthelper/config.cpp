#include "vthelper/config.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "platform/text/format.hpp"
#include "platform/text/json.hpp"
#include "vthelper/internal.hpp"

namespace vt {
namespace {

using ojson = nlohmann::ordered_json;

// A failed lookup while a key is merged; reported as its kind and value, never raised further.
struct MergeError {
    std::string kind;
    std::string value;
};

bool is_placeholder(const std::string& text) { return text.rfind("secret", 0) == 0; }

void report(const MergeError& error) {
    detail::print_line("cfg_mergesecrets(): exception");
    detail::print_line(error.kind);
    detail::print_line(error.value);
}

void report_unexpected() {
    detail::print_line("cfg_mergesecrets(): exception");
    detail::print_line("unknown error");
    detail::print_line("");
}

// Error texts carry lookup keys only, never a secret value.
const ojson& json_common(const ojson& secretconfig) {
    if (!secretconfig.is_object()) throw MergeError{"TypeError", "the secrets configuration is not a dictionary"};
    auto it = secretconfig.find("common");
    if (it == secretconfig.end()) throw MergeError{"KeyError", "'common'"};
    if (!it->is_object()) throw MergeError{"TypeError", "'common' is not a dictionary"};
    return *it;
}

void merge_json_list(ojson& list, const ojson& secretconfig);

void merge_json_object(ojson& object, const ojson& secretconfig) {
    for (auto& [key, value] : object.items()) {
        try {
            if (value.is_object()) {
                merge_json_object(value, secretconfig);
            } else if (value.is_array()) {
                merge_json_list(value, secretconfig);
            } else if (value.is_string()) {
                const std::string& text = value.get_ref<const std::string&>();
                if (is_placeholder(text)) {
                    const ojson& common = json_common(secretconfig);
                    std::string lookup = detail::to_lower(text);
                    auto found = common.find(lookup);
                    if (found == common.end()) throw MergeError{"KeyError", "'" + lookup + "'"};
                    value = *found;
                }
            } else {
                detail::print_line(format("cfg_mergesecrets(): unknown type of '{}'", key));
            }
        } catch (const MergeError& error) {
            report(error);
        } catch (...) {
            report_unexpected();
        }
    }
}

// Texts in a list stay as they are; objects and lists in it are merged, other entries kept.
void merge_json_list(ojson& list, const ojson& secretconfig) {
    for (ojson& entry : list) {
        try {
            if (entry.is_object())
                merge_json_object(entry, secretconfig);
            else if (entry.is_array())
                merge_json_list(entry, secretconfig);
        } catch (const MergeError& error) {
            report(error);
        } catch (...) {
            report_unexpected();
        }
    }
}

}  // namespace

ojson cfg_loadconfig(const std::string& filename) {
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(filename.c_str(), "rb"), &std::fclose);
    if (!file) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot open '" + filename + "'");
    // A read error (a directory, an I/O error) is the file system's error, not an empty document.
    std::string text;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, got);
    if (std::ferror(file.get()))
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot read '" + filename + "'");
    file.reset();

    // Lines end at "\n", "\r\n" or "\r"; a "#" cuts the rest of its line; lines keep their numbering.
    std::string document;
    document.reserve(text.size());
    bool first = true;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        std::size_t stop = end == std::string::npos ? text.size() : end;
        std::string_view line(text.data() + pos, stop - pos);
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        if (!first) document += '\n';
        first = false;
        document.append(line);
        if (end == std::string::npos) break;
        pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
        if (pos == text.size()) break;  // a final line end starts no further line
    }
    // Nesting beyond the bound and numbers out of range are parse errors as well.
    return parse_json(document);
}

namespace {

// The INI merge; a placeholder without a secret is listed in `missing` when it is given, else
// reported on the console.
void merge_ini(IniData& myconfig, const IniData& secretconfig, std::vector<MissingSecret>* missing) {
    for (auto section = myconfig.begin(); section != myconfig.end(); ++section) {
        IniSection& values = section.value();
        for (auto entry = values.begin(); entry != values.end(); ++entry) {
            try {
                const std::string& text = entry->second;
                if (!is_placeholder(text)) continue;
                const std::string lookup = detail::to_lower(text);
                const auto common = secretconfig.find("common");
                if (common != secretconfig.end()) {
                    if (const auto found = common->second.find(lookup); found != common->second.end()) {
                        entry.value() = found->second;
                        continue;
                    }
                }
                if (!missing)
                    throw MergeError{"KeyError", "'" + (common == secretconfig.end() ? std::string("common") : lookup) + "'"};
                missing->push_back({text, section->first, entry->first});
            } catch (const MergeError& error) {
                report(error);
            } catch (...) {
                report_unexpected();
            }
        }
    }
}

}  // namespace

IniData& cfg_mergesecrets(IniData& myconfig, const IniData& secretconfig) {
    merge_ini(myconfig, secretconfig, nullptr);
    return myconfig;
}

IniData& cfg_mergesecrets(IniData& myconfig, const IniData& secretconfig, std::vector<MissingSecret>& missing) {
    merge_ini(myconfig, secretconfig, &missing);
    return myconfig;
}

ojson& cfg_mergesecrets(ojson& myconfig, const ojson& secretconfig) {
    if (myconfig.is_object())
        merge_json_object(myconfig, secretconfig);
    else if (myconfig.is_array())
        merge_json_list(myconfig, secretconfig);
    return myconfig;
}

std::string hlp_makeprimarykey(const std::string& myexchangename, const std::string& mymarket) {
    return detail::to_lower(myexchangename) + "_" + detail::to_lower(mymarket);
}

}  // namespace vt
