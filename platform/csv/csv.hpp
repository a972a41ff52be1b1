#pragma once
// CSV lines and files as the programs write and read them, and whole-file replacement.
//
// Writing: fields separated by commas, a field quoted (inner quotes doubled) only when it holds a
// comma, a double quote, a carriage return or a line feed, every line ended by CR LF. Numbers are
// turned into fields by the caller (vt::repr / vt::str give the shortest round-trip form).
//
// Reading: LF, CR LF and a lone CR each end a line; a quoted field may hold commas, doubled
// quotes and line ends. An empty line is a row without fields; a line end after the last line
// starts no further row.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/files.hpp"

namespace vt {

class SignalHold;

using CsvRow = std::vector<std::string>;

// Malformed CSV text (a quoted field that is never closed).
class CsvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A row of a file longer than its reader takes: "cannot read '<path>': the row that begins on line
// <line> is longer than <bound> bytes".
class CsvRowTooLong : public CsvError {
public:
    CsvRowTooLong(const std::string& path, std::uint64_t line, std::size_t bound);
    std::uint64_t line() const noexcept { return line_; }
    std::size_t bound() const noexcept { return bound_; }

private:
    std::uint64_t line_;
    std::size_t bound_;
};

// One line: the fields and "\r\n".
std::string csv_line(const std::vector<std::string>& fields);
// One field appended to a line being built, quoted as csv_line quotes it (no separator).
void csv_append_field(std::string& line, std::string_view field);

// Every row of the text, in order. Throws CsvError for a quoted field without its closing quote.
std::vector<CsvRow> csv_parse(std::string_view text);

// Every row of the file. Throws std::runtime_error when the file cannot be opened or read, and
// CsvError (naming the file) for malformed text.
std::vector<CsvRow> csv_read_file(const std::string& path);

// The rows of a file one at a time, as csv_read_file reads them, holding no more of the file than
// the row being read and a block around it: for files larger than what their rows may take in
// memory. Only a regular file is read; one that is anything else (a FIFO, whose opening or reading
// could wait for ever, a device that never ends, a directory) is refused on opening, naming what
// it is. With a bound on a row's length, a row longer than that (a file without line ends, a
// quoted field never closed) is refused once the reader has passed the bound, without reading the
// rest of it.
class CsvFileReader {
public:
    // FileReadError (a std::runtime_error) naming the file when it cannot be opened or is no regular
    // file ("cannot read '<path>': it is a FIFO (named pipe), not a file"). The file
    // is read in blocks of `block` bytes (or of the row's length, when a row is longer). A row may
    // take at most `max_row_bytes` bytes, its line end included (0: any length).
    explicit CsvFileReader(std::string path, std::size_t block = std::size_t{1} << 20, std::size_t max_row_bytes = 0);
    CsvFileReader(const CsvFileReader&) = delete;
    CsvFileReader& operator=(const CsvFileReader&) = delete;

    // Skips a UTF-8 byte-order mark (EF BB BF, as spreadsheets begin their "CSV UTF-8" files with)
    // at the start of the file: true when there was one. Only before the first row is read; the
    // mark counts as read (bytes_read) but is part of no row.
    bool skip_byte_order_mark();
    // The next row into `row` (its fields replaced); false after the last. std::runtime_error
    // when the file cannot be read, CsvError (naming the file) for a quoted field never closed,
    // CsvRowTooLong for a row beyond the bound.
    bool next(CsvRow& row);
    // The line of the file on which the row last handed out begins (1 for the first row; a quoted
    // field that holds line ends makes its row take more than one line).
    std::uint64_t line() const noexcept { return line_; }
    // The bytes of the rows handed out so far, and the file's size when it was opened.
    std::uint64_t bytes_read() const noexcept { return read_ - (buffer_.size() - at_); }
    std::uint64_t size() const noexcept { return size_; }

private:
    bool fill();

