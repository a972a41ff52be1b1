#include "platform/csv/csv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/text/files.hpp"
#include "platform/thread/signalhold.hpp"

namespace vt {
namespace {

std::string errno_text() { return std::strerror(errno); }

}  // namespace

void csv_append_field(std::string& line, std::string_view field) {
    bool plain = true;
    for (char c : field) plain = plain && c != ',' && c != '"' && c != '\r' && c != '\n';
    if (plain) {
        line += field;
        return;
    }
    line += '"';
    for (char c : field) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

std::string csv_line(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        csv_append_field(out, fields[i]);
    }
    out += "\r\n";
    return out;
}

namespace {

// The line ends in a piece of a quoted field: LF, CR LF and a lone CR count one each.
std::size_t line_ends_in(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (text[k] == '\n' || (text[k] == '\r' && (k + 1 == text.size() || text[k + 1] != '\n'))) ++count;
    return count;
}

// One row of `text` from `i` on into `row`, `i` moved past its line end. Where the text ends
// before the row is known to be complete (within a quoted field, within a field or right after a
// CR, which a LF may follow) and `at_end` is false, nothing is taken and false returned: the
// caller reads on. With `at_end`, the end of the text ends the row; a quoted field that is never
// closed throws CsvError. `quoted_line_ends` becomes the number of line ends inside the row's
// quoted fields.
bool parse_row(std::string_view text, std::size_t& i, CsvRow& row, bool at_end, std::size_t& quoted_line_ends) {
    const std::size_t n = text.size();
    std::size_t at = i;
    row.clear();
    quoted_line_ends = 0;
    auto line_end = [&]() {
        // CR LF, LF or CR; a CR at the end of what is there may be the first half of CR LF.
        if (text[at] == '\r') {
            if (at + 1 >= n && !at_end) return false;
            if (at + 1 < n && text[at + 1] == '\n') ++at;
        }
        ++at;
        return true;
    };
    if (text[at] == '\r' || text[at] == '\n') {  // an empty line
        if (!line_end()) return false;
        i = at;
        return true;
    }
    for (;;) {
        std::string field;
        if (at < n && text[at] == '"') {
            const std::size_t opened = at++;
            for (;;) {
                const std::size_t quote = text.find('"', at);
                if (quote == std::string_view::npos || (quote + 1 >= n && !at_end)) {
                    if (!at_end) return false;
                    throw CsvError("CSV text: the quoted field that begins at character " + std::to_string(opened + 1) +
                                   " is not closed");
                }
                field.append(text, at, quote - at);
                // A quote ends the piece, so a CR LF never lies across two pieces.
                quoted_line_ends += line_ends_in(text.substr(at, quote - at));
                at = quote + 1;
                if (at < n && text[at] == '"') {  // a doubled quote stands for one
                    field += '"';
                    ++at;
                    continue;
                }
                break;
            }
        }
        // Unquoted text, or text after a closing quote, is taken as it stands.
        std::size_t stop = text.find_first_of(",\r\n", at);
        if (stop == std::string_view::npos) {
            if (!at_end) return false;
            stop = n;
        }
        field.append(text, at, stop - at);
        at = stop;
        row.push_back(std::move(field));
        if (at < n && text[at] == ',') {
            ++at;
            continue;
        }
        break;
    }
    if (at < n && !line_end()) return false;
    i = at;
    return true;
}

}  // namespace

std::vector<CsvRow> csv_parse(std::string_view text) {
    std::vector<CsvRow> rows;
    // Room for a row per line (quoted line ends aside).
    rows.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t i = 0;
    std::size_t quoted_line_ends = 0;
    CsvRow row;
    while (i < text.size()) {
        parse_row(text, i, row, true, quoted_line_ends);
        rows.push_back(std::move(row));
        row = CsvRow();
        // Room for as many fields as the row before.
        if (!rows.back().empty()) row.reserve(rows.back().size());
    }
    return rows;
}

std::string csv_file_text(const std::string& path) { return read_regular_file(path); }

namespace {

}  // namespace

CsvRowTooLong::CsvRowTooLong(const std::string& path, std::uint64_t line, std::size_t bound)
    : CsvError("cannot read '" + path + "': the row that begins on line " + std::to_string(line) +
               " is longer than " + std::to_string(bound) + " bytes"),
      line_(line),
      bound_(bound) {}

CsvFileReader::CsvFileReader(std::string path, std::size_t block, std::size_t max_row_bytes)
    : path_(std::move(path)),
      block_(std::max<std::size_t>(1, block)),
      max_row_(max_row_bytes),
      file_(path_),
      size_(file_.size()) {}

bool CsvFileReader::fill() {
    if (end_) return false;
    // What the rows handed out took goes; the rest moves to the front.
    buffer_.erase(0, at_);
    at_ = 0;
    const std::size_t had = buffer_.size();
    // A row longer than a block grows the block with it, so that it is not parsed anew too often.
    const std::size_t block = std::max(block_, had);
    buffer_.resize(had + block);
    for (;;) {
        const ssize_t n = ::read(file_.fd(), buffer_.data() + had, block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string reason = errno_text();
            buffer_.resize(had);
            throw std::runtime_error("cannot read '" + path_ + "': " + reason);
        }
        buffer_.resize(had + static_cast<std::size_t>(n));
        read_ += static_cast<std::uint64_t>(n);
        if (n == 0) end_ = true;
        return true;
    }
}

bool CsvFileReader::skip_byte_order_mark() {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    if (line_ != 0 || at_ != 0) return false;
    while (buffer_.size() < kMark.size() && !end_) fill();
    if (!std::string_view(buffer_).starts_with(kMark)) return false;
    at_ = kMark.size();
    return true;
}

bool CsvFileReader::next(CsvRow& row) {
    for (;;) {
        if (at_ < buffer_.size()) {
            const std::size_t from = at_;
            // With a bound, no more of the text is parsed than a row may take and one byte: a row
            // that is not complete there is too long, however much of the file follows.
            const bool bounded = max_row_ > 0 && buffer_.size() - from > max_row_;
            const std::string_view text(buffer_.data(), bounded ? from + max_row_ + 1 : buffer_.size());
            std::size_t quoted_line_ends = 0;
            bool complete = false;
            try {
                complete = parse_row(text, at_, row, end_ && !bounded, quoted_line_ends);
            } catch (const CsvError& e) {
                throw CsvError(path_ + ": " + e.what());
            }
            // A row is judged by its length whether or not the block it came in held it whole.
            if (bounded && (!complete || at_ - from > max_row_)) {
                at_ = from;
                throw CsvRowTooLong(path_, next_line_, max_row_);
            }
            if (complete) {
                line_ = next_line_;
                next_line_ += 1 + quoted_line_ends;
                return true;
            }
        } else if (end_) {
            return false;
        }
        fill();
    }
}

std::vector<CsvRow> csv_read_file(const std::string& path) {
    const std::string text = csv_file_text(path);
    try {
        return csv_parse(text);
    } catch (const CsvError& e) {
        throw CsvError(path + ": " + e.what());
    }
}

void csv_append(const std::string& path, const std::vector<std::vector<std::string>>& lines) {
    std::string text;
    for (const auto& fields : lines) text += csv_line(fields);
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) throw std::runtime_error("cannot open '" + path + "' for appending: " + errno_text());
    std::size_t written = std::fwrite(text.data(), 1, text.size(), f);
    int close_rc = std::fclose(f);
    if (written != text.size() || close_rc != 0) throw std::runtime_error("cannot write to '" + path + "'");
}

