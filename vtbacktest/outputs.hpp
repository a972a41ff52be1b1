#pragma once
// The files of an earlier run in the folder of this run's output, under this run's names; internal
// to the backtest program. A new run in the same folder replaces those of them that it writes
// again and leaves the others beside its own (the run files of sets it does not run, the result
// files of intervals it does not have); it removes none that it did not write itself.
#include <optional>
#include <string>
#include <vector>

namespace vt {
struct BacktestRun;
}

namespace vt::btdetail {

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

}  // namespace vt::btdetail
