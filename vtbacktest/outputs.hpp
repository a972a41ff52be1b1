#pragma once
// The files of an earlier run in the folder of this run's output, under this run's names; internal
// to the backtest program. A new run in the same folder replaces those of them that it writes
// again and leaves the others beside its own (the run files of sets it does not run, the result
// files of intervals it does not have); it removes none that it did not write itself, but for the
// temporary files that killed runs left behind.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt {
struct BacktestRun;
}

namespace vt::btdetail {

// The output names of a base name, and what each is.
enum class OutputKind {
    parameters,        // "<base>_a_in.csv"
    split_parameters,  // "<base>_NNNN_a_in.csv" (-g with -s)
    result,            // "<base>_<t>_out.csv"
    final_result,      // "<base>_end_out.csv"
    run_file,          // "<base>__<t>_<n>.csv" and ".log": run protocols and run logs
    archive,           // "<base>.zip"
};
struct OutputName {
    OutputKind kind;
    char interval = 0;         // the interval letter of a result or run file
    std::int64_t number = -1;  // the number of a split parameter file, the idx of a run file's set
};
// What the file name `name` (without its folder) is among the output names of the base name whose
// last part is `prefix`; none when it is none of them.
std::optional<OutputName> output_name(std::string_view prefix, std::string_view name);

// The names (as paths, sorted) of the files in the folder of the output base name `base` that
// carry one of its output names: "<base>_a_in.csv" and the split parameter files
// "<base>_NNNN_a_in.csv", the result files "<base>_<t>_out.csv" and "<base>_end_out.csv", the run
// protocols and logs "<base>__<t>_<n>.csv" and ".log", the archive "<base>.zip". `input` (the
// parameter file of -r) is no earlier output and is left out.
std::vector<std::string> earlier_output_files(const std::string& base, const std::string& input);

// The console line that tells of them, at the start of a run: how many, the first names, and
// that this run replaces those it writes again and leaves the others; with the archive on
// (`archive_aside`, the name the earlier archive is set aside as), that the archive is set aside.
// None when there is nothing to tell.
std::optional<std::string> earlier_output_text(const std::vector<std::string>& files, const std::string& archive,
                                               const std::optional<std::string>& archive_aside);

// Prints the line for the run (its base name, mode and archive setting), before it writes
// anything.
void note_earlier_output(const BacktestRun& run);

// Ends the program (refuse_name_taken) where something that is no file stands at a name of the
// run's outputs that it writes: the parameter-set file or files, the result files of its
// intervals, the final result file and, with the archive on, the archive. Once the configuration
// is read, before anything is written (-dlo writes no output).
void check_output_names(const BacktestRun& run);
// The same for the run protocols and run logs of the sets to run (without -nof): once their numbers
// are known, before the sets are drawn or once those of -r are read.
void check_run_file_names(const BacktestRun& run);

// The temporary files that ended runs left in one folder: those removed, and those that could
// not be removed with the reason (as paths).
struct LeftTemporaries {
    std::vector<std::string> removed;
    std::vector<std::pair<std::string, std::string>> kept;
};

// Removes the files in `folder` that a process of this host and PID namespace that no longer exists
// made as temporary files beside a file named `<file>` (read_own_place_temporary_file_name) where
// `ours(<file>)` says that a file of that name (without its folder) is one that this program
// writes there; adds their paths ("<folder>/<name>", or "<name>" in ".") to `found`, sorted. Files
// of a process that exists, of other hosts and namespaces, of the older form that named no place,
// links, folders and every other name stay. A folder that cannot be read adds nothing.
void remove_dead_temporaries(const std::string& folder, const std::function<bool(std::string_view)>& ours,
                             LeftTemporaries& found);

// The temporary files of the backtester's outputs of base name `base` (result, parameter-set and
// run files, the archive, each of the exact names it gives them) in its folder that ended runs left
// behind, whose processes no longer exist. Removed; the console lines that tell it: one that
// counts them with the first names, and one for each that could not be removed. None when there
// were none.
std::vector<std::string> remove_left_temporaries(const std::string& base);
// The same for the temporary files of the files `paths` (the candle files and trend caches that a
// run writes, each named with its folder).
std::vector<std::string> remove_left_temporaries_of(const std::vector<std::string>& paths);

}  // namespace vt::btdetail