FileWriteError::FileWriteError(const std::string& path, const std::string& reason)
    : std::runtime_error("cannot write '" + path + "': " + reason), path_(path), reason_(reason) {}

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host name with every byte that is not a letter, a digit, "." or "-" written "%XX", so that
// two hosts never give the same text.
std::string host_for_file_names() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    std::string safe;
    for (const char* c = name; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '.' ||
            byte == '-') {
            safe += *c;
        } else {
            safe += '%';
            safe += "0123456789ABCDEF"[byte >> 4];
            safe += "0123456789ABCDEF"[byte & 0xf];
        }
    }
    return safe;
}

// The inode of this process's PID namespace, 0 where it cannot be looked at.
unsigned long long pid_namespace() {
    struct stat info {};
    return ::stat("/proc/self/ns/pid", &info) == 0 ? static_cast<unsigned long long>(info.st_ino) : 0;
}

struct Place {
    std::string text;    // "<host>-<pid namespace>"
    std::string marker;  // ".tmp-<host>-<pid namespace>", before "-<pid>_<n>"
    bool known = false;  // the PID namespace could be looked at
};

const Place& this_place() {
    static const Place place = [] {
        const unsigned long long ns = pid_namespace();
        const std::string text = host_for_file_names() + "-" + std::to_string(ns);
        return Place{text, ".tmp-" + text, ns != 0};
    }();
    return place;
}

}  // namespace

