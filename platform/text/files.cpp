#include "platform/text/files.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {
namespace {

FileReadError failure(const std::string& path, const std::string& reason) {
    return FileReadError("cannot read '" + path + "': " + reason);
}

FileReadError not_a_file(const std::string& path, mode_t mode) {
    return failure(path, "it is " + file_kind(mode) + ", not a file");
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

std::string read_regular_file(const std::string& path) {
    // Looked at before it is opened: a device is never opened (opening some has effects of its own).
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) throw not_a_file(path, info.st_mode);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw failure(path, std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &info) != 0) throw failure(path, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw not_a_file(path, info.st_mode);
    std::string text;
    if (info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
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
