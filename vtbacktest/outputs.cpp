#include "vtbacktest/outputs.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "vtbacktest/archive.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/internal.hpp"

namespace vt::btdetail {
namespace {

namespace fs = std::filesystem;

// The names shown in the line before "…".
constexpr std::size_t kNamesShown = 3;

bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool interval_letter(std::string_view text) { return text.size() == 1 && text[0] >= 'a' && text[0] <= 'g'; }

// Whether `rest` (a file name with the base name taken off its front) is one of the output names.
bool output_name(std::string_view rest) {
    if (rest == "_a_in.csv" || rest == "_end_out.csv" || rest == ".zip") return true;
    if (rest.starts_with("__")) {  // "__<t>_<n>.csv" or ".log"
        if (!rest.ends_with(".csv") && !rest.ends_with(".log")) return false;
        const std::string_view middle = rest.substr(2, rest.size() - 6);
        return middle.size() >= 3 && interval_letter(middle.substr(0, 1)) && middle[1] == '_' && digits(middle.substr(2));
    }
    if (rest.starts_with("_") && rest.ends_with("_out.csv"))  // "_<t>_out.csv"
        return interval_letter(rest.substr(1, rest.size() - 9));
    if (rest.starts_with("_") && rest.ends_with("_a_in.csv"))  // "_NNNN_a_in.csv"
        return digits(rest.substr(1, rest.size() - 10));
    return false;
}

}  // namespace

std::vector<std::string> earlier_output_files(const std::string& base, const std::string& input) {
    const fs::path base_path(base);
    const std::string prefix = base_path.filename().string();
    const fs::path folder = base_path.has_parent_path() ? base_path.parent_path() : fs::path(".");
    std::vector<std::string> out;
    if (prefix.empty()) return out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;  // no such folder yet: nothing of an earlier run
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || !output_name(std::string_view(name).substr(prefix.size()))) continue;
        if (!it->is_regular_file(ec)) continue;
        const std::string path = base_path.has_parent_path() ? (folder / name).string() : name;
        if (fs::path(path).lexically_normal() == fs::path(input).lexically_normal()) continue;
        out.push_back(path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> earlier_output_text(const std::vector<std::string>& files, const std::string& archive,
                                               const std::optional<std::string>& archive_aside) {
    std::vector<std::string> others;
    for (const std::string& f : files)
        if (!(archive_aside && f == archive)) others.push_back(f);
    const std::string aside =
        archive_aside ? format("the archive '{}' is set aside as '{}'", archive, *archive_aside) : std::string();
    if (others.empty()) {
        if (aside.empty()) return std::nullopt;
        return format("Note - an earlier run left its files in this folder: {}.", aside);
    }
    std::string shown;
    for (std::size_t k = 0; k < others.size() && k < kNamesShown; ++k)
        shown += format("{}'{}'", k == 0 ? "" : ", ", others[k]);
    if (others.size() > kNamesShown) shown += ", …";
    return format("Note - {} file{} of an earlier run here carr{} this run's names ({}): this run replaces those "
                  "that it writes again and leaves the others beside its own{}{}.",
                  others.size(), others.size() == 1 ? "" : "s", others.size() == 1 ? "ies" : "y", shown,
                  aside.empty() ? "" : "; ", aside);
}

void note_earlier_output(const BacktestRun& run) {
    const std::string input = run.runinput() ? run.cl.paramsfile_out : std::string();
    // With -r the base name is the stem of the -r file (and -o is ignored).
    const std::string& base = run.cl.outfile;
    const std::vector<std::string> files = earlier_output_files(base, input);
    const std::string archive = base + ".zip";
    // The archive is set aside only where the run archives (and not with -g, which ends before).
    std::optional<std::string> aside;
    if (run.zip_use == 1 && !run.generateonly() && std::find(files.begin(), files.end(), archive) != files.end())
        aside = setaside_name(archive);
    if (const std::optional<std::string> text = earlier_output_text(files, archive, aside)) print(*text);
}

}  // namespace vt::btdetail