const std::string& process_place() { return this_place().text; }

std::string temporary_file_name(const std::string& path, std::string_view place, long long pid, unsigned n) {
    std::string name = path;
    name += ".tmp-";
    name += place;
    name += '-';
    name += std::to_string(pid);
    name += '_';
    name += std::to_string(n);
    return name;
}

std::string temporary_file_name(const std::string& path, unsigned n) {
    return temporary_file_name(path, process_place(), ::getpid(), n);
}

std::optional<TemporaryFileName> read_own_place_temporary_file_name(std::string_view name) {
    const Place& place = this_place();
    if (!place.known) return std::nullopt;
    // From the end: "_<n>", "-<pid>", and before them this place's ".tmp-<host>-<pid namespace>".
    const std::size_t underscore = name.rfind('_');
    if (underscore == std::string_view::npos || !all_digits(name.substr(underscore + 1)) ||
        name.size() - underscore - 1 > 10)
        return std::nullopt;
    const std::size_t dash = name.rfind('-', underscore);
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pid = name.substr(dash + 1, underscore - dash - 1);
    if (!all_digits(pid) || pid.size() > 18 || pid[0] == '0') return std::nullopt;
    const std::string_view before = name.substr(0, dash);
    const std::string& marker = place.marker;
    if (!before.ends_with(marker) || before.size() == marker.size()) return std::nullopt;
    long long number = 0;
    for (const char c : pid) number = number * 10 + (c - '0');  // at most 18 digits
    return TemporaryFileName{before.substr(0, before.size() - marker.size()), number};
}

namespace {

// A new temporary file beside `path` (temporary_file_name, created exclusively), open for writing:
// its descriptor, and its name into `temp`. FileWriteError when none can be created.
int create_temporary_file(const std::string& path, std::string& temp) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
        temp = temporary_file_name(path, counter++);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST || attempt >= 100) {
            temp.clear();
            throw FileWriteError(path, "no temporary file can be created beside it: " + errno_text());
        }
    }
}

}  // namespace

FileReplacement::FileReplacement(std::string path) : hold_(std::make_unique<SignalHold>()), path_(std::move(path)) {
    fd_ = create_temporary_file(path_, temp_);
}

FileReplacement::~FileReplacement() {
    if (temp_.empty()) return;
    if (fd_ >= 0) ::close(fd_);
    ::unlink(temp_.c_str());
}

void FileReplacement::fail() {
    // The temporary file goes before the text of the failure is made (which may find no memory).
    const int error = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    temp_.clear();
    throw FileWriteError(path_, std::strerror(error));
}

void FileReplacement::write(std::string_view text) {
    if (temp_.empty()) throw std::logic_error("the replacement of '" + path_ + "' is no longer open");
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        done += static_cast<std::size_t>(n);
    }
}

void FileReplacement::finish_writing() {
    if (::fsync(fd_) != 0) fail();
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) fail();
}

void FileReplacement::commit() {
    if (temp_.empty()) throw std::logic_error("the replacement of '" + path_ + "' is no longer open");
    finish_writing();
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) fail();
    temp_.clear();
}

std::string FileReplacement::complete() {
    if (temp_.empty()) throw std::logic_error("the replacement of '" + path_ + "' is no longer open");
    finish_writing();
    return std::exchange(temp_, std::string());
}

void write_file_replacing(const std::string& path, std::string_view text) {
    FileReplacement file(path);
    file.write(text);
    file.commit();
}

std::string reserve_temporary_name(const std::string& path) {
    std::string temp;
    ::close(create_temporary_file(path, temp));
    return temp;
}

std::string write_temporary_file(const std::string& path, std::string_view text) {
    FileReplacement file(path);
    file.write(text);
    return file.complete();
}

}  // namespace vt
