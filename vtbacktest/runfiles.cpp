/*
 * TempRunFiles creates each run file under a temporary name through an exclusive open and records
 * the pair of final name and temporary path. It then either renames every recorded file onto its
 * name, in the order of creation (commit), or unlinks them all (discard). The destructor and move
 * assignment also call discard.
 */
#include "vtbacktest/runfiles.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/csv/csv.hpp"
#include "platform/text/format.hpp"

namespace vt {
namespace {

// Names tried for one run file before its creation gives up: more than any run leaves behind.
constexpr int kNamesTried = 100;

}  // namespace

TempRunFiles::TempRunFiles(std::int64_t position) : position_(position) {}

TempRunFiles::~TempRunFiles() { discard(); }

// The moved-from object is left with no files, so its destructor removes nothing that now belongs
// here.
TempRunFiles::TempRunFiles(TempRunFiles&& other) noexcept
    : position_(other.position_), files_(std::exchange(other.files_, {})) {}

TempRunFiles& TempRunFiles::operator=(TempRunFiles&& other) noexcept {
    if (this != &other) {
        // The files this object still holds are unlinked before it takes over the other's list.
        discard();
        position_ = other.position_;
        files_ = std::exchange(other.files_, {});
    }
    return *this;
}

// Any failure to create a file throws, and nothing is recorded for it.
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
        // Only EEXIST moves on to the next suffix k; any other open error throws at once.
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
        // An entry leaves the list only after its rename succeeds. A failed rename therefore
        // leaves it and the later entries for discard, while files already renamed are never
        // unlinked.
        files_.erase(files_.begin());
    }
}

void TempRunFiles::discard() noexcept {
    // Unlink failures are ignored, so this never throws.
    for (const auto& file : files_) ::unlink(file.second.c_str());
    files_.clear();
}

}  // namespace vt
