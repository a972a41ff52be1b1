#include "platform/csv/regularfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vt {
namespace {

// -1 with errno `error` and, when asked for, `text` as the reason.
int refused(int error, std::string* why, const std::string& text) {
    if (why) *why = text;
    errno = error;
    return -1;
}

int failed(int error, std::string* why) {
    return refused(error, why, std::error_code(error, std::generic_category()).message());
}

int not_a_file(mode_t mode, std::string* why) {
    return refused(EINVAL, why, std::string("it is ") + file_kind_text(mode) + ", not a file");
}

}  // namespace

const char* file_kind_text(mode_t mode) noexcept {
    if (S_ISREG(mode)) return "a file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something other than a file";
}

int open_regular_file(const std::string& path, std::string* why) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return failed(errno, why);
    if (!S_ISREG(info.st_mode)) return not_a_file(info.st_mode, why);
    // The name may be given to something else meanwhile: opened so that nothing can make the
    // opening wait, and looked at again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return failed(errno, why);
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(error, why);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return not_a_file(info.st_mode, why);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace vt
