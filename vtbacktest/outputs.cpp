/*
 * Recognizes the file names that a backtest run gives its outputs under a base name and uses them
 * in three ways before the run writes. It lists and reports the files an earlier run left in the
 * output folder. It stops the run when something other than a regular file stands at a name the
 * run will write. It removes temporary files whose creating process no longer exists. All three
 * scan the base name's folder and classify each entry with output_name, so a name counts only if
 * it matches one of the exact patterns there.
 */
#include "vtbacktest/outputs.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "platform/csv/csv.hpp"
#include "platform/text/files.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbacktest/archive.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/driver_internal.hpp"
#include "vtbacktest/internal.hpp"

namespace vt::btdetail {
namespace {

namespace fs = std::filesystem;

// The names shown in the line before "…".
constexpr std::size_t kNamesShown = 3;

// The empty text is not a number, so callers can pass the part between fixed pieces without
// checking its length first.
bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool interval_letter(std::string_view text) { return text.size() == 1 && text[0] >= 'a' && text[0] <= 'g'; }

// The number of `text` (digits); -1 where it is too large.
std::int64_t number_of(std::string_view text) {
    // Reads only texts that digits() accepted: "0042" gives 42, while a run of digits beyond the
    // int64 range gives -1, which no valid set or file number equals.
    std::int64_t n = 0;
    for (const char c : text)
        if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, c - '0', &n)) return -1;
    return n;
}

}  // namespace

// The prefix is stripped and the rest is matched against the fixed suffixes in order. An empty
// prefix is refused because every name would start with it. For prefix "run", "run_b_out.csv" is a
// result of interval 'b' and "run_0003_a_in.csv" is split parameter file 3.
std::optional<OutputName> output_name(std::string_view prefix, std::string_view name) {
    if (prefix.empty() || !name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    if (rest == "_a_in.csv") return OutputName{OutputKind::parameters};
    if (rest == "_end_out.csv") return OutputName{OutputKind::final_result};
    if (rest == ".zip") return OutputName{OutputKind::archive};
    if (rest.starts_with("__")) {  // "__<t>_<n>.csv" or ".log"
        if (!rest.ends_with(".csv") && !rest.ends_with(".log")) return std::nullopt;
        // Both ".csv" and ".log" are four characters long, so 6 removes them and the leading "__":
        // "__b_12.csv" leaves "b_12", giving interval 'b' and number 12.
        const std::string_view middle = rest.substr(2, rest.size() - 6);
        if (middle.size() >= 3 && interval_letter(middle.substr(0, 1)) && middle[1] == '_' && digits(middle.substr(2)))
            return OutputName{OutputKind::run_file, middle[0], number_of(middle.substr(2))};
        return std::nullopt;
    }
    // For the bare "_out.csv" the count wraps to a huge value, substr clamps it, and the
    // seven-letter remainder is no interval letter. "_end_out.csv" has already matched as the
    // final result.
    if (rest.starts_with("_") && rest.ends_with("_out.csv") && interval_letter(rest.substr(1, rest.size() - 9)))
        return OutputName{OutputKind::result, rest[1]};  // "_<t>_out.csv"
    // The 10 is the leading "_" plus "_a_in.csv": "_0007_a_in.csv" gives the digits "0007". The
    // bare "_a_in.csv" has already matched as the parameter file.
    if (rest.starts_with("_") && rest.ends_with("_a_in.csv") && digits(rest.substr(1, rest.size() - 10)))
        return OutputName{OutputKind::split_parameters, 0, number_of(rest.substr(1, rest.size() - 10))};
    return std::nullopt;
}

// A folder that cannot be opened yields nothing, and a read error partway through ends the scan
// with what was found so far. Paths carry the folder only when the base name had one, matching how
// the run names its files.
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
        if (!output_name(prefix, name)) continue;
        // directory_entry::is_regular_file follows links, so a link to a file is listed; an error
        // counts as not a file.
        if (!it->is_regular_file(ec)) continue;
        const std::string path = base_path.has_parent_path() ? (folder / name).string() : name;
        // Lexical normalizing makes "./x_a_in.csv" equal "x_a_in.csv". Links are not resolved.
        if (fs::path(path).lexically_normal() == fs::path(input).lexically_normal()) continue;
        out.push_back(path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The archive that is set aside is told only in the aside clause, so it is not counted among the
// files left beside the run.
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
    // Five files show the first three names followed by ", …"; with one file the text reads "1
    // file … carries".
    if (others.size() > kNamesShown) shown += ", …";
    return format("Note - {} file{} of an earlier run here carr{} this run's names ({}): this run replaces those "
                  "that it writes again and leaves the others beside its own{}{}.",
                  others.size(), others.size() == 1 ? "" : "s", others.size() == 1 ? "ies" : "y", shown,
                  aside.empty() ? "" : "; ", aside);
}

// The message states that nothing has run yet; callers use it only before the run writes.
void refuse_name_taken(const std::string& writes, const std::string& path, const std::string& kind) {
    fail_after_pause(
        format("\nError - {} '{}', but {} stands at that name: please move it aside (nothing has run yet).\n", writes,
               path, kind));
}

void refuse_unless_file(const std::string& writes, const std::string& path) {
    // not_a_regular_file gives what stands at the path, or none when it is a regular file.
    if (const std::optional<std::string> kind = not_a_regular_file(path)) refuse_name_taken(writes, path, *kind);
}

namespace {

// The names of the outputs of `base` in its folder that hold something that is no file, with
// what each name is and what stands there.
struct TakenName {
    std::string path;
    OutputName name;
    std::string kind;
};

// Unlike earlier_output_files, this keeps only the matching names where something other than a
// regular file stands, and it sorts by path so the first one refused is predictable.
std::vector<TakenName> taken_output_names(const std::string& base) {
    const fs::path base_path(base);
    const std::string prefix = base_path.filename().string();
    const fs::path folder = base_path.has_parent_path() ? base_path.parent_path() : fs::path(".");
    std::vector<TakenName> taken;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return taken;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // A file as the folder's listing tells it needs no further look (an earlier optimization
        // may have left a great many run files).
        if (it->symlink_status(ec).type() == fs::file_type::regular) continue;
        const std::string name = it->path().filename().string();
        const std::optional<OutputName> output = output_name(prefix, name);
        if (!output) continue;
        const std::string path = base_path.has_parent_path() ? (folder / name).string() : name;
        if (std::optional<std::string> kind = not_a_regular_file(path)) taken.push_back({path, *output, std::move(*kind)});
    }
    std::sort(taken.begin(), taken.end(), [](const TakenName& a, const TakenName& b) { return a.path < b.path; });
    return taken;
}

// Interval letters are kept as one-character strings in list_testintervals.
bool has_interval(const BacktestRun& run, char t) {
    return std::find(run.list_testintervals.begin(), run.list_testintervals.end(), std::string(1, t)) !=
           run.list_testintervals.end();
}

}  // namespace

