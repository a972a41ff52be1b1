#pragma once
// The temporary files of a run that a worker thread carries out. Each is created as a new file
// (exclusively: a name that something already holds, a file or a folder of the user's, is never
// opened, emptied or written), and only the files created here are ever given their names or
// removed.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vt {

class TempRunFiles {
public:
    // The files of the set at `position` in its interval: <name>.<position>.tmp, or where that
    // name is taken <name>.<position>.1.tmp, <name>.<position>.2.tmp, ...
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

}  // namespace vt
