#pragma once
// Named files that a program reads whole: only regular files are read. A FIFO would block the
// reading until some other process writes to it, a device such as /dev/zero never ends, and a
// folder holds no text; each is refused with its name and what it is, and never waited for.
//
//   if (std::optional<std::string> kind = vt::not_a_regular_file(path)) refuse(path + " is " + *kind);
//   const std::string text = vt::read_regular_file(path);   // throws vt::FileReadError
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/types.h>

namespace vt {

// What a file mode names, for messages: "a file", "a directory", "a FIFO (named pipe)",
// "a character device", "a block device", "a socket", "something else than a file".
std::string file_kind(mode_t mode);

// What `path` names (symbolic links followed) where it exists and is no regular file, such as
// "a FIFO (named pipe)"; none for a regular file and for a path that cannot be looked at (a
// missing file: the caller's own message tells that). Opens nothing.
std::optional<std::string> not_a_regular_file(const std::string& path);

// Whether `path` names a FIFO that no process reads (symbolic links followed): a file appended to
// there would wait in its opening until some process reads it. Opens only a FIFO, without waiting
// (and closes it again at once).
bool fifo_without_reader(const std::string& path);

// Opens `path` for reading when it is a regular file: its descriptor (close-on-exec, blocking
// reads), which the caller closes. Nothing else is opened in a way that could wait or act: the
// name is looked at first, opened without waiting for a FIFO's writer, and what was opened is
// looked at again. -1 when it cannot be opened, with errno ENOENT where nothing (or a dangling
// link) has that name, the system's reason where it cannot be looked at or opened, and EINVAL for
// something that is no regular file; `why`, when given, then says it in words that follow
// "cannot read '<path>': ": the system's reason ("No such file or directory") or what the name
// holds ("it is a FIFO (named pipe), not a file").
int open_regular_file(const std::string& path, std::string* why = nullptr);

// How a program uses a file that it names, for the look at the name before the program uses it.
enum class FileUse {
    read,  // read: a regular file that the program may read
    keep,  // read and written (appended to), made where it is missing: a regular file that the
           // program may read and write, or nothing yet in a folder where the program may make it
    keep_or_discard,  // as keep, or the null device (/dev/null, or a link to it): what is written
                      // there is discarded, as the user chose
};

// What keeps `path` from serving its use, in words that follow "cannot <verb> '<path>': ": what
// the name holds ("it is a FIFO (named pipe), not a file"), the system's reason ("Permission
// denied"), or for a missing file that is kept, what its folder lacks ("its folder '/x' does not
// exist"). A symbolic link that leads nowhere yet is judged where it leads, as the file is made
// there ("it is a link to '/x/log', and its folder '/x' does not exist"). None where the name
// serves. Nothing is read, written or made: a regular file is opened for its use (without
// waiting) and closed again, anything else is only looked at.
std::optional<std::string> file_unusable(const std::string& path, FileUse use);

// Whether `path` names the null device (symbolic links followed), which discards what is written
// to it and reads as nothing.
bool is_null_device(const std::string& path);

class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A regular file open for reading (open_regular_file), closed with the object.
class ReadableFile {
public:
    // FileReadError ("cannot read '<path>': <why>") when it cannot be opened.
    explicit ReadableFile(const std::string& path);
    // None where nothing has that name; FileReadError for anything else that keeps it from opening.
    static std::optional<ReadableFile> if_there(const std::string& path);
    ReadableFile(ReadableFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ReadableFile& operator=(ReadableFile&&) = delete;
    ~ReadableFile();

    int fd() const noexcept { return fd_; }
    // The file's size as it was opened.
    std::uint64_t size() const;

private:
    explicit ReadableFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The whole content of the regular file `path`. What is no regular file is refused before it is
// opened, and the file is opened without waiting (a FIFO put in its place meanwhile opens at once
// and is refused as well): "cannot read '<path>': it is a FIFO (named pipe), not a file". A file
// that cannot be opened or read: "cannot read '<path>': <the system's reason>".
std::string read_regular_file(const std::string& path);

}  // namespace vt
