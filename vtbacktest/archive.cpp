#include "vtbacktest/archive.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "platform/clock/clock.hpp"
#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "vtbacktest/internal.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using btdetail::print;

std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The names of the archive's entries, in archive order.
std::set<std::string> entry_names(const std::string& archivefile) {
    int code = 0;
    zip_t* za = zip_open(archivefile.c_str(), ZIP_RDONLY, &code);
    if (!za) throw std::runtime_error(format("cannot read the zip archive '{}': {}", archivefile, zip_error_text(code)));
    std::set<std::string> names;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW)) names.insert(name);
    zip_discard(za);
    return names;
}

// An archive without entries: the end record alone (libzip writes no file for an empty archive).
void write_empty_archive(const std::string& archivefile) {
    static const char end_record[22] = {'P', 'K', 5, 6};
    std::ofstream out(archivefile, std::ios::binary);
    out.write(end_record, sizeof end_record);
    if (!out.flush()) throw std::runtime_error(format("cannot create the zip archive '{}'", archivefile));
}

// Renames `from` to `to` unless `to` exists; false when it does.
bool rename_noreplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS)
        throw std::runtime_error(format("cannot move '{}' to '{}': {}", from, to, std::strerror(errno)));
    // A file system without the no-replace rename: a new link fails when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw std::runtime_error(format("cannot move '{}' to '{}': {}", from, to, std::strerror(errno)));
    }
    if (::unlink(from.c_str()) != 0)
        throw std::runtime_error(format("cannot remove '{}' after linking it to '{}': {}", from, to, std::strerror(errno)));
    return true;
}

}  // namespace

std::string zip_entry_name(const std::string& path) {
    fs::path p = fs::path(path).lexically_normal();
    if (p.is_relative() && !p.empty() && *p.begin() == "..") p = (fs::current_path() / p).lexically_normal();
    std::string name = p.generic_string();
    const std::size_t first = name.find_first_not_of('/');
    name.erase(0, first == std::string::npos ? name.size() : first);
    if (name.empty() || name.back() == '/' || name == ".")
        throw std::invalid_argument(format("'{}' names no file to archive", path));
    return name;
}

void move_files_to_zip(const std::string& archivefile, const std::vector<std::string>& files_to_zip, int move) {
    print(format(move == 1 ? "\nMoving {} files to zip archive '{}' ..." : "\nCopying {} files to zip archive '{}' ...",
                 files_to_zip.size(), archivefile));

    std::vector<std::string> names;
    names.reserve(files_to_zip.size());
    for (const std::string& file : files_to_zip) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec))
            throw std::runtime_error(format("cannot archive '{}': there is no such file", file));
        names.push_back(zip_entry_name(file));
    }

    if (!files_to_zip.empty()) {
        int code = 0;
        zip_t* za = zip_open(archivefile.c_str(), ZIP_CREATE, &code);
        if (!za)
            throw std::runtime_error(
                format("cannot open the zip archive '{}': {}", archivefile, zip_error_text(code)));
        auto fail = [&](const std::string& what) {
            const std::string reason = zip_strerror(za);
            zip_discard(za);  // the archive on disk stays as it was
            throw std::runtime_error(format("{}: {}", what, reason));
        };
        for (std::size_t i = 0; i < files_to_zip.size(); ++i) {
            zip_source_t* source = zip_source_file(za, files_to_zip[i].c_str(), 0, -1);
            if (!source) fail(format("cannot read '{}' for the zip archive '{}'", files_to_zip[i], archivefile));
            const zip_int64_t index = zip_file_add(za, names[i].c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(source);
                fail(format("cannot add '{}' to the zip archive '{}' as '{}'", files_to_zip[i], archivefile, names[i]));
            }
            if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
                fail(format("cannot compress '{}' in the zip archive '{}'", files_to_zip[i], archivefile));
        }
        if (zip_close(za) != 0) fail(format("cannot write the zip archive '{}'", archivefile));
    } else {
        std::error_code ec;
        if (!fs::exists(archivefile, ec)) write_empty_archive(archivefile);
    }

    if (move != 1) return;
    // Only the files this call put into the archive, and only once the archive on disk lists them.
    const std::set<std::string> archived = entry_names(archivefile);
    int deleted = 0;
    for (std::size_t i = 0; i < files_to_zip.size(); ++i) {
        if (!archived.contains(names[i]))
            throw std::runtime_error(format("the zip archive '{}' does not list '{}': the file stays on disk",
                                            archivefile, names[i]));
        std::error_code ec;
        if (fs::remove(files_to_zip[i], ec)) ++deleted;
        if (ec) throw std::runtime_error(format("cannot delete the archived file '{}': {}", files_to_zip[i], ec.message()));
    }
    print(format("Deleted {} archived files from harddisk.\n", deleted));
}

std::optional<std::string> setaside_archive(const std::string& archivefile) {
    struct stat st {};
    if (::stat(archivefile.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error(format("cannot look at '{}': {}", archivefile, std::strerror(errno)));
    }
    const std::string stamp = "__" + local_time_text(st.st_mtime, "%Y%m%d_%H%M%S");
    for (int counter = 0;; ++counter) {
        const std::string suffix = counter == 0 ? stamp + ".zip" : format("{}_{}.zip", stamp, counter);
        const std::string target = replace_all(archivefile, ".zip", suffix);
        if (target == archivefile)
            throw std::runtime_error(format("cannot set the archive '{}' aside: its name holds no '.zip'", archivefile));
        if (rename_noreplace(archivefile, target)) return target;
    }
}

}  // namespace vt
