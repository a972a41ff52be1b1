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

#include "platform/csv/regularfile.hpp"
#include "platform/thread/signalhold.hpp"

namespace vt {
namespace {

std::string errno_text() { return std::strerror(errno); }

// Moves `i` past the line end at text[i] (CR LF, LF or CR).
void skip_line_end(std::string_view text, std::size_t& i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    ++i;
}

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

std::vector<CsvRow> csv_parse(std::string_view text) {
    std::vector<CsvRow> rows;
    const std::size_t n = text.size();
    // Room for a row per line (quoted line ends aside), and for as many fields as the row before.
    rows.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t fields = 0;
    std::size_t i = 0;
    while (i < n) {
        if (text[i] == '\r' || text[i] == '\n') {  // an empty line
            rows.emplace_back();
            skip_line_end(text, i);
            continue;
        }
        CsvRow row;
        row.reserve(fields);
        for (;;) {
            std::string field;
            if (i < n && text[i] == '"') {
                const std::size_t opened = i++;
                for (;;) {
                    const std::size_t quote = text.find('"', i);
                    if (quote == std::string_view::npos)
                        throw CsvError("CSV text: the quoted field that begins at character " +
                                       std::to_string(opened + 1) + " is not closed");
                    field.append(text, i, quote - i);
                    i = quote + 1;
                    if (i < n && text[i] == '"') {  // a doubled quote stands for one
                        field += '"';
                        ++i;
                        continue;
                    }
                    break;
                }
            }
            // Unquoted text, or text after a closing quote, is taken as it stands.
            std::size_t stop = text.find_first_of(",\r\n", i);
            if (stop == std::string_view::npos) stop = n;
            field.append(text, i, stop - i);
            i = stop;
            row.push_back(std::move(field));
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        fields = row.size();
        rows.push_back(std::move(row));
        if (i < n) skip_line_end(text, i);
    }
    return rows;
}

std::string csv_file_text(const std::string& path) {
    // Read through the descriptor, so that what is in the way (a directory, a FIFO, a device, a
    // file without read permission, a failing disk) is told with the file's name and the reason.
    std::string why;
    const int fd = open_regular_file(path, &why);
    if (fd < 0) {
        if (errno == EINVAL) throw std::runtime_error("cannot read '" + path + "': " + why);
        throw std::runtime_error("cannot open '" + path + "' for reading: " + why);
    }
    const struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    std::string text;
    struct stat info {};
    // The whole file in one piece.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot read '" + path + "': " + errno_text());
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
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

std::string temporary_file_name(const std::string& path, unsigned n) {
    return path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(n);
}

std::optional<TemporaryFileName> read_temporary_file_name(std::string_view name) {
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 18 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::size_t underscore = name.rfind('_');
    if (underscore == std::string_view::npos || !digits(name.substr(underscore + 1))) return std::nullopt;
    const std::size_t tmp = name.rfind(".tmp", underscore);
    if (tmp == std::string_view::npos) return std::nullopt;
    const std::string_view pid = name.substr(tmp + 4, underscore - tmp - 4);
    if (!digits(pid) || pid[0] == '0') return std::nullopt;
    return TemporaryFileName{name.substr(0, tmp), std::stoll(std::string(pid))};
}

std::string write_temporary_file(const std::string& path, std::string_view text) {
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = temporary_file_name(path, counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            throw FileWriteError(path, "no temporary file can be created beside it: " + errno_text());
    }
    // The temporary file goes before the text of the failure is made (which may find no memory).
    auto fail = [&]() {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw FileWriteError(path, std::strerror(error));
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail();
    const int rc = ::close(fd);
    fd = -1;
    if (rc != 0) fail();
    return temp;
}

void write_file_replacing(const std::string& path, std::string_view text) {
    // A signal that would end the program waits until the file is complete under its name or its
    // temporary file is removed.
    const SignalHold hold;
    const std::string temp = write_temporary_file(path, text);
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw FileWriteError(path, std::strerror(error));
    }
}

}  // namespace vt