void check_output_names(const BacktestRun& run) {
    if (run.cl.flag_downloadonly) return;
    // The number of parameter-set files that -g with -s writes at most.
    const std::int64_t count = run.cl.no_gen > 0 ? run.cl.no_gen : run.max_combinations;
    const std::int64_t split_files = run.cl.no_split > 0 ? std::max<std::int64_t>(count - 1, 0) / run.cl.no_split + 1 : 0;
    for (const TakenName& taken : taken_output_names(run.cl.outfile)) {
        const char* writes = nullptr;
        switch (taken.name.kind) {
            case OutputKind::parameters:
                // With -r the sets are read rather than written. With -s the sets go to the
                // numbered files instead.
                if (!run.runinput() && run.cl.no_split == 0) writes = "the run writes its parameter sets to";
                break;
            case OutputKind::split_parameters:
                if (!run.runinput() && taken.name.number >= 0 && taken.name.number < split_files)
                    writes = "the run writes its parameter sets to";
                break;
            case OutputKind::result:
                if (!run.generateonly() && has_interval(run, taken.name.interval)) writes = "the run writes the result file";
                break;
            case OutputKind::final_result:
                if (!run.generateonly()) writes = "the run writes the final result file";
                break;
            case OutputKind::archive:
                if (!run.generateonly() && run.zip_use == 1) writes = "the run writes its archive";
                break;
            // Which run files are written depends on the sets' numbers, which are not known at
            // this point.
            case OutputKind::run_file:  // check_run_file_names, once the sets are known
                break;
        }
        if (writes) refuse_name_taken(writes, taken.path, taken.kind);
    }
}

void check_run_file_names(const BacktestRun& run) {
    if (run.generateonly() || run.cl.use_csvlogfiles == 0) return;
    // The sets of a -r file carry their numbers; drawn sets are numbered from 0, one for each
    // combination up to the number asked for.
    const SetTable& sets = run.myopt->sets();
    const std::optional<std::size_t> idx = sets.find("idx");
    // Drawn sets are numbered 0 up to the smaller of the combinations asked for and the
    // optimizer's maximum count.
    const std::int64_t drawn = std::min(run.max_combinations, run.myopt->getmaxcount());
    const auto runs = [&](std::int64_t number) {
        if (!run.runinput()) return number >= 0 && number < drawn;
        // Without an "idx" column no -r set has a number, so no run file is refused. Each
        // candidate name scans every row.
        for (std::size_t row = 0; idx && row < sets.rows(); ++row)
            if (read_int(sets.text(sets.at(row, *idx))) == number) return true;
        return false;
    };
    for (const TakenName& taken : taken_output_names(run.cl.outfile))
        if (taken.name.kind == OutputKind::run_file && has_interval(run, taken.name.interval) && runs(taken.name.number))
            refuse_name_taken(taken.path.ends_with(".csv") ? "the run writes the run protocol" : "the run writes the run log",
                              taken.path, taken.kind);
}

