#include "vtbacktest/runfiles.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/csv/csv.hpp"
#include "platform/text/format.hpp"
#include "vtbacktest/caches.hpp"
#include "vtbacktest/candles.hpp"

namespace vt {
namespace {

// Names tried for one run file before its creation gives up: more than any run leaves behind.
constexpr int kNamesTried = 100;

}  // namespace

TempRunFiles::TempRunFiles(std::int64_t position) : position_(position) {}

TempRunFiles::~TempRunFiles() { discard(); }

TempRunFiles::TempRunFiles(TempRunFiles&& other) noexcept
    : position_(other.position_), files_(std::exchange(other.files_, {})) {}

TempRunFiles& TempRunFiles::operator=(TempRunFiles&& other) noexcept {
    if (this != &other) {
        discard();
        position_ = other.position_;
        files_ = std::exchange(other.files_, {});
    }
    return *this;
}

int TempRunFiles::create(const std::string& name, const char* what) {
    // Everything the record takes is made first: a file once created is always recorded (without
    // an allocation that could fail), so that it is removed again.
    files_.reserve(files_.size() + 1);
    std::pair<std::string, std::string> file{name, std::string()};
    for (int k = 0; k < kNamesTried; ++k) {
        file.second = temporary_file_name(format("{}.{}", name, position_), static_cast<unsigned>(k));
        const int fd = ::open(file.second.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            files_.push_back(std::move(file));
            return fd;
        }
        if (errno != EEXIST)
            throw std::runtime_error(format("cannot create the {} '{}': {}", what, name, std::strerror(errno)));
    }
    throw std::runtime_error(format("cannot create the {} '{}': the names '{}' to '{}' are all taken", what, name,
                                    temporary_file_name(format("{}.{}", name, position_), 0),
                                    temporary_file_name(format("{}.{}", name, position_), kNamesTried - 1)));
}

const std::string* TempRunFiles::path_of(const std::string& name) const {
    for (const auto& [file, temp] : files_)
        if (file == name) return &temp;
    return nullptr;
}

void TempRunFiles::commit() {
    while (!files_.empty()) {
        const auto& [name, temp] = files_.front();
        if (std::rename(temp.c_str(), name.c_str()) != 0)
            throw std::runtime_error(format("cannot move '{}' onto '{}': {}", temp, name, std::strerror(errno)));
        files_.erase(files_.begin());
    }
}

void TempRunFiles::discard() noexcept {
    for (const auto& file : files_) ::unlink(file.second.c_str());
    files_.clear();
}

namespace {

namespace fs = std::filesystem;

// Whether no process of that id exists (one that exists but belongs to another user counts).
bool process_gone(long long pid) {
    if (pid <= 0 || pid > INT_MAX || pid == ::getpid()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `file` ends in `ending` followed by "." and a number (a run file's temporary name
// carries the place of its set: "<run file>.<position>").
bool ends_numbered(std::string_view file, std::string_view ending) {
    const std::size_t dot = file.rfind('.');
    return dot != std::string_view::npos && digits(file.substr(dot + 1)) && file.substr(0, dot).ends_with(ending);
}

// The names shown in the line before "…".
constexpr std::size_t kNamesShown = 3;

}  // namespace

void remove_dead_temporaries(const std::string& folder, const std::function<bool(std::string_view)>& ours,
                             LeftTemporaries& found) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const std::optional<TemporaryFileName> temporary = read_temporary_file_name(name);
        if (!temporary || !ours(temporary->file) || !process_gone(temporary->pid)) continue;
        const std::string path = folder == "." ? name : (fs::path(folder) / name).string();
        struct stat info {};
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
            if (!file.starts_with(prefix)) return false;
            for (const std::string_view ending : {".csv", ".log"})
                if (file.ends_with(ending) || ends_numbered(file, ending)) return true;
            return file.ends_with(".zip");
        }, found);
    remove_dead_temporaries(kDirCache, [](std::string_view file) {
        return file.ends_with(".txt") || file.ends_with(".txt.candles");
    }, found);
    remove_dead_temporaries(kDirData, [](std::string_view file) { return file.ends_with(".csv"); }, found);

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

}  // namespace vt