    std::string path_;
    std::size_t block_;
    std::size_t max_row_;
    ReadableFile file_;
    std::string buffer_;
    std::size_t at_ = 0;
    bool end_ = false;
    std::uint64_t read_ = 0;
    std::uint64_t size_;
    std::uint64_t line_ = 0;
    std::uint64_t next_line_ = 1;
};

// The whole text of the file, as csv_read_file reads it (and with its errors).
std::string csv_file_text(const std::string& path);

// Appends the lines to the file (created when missing), without newline translation.
// Throws std::runtime_error when the file cannot be opened or written.
void csv_append(const std::string& path, const std::vector<std::vector<std::string>>& lines);

// A file that could not be written: "cannot write '<path>': <reason>".
class FileWriteError : public std::runtime_error {
public:
    FileWriteError(const std::string& path, const std::string& reason);
    const std::string& path() const noexcept { return path_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string path_;
    std::string reason_;
};

// A file written in pieces as the whole content of `path`, in the way write_file_replacing writes
// it: into a new temporary file beside it (temporary_file_name, created exclusively: a name that
// something already holds is never opened), renamed over `path` by commit(). Until then an older
// file of that name stays as it was; a replacement that is not committed (destroyed, or failed)
// removes its temporary file. The signals that SignalHold holds are held for its lifetime. Every
// failure is FileWriteError.
class FileReplacement {
public:
    explicit FileReplacement(std::string path);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    void write(std::string_view text);
    // The text written is the file's, under its name.
    void commit();
    // The text written is complete on the disk under the temporary name, which is handed to the
    // caller to rename or remove (for files that take their names together).
    std::string complete();

private:
    [[noreturn]] void fail();
    void finish_writing();

    std::unique_ptr<SignalHold> hold_;
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

// Writes `text` as the whole content of `path` in one piece (FileReplacement): an older file of
// that name stays as it was until the new one is complete; on failure the temporary file is
// removed and FileWriteError is thrown. The held signals end the program once the file is
// complete or its temporary file removed.
void write_file_replacing(const std::string& path, std::string_view text);

// The first step of write_file_replacing alone, for files that take their names together: `text`
// written into a new temporary file beside `path`, complete on the disk and closed. Its name,
// which the caller renames or removes. FileWriteError (and no file left) when it cannot be written.
std::string write_temporary_file(const std::string& path, std::string_view text);

// A name of this process's own beside `path`, for a file to be renamed onto it: a new empty
// temporary file (as FileReplacement makes it, not written to the disk), which the caller renames
// something onto or removes. FileWriteError when none can be created.
std::string reserve_temporary_name(const std::string& path);

// Where a process lives, as the names of its temporary files say it: "<host>-<pid namespace>", the
// host name made safe for a file name (letters, digits, "." and "-" kept, every other byte written
// "%XX") and the inode of the process's PID namespace (0 where /proc does not show it). A process
// id names one process only within one such place: a folder that several machines or containers
// share holds temporary files of processes that no kill() here can see.
const std::string& process_place();

// The name of this process's temporary file number `n` beside `path`:
// "<path>.tmp-<host>-<pid namespace>-<pid>_<n>" (process_place), e.g.
// "vtbacktest_a_in.csv.tmp-vm-4026531836-8466_0".
std::string temporary_file_name(const std::string& path, unsigned n);
// The same name for the process `pid` of the place `place`.
std::string temporary_file_name(const std::string& path, std::string_view place, long long pid, unsigned n);

// A temporary file's name taken apart: the file it stood beside and the process that made it.
struct TemporaryFileName {
    std::string_view file;
    long long pid = 0;
};
// Only the names that processes of this place (this host and PID namespace) give their temporary
// files, for which the process id tells whether the process still exists; none for every other
// name: those of other hosts and namespaces, the form "<path>.tmp<pid>_<n>" that named no place,
// and every name where this process's PID namespace is not known.
std::optional<TemporaryFileName> read_own_place_temporary_file_name(std::string_view name);

}  // namespace vt