void note_earlier_output(const BacktestRun& run) {
    const std::string input = run.runinput() ? run.cl.paramsfile_out : std::string();
    // With -r the base name is the stem of the -r file (and -o is ignored).
    const std::string& base = run.cl.outfile;
    const std::vector<std::string> files = earlier_output_files(base, input);
    const std::string archive = base + ".zip";
    // The archive is set aside only where the run archives (and not with -g, which ends before).
    std::optional<std::string> aside;
    // Only an existing archive that the run will replace is set aside; setaside_name supplies its
    // new name.
    if (run.zip_use == 1 && !run.generateonly() && std::find(files.begin(), files.end(), archive) != files.end())
        aside = setaside_name(archive);
    if (const std::optional<std::string> text = earlier_output_text(files, archive, aside)) print(*text);
}

namespace {

// Whether no process of that id exists (one that exists but belongs to another user counts). Only
// for the ids of this PID namespace.
bool process_gone(long long pid) {
    // Ids of 0 or below are refused because kill() would address process groups there; ids beyond
    // INT_MAX do not fit pid_t; the program's own id is never gone.
    if (pid <= 0 || pid > INT_MAX || pid == ::getpid()) return false;
    // Signal 0 only checks the id. EPERM means the process exists under another user, so only
    // ESRCH counts as gone.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The console lines that tell what the sweep found.
std::vector<std::string> left_temporaries_lines(const LeftTemporaries& found) {
    std::vector<std::string> lines;
    if (!found.removed.empty()) {
        std::string shown;
        for (std::size_t k = 0; k < found.removed.size() && k < kNamesShown; ++k)
            shown += format("{}'{}'", k == 0 ? "" : ", ", found.removed[k]);
        if (found.removed.size() > kNamesShown) shown += ", …";
        lines.push_back(format("Note - removed {} temporary file{} that ended runs left behind, whose processes no "
                               "longer exist ({}).",
                               found.removed.size(), found.removed.size() == 1 ? "" : "s", shown));
    }
    for (const auto& [path, reason] : found.kept)
        lines.push_back(format("Warning - cannot remove '{}', a temporary file that an ended run left behind: {}.",
                               path, reason));
    return lines;
}

}  // namespace

// Each name must parse as a temporary file name, pass `ours` for the file it belongs beside, and
// have a creating process that is gone.
void remove_dead_temporaries(const std::string& folder, const std::function<bool(std::string_view)>& ours,
                             LeftTemporaries& found) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const std::optional<TemporaryFileName> temporary = read_own_place_temporary_file_name(name);
        if (!temporary || !ours(temporary->file) || !process_gone(temporary->pid)) continue;
        const std::string path = folder == "." ? name : (fs::path(folder) / name).string();
        struct stat info {};
        // lstat does not follow links, so a link or folder under a temporary name stays.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) found.removed.push_back(path);
        else if (errno != ENOENT) found.kept.emplace_back(path, std::strerror(errno));
    }
    std::sort(found.removed.begin(), found.removed.end());
    std::sort(found.kept.begin(), found.kept.end());
}

std::vector<std::string> remove_left_temporaries(const std::string& base) {
    const fs::path base_path(base);
    const std::string prefix = base_path.filename().string();
    const std::string folder = base_path.has_parent_path() ? base_path.parent_path().string() : std::string(".");
    LeftTemporaries found;
    if (!prefix.empty())
        remove_dead_temporaries(folder, [&](std::string_view file) {
            // Output names themselves pass. Otherwise, "out__b_3.csv.2" splits at its last dot
            // into "out__b_3.csv" and "2", and passes because the first part is a run file.
            if (output_name(prefix, file)) return true;
            // A run file's temporary stands beside "<run file>.<position>".
            const std::size_t dot = file.rfind('.');
            if (dot == std::string_view::npos || !digits(file.substr(dot + 1))) return false;
            const std::optional<OutputName> run_file = output_name(prefix, file.substr(0, dot));
            return run_file && run_file->kind == OutputKind::run_file;
        }, found);
    return left_temporaries_lines(found);
}

std::vector<std::string> remove_left_temporaries_of(const std::vector<std::string>& paths) {
    // The names of each folder.
    std::map<std::string, std::set<std::string, std::less<>>> folders;
    for (const std::string& path : paths) {
        const fs::path p(path);
        folders[p.has_parent_path() ? p.parent_path().string() : std::string(".")].insert(p.filename().string());
    }
    LeftTemporaries found;
    for (const auto& [folder, names] : folders)
        remove_dead_temporaries(folder, [&](std::string_view file) { return names.contains(file); }, found);
    // Each folder's call sorts only the lists as they stand, so the results from several folders
    // are sorted again once all are in.
    std::sort(found.removed.begin(), found.removed.end());
    std::sort(found.kept.begin(), found.kept.end());
    return left_temporaries_lines(found);
}

}  // namespace vt::btdetail
