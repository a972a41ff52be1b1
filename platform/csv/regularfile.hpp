#pragma once
// A named file opened for reading only when it is a regular file (or a symbolic link to one).
// Anything else is refused with what it is, before a byte is read: a FIFO would block the opening
// and the reading without a word, a device such as /dev/zero never ends, a directory holds no text.
#include <sys/types.h>

#include <string>

namespace vt {

// What a file of this mode is, for messages: "a file", "a directory", "a FIFO (named pipe)",
// "a character device", "a block device", "a socket" or "something other than a file".
const char* file_kind_text(mode_t mode) noexcept;

// Opens `path` for reading when it is a regular file: its descriptor (close-on-exec, blocking
// reads), which the caller closes. Nothing else is opened in a way that could wait or act: the
// name is looked at first, opened without waiting for a FIFO's writer, and what was opened is
// looked at again. -1 when it cannot be opened, with errno ENOENT where nothing (or a dangling
// link) has that name, the system's reason where it cannot be looked at or opened, and EINVAL for
// something that is no regular file; `why`, when given, then says it in words that follow
// "cannot read '<path>': ": the system's reason ("No such file or directory") or what the name
// holds ("it is a FIFO (named pipe), not a file").
int open_regular_file(const std::string& path, std::string* why = nullptr);

}  // namespace vt
