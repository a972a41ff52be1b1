#include "platform/text/files.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {
namespace {

FileReadError failure(const std::string& path, const std::string& reason) {
    return FileReadError("cannot read '" + path + "': " + reason);
}

}  // namespace

std::string file_kind(mode_t mode) {
    if (S_ISREG(mode)) return "a file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else than a file";
}

std::optional<std::string> not_a_regular_file(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
    return file_kind(info.st_mode);
}

bool fifo_without_reader(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ENXIO;
}

int open_regular_file(const std::string& path, std::string* why) {
    auto refused = [&](int error, const std::string& text) {
        if (why) *why = text;
        errno = error;
        return -1;
    };
    auto failed = [&](int error) { return refused(error, std::strerror(error)); };
    auto not_a_file = [&](mode_t mode) { return refused(EINVAL, "it is " + file_kind(mode) + ", not a file"); };
    // Looked at before it is opened: a device is never opened (opening some has effects of its own).
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return failed(errno);
    if (!S_ISREG(info.st_mode)) return not_a_file(info.st_mode);
    // The name may be given to something else meanwhile: opened so that nothing can make the
    // opening wait, and looked at again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return failed(errno);
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return not_a_file(info.st_mode);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

namespace {

// What keeps the folder of `path` from letting a file of that name be made; none where it can.
std::optional<std::string> folder_unusable(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT) return "its folder '" + folder + "' does not exist";
        return "its folder '" + folder + "' cannot be looked at: " + std::strerror(error);
    }
    if (!S_ISDIR(info.st_mode)) return "its folder '" + folder + "' is " + file_kind(info.st_mode) + ", not a folder";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "its folder '" + folder + "' does not let it be made: " + std::strerror(errno);
    return std::nullopt;
}

// Where the symbolic link `path` leads in the end, following every link on the way; `path`
// itself where it is no link. None where the links go round in a loop or cannot be read.
std::optional<std::string> link_target(const std::string& path) {
    std::string target = path;
    for (int hop = 0; hop <= 40; ++hop) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
        std::string next(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 256, '\0');
        const ssize_t got = ::readlink(target.c_str(), next.data(), next.size());
        if (got < 0 || static_cast<std::size_t>(got) >= next.size()) return std::nullopt;
        next.resize(static_cast<std::size_t>(got));
        const std::filesystem::path step(next);
        target = step.is_absolute() ? next : (std::filesystem::path(target).parent_path() / step).string();
    }
    return std::nullopt;
}

// What keeps a file that is missing from being made at `path` on its first use; none where it can
// be. A symbolic link that leads nowhere yet makes its file where it leads.
std::optional<std::string> unmakeable(const std::string& path) {
    const std::optional<std::string> target = link_target(path);
    if (!target) return std::string(std::strerror(ELOOP));
    if (*target == path) return folder_unusable(path);
    if (std::optional<std::string> why = folder_unusable(*target)) return "it is a link to '" + *target + "', and " + *why;
    return std::nullopt;
}

bool null_device(const struct stat& info) {
    struct stat null {};
    return S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           info.st_rdev == null.st_rdev;
}

}  // namespace

bool is_null_device(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && null_device(info);
}

std::optional<std::string> file_unusable(const std::string& path, FileUse use) {
    if (use == FileUse::read) {
        std::string why;
        const int fd = open_regular_file(path, &why);
        if (fd < 0) return why;
        ::close(fd);
        return std::nullopt;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return unmakeable(path);  // made at its first use
        return std::string(std::strerror(error));
    }
    if (use == FileUse::keep_or_discard && null_device(info)) return std::nullopt;
    if (!S_ISREG(info.st_mode)) return "it is " + file_kind(info.st_mode) + ", not a file";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    return std::nullopt;
}

ReadableFile::ReadableFile(const std::string& path) {
    std::string why;
    fd_ = open_regular_file(path, &why);
    if (fd_ < 0) throw failure(path, why);
}

std::optional<ReadableFile> ReadableFile::if_there(const std::string& path) {
    std::string why;
    const int fd = open_regular_file(path, &why);
    if (fd >= 0) return ReadableFile(fd);
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw failure(path, why);
}

ReadableFile::~ReadableFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t ReadableFile::size() const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::string read_regular_file(const std::string& path) {
    const ReadableFile file(path);
    std::string text;
    text.reserve(static_cast<std::size_t>(file.size()));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw failure(path, std::strerror(errno));
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace vt
