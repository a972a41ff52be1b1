#pragma once
// The temporary files of a run that a worker thread carries out. Each is created as a new file
// (exclusively: a name that something already holds, a file or a folder of the user's, is never
// opened, emptied or written), and only the files created here are ever given their names or
// removed.
//
// And the temporary files that ended runs left behind: every temporary file of the program is
// named after its process ("<file>.tmp<pid>_<n>"), so that one whose process no longer exists (it
// was killed, or the machine stopped) can be told from the files of a run still under way.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt {

class TempRunFiles {
public:
    // The files of the set at `position` in its interval: <name>.<position>.tmp<pid>_0, or where
    // that name is taken <name>.<position>.tmp<pid>_1, <name>.<position>.tmp<pid>_2, ...
    explicit TempRunFiles(std::int64_t position);
    // Removes the files created here that have not been given their names.
    ~TempRunFiles();
    TempRunFiles(TempRunFiles&& other) noexcept;
    TempRunFiles& operator=(TempRunFiles&& other) noexcept;
    TempRunFiles(const TempRunFiles&) = delete;
    TempRunFiles& operator=(const TempRunFiles&) = delete;

    // A new file for the run file `name`, open for writing: its descriptor, which the caller
    // closes. std::runtime_error "cannot create the <what> '<name>': <reason>" when none can be
    // created.
    int create(const std::string& name, const char* what);
    // The temporary file created for `name`, or nullptr.
    const std::string* path_of(const std::string& name) const;
    // Gives each file created here its name, replacing a file of that name as a run on one thread
    // does, in the order of their creation. std::runtime_error "cannot move '<temporary>' onto
    // '<name>': <reason>" when a file cannot be moved; that file and those after it stay
    // temporary (and are removed with this object).
    void commit();
    // Removes the files created here that have not been given their names.
    void discard() noexcept;

private:
    std::int64_t position_ = 0;
    std::vector<std::pair<std::string, std::string>> files_;  // name, temporary file
};

// The temporary files that ended runs left in one folder: those removed, and those that could
// not be removed with the reason (as paths).
struct LeftTemporaries {
    std::vector<std::string> removed;
    std::vector<std::pair<std::string, std::string>> kept;
};

// Removes the files in `folder` named "<file>.tmp<pid>_<n>" where `ours(<file>)` says that a file
// of that name (without its folder) is one that this program writes there, and no process <pid>
// exists; adds their paths ("<folder>/<name>", or "<name>" in ".") to `found`, sorted. Files of a
// process that exists, links, folders and every other name stay. A folder that cannot be read
// adds nothing.
void remove_dead_temporaries(const std::string& folder, const std::function<bool(std::string_view)>& ours,
                             LeftTemporaries& found);

// The temporary files of the backtester that ended runs left behind, whose processes no longer
// exist: those of the outputs of base name `base` (result, parameter-set and run files, the
// archive) in its folder, of the trend caches and their records in "cache", of the candle files in
// "data". Removed; the console lines that tell it: one that counts them with the first names, and
// one for each that could not be removed. None when there were none.
std::vector<std::string> remove_left_temporaries(const std::string& base);

}  // namespace vt
