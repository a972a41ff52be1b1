#pragma once
// The result archive of a backtest program run: one ZIP file that collects the run protocols,
// run logs, parameter-set and result files of the run and copies of its configuration and final
// result file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt {

// The archive entry name of a file: its path in normal form without a leading "/"
// ("runs/./x.csv" gives "runs/x.csv", "/tmp/x.csv" gives "tmp/x.csv"). A path that leads out of
// the working directory ("../x.csv") is named by its absolute path, so no entry name holds "..".
// std::invalid_argument for a path that names no file (empty, or ending in "/").
std::string zip_entry_name(const std::string& path);

// A file compressed ahead of its archiving (pack_file), so that the archive takes its entry
// without compressing it again: the Deflate stream of its content at the level the archive
// uses, and what the archive records of the file (its size, CRC-32, change time and the file
// attributes the archive takes from a file).
struct PackedFile {
    std::string deflated;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::int64_t mtime_ns = 0;  // change time, nanoseconds since the epoch
    std::uint64_t attributes_valid = 0;
    std::uint8_t host_system = 0;
    std::uint8_t ascii = 0;
    std::uint8_t version_needed = 0;
    std::uint32_t external_attributes = 0;
};

// The file at `path` packed. std::runtime_error naming it when it cannot be read.
PackedFile pack_file(const std::string& path);

// The largest archive (its size on disk plus what the files to add take: their packed size, or
// their size) that move_files_to_zip rewrites in memory. The rewrite holds the old archive and
// what is added to it, up to twice the archive where the archive library rewrites it whole, so
// larger archives are rewritten on disk.
inline constexpr std::uint64_t kZipInMemoryLimit = std::uint64_t{256} << 20;

// Adds the files to the archive `archivefile` (created when missing, entries already in it
// kept), each as one Deflate entry under zip_entry_name of its path, in list order. With
// `move` 1 the files that this call added are deleted from the disk once the archive is
// complete on disk and lists them; any other value copies. Prints
//   "\nMoving <n> files to zip archive '<archivefile>' ..." (or "\nCopying ...")
// and, when moving, "Deleted <k> archived files from harddisk.\n". A missing file, an entry name
// the archive already holds, or an archive that cannot be written throw std::runtime_error
// before anything is deleted; the archive then keeps what it held before the call.
void move_files_to_zip(const std::string& archivefile, const std::vector<std::string>& files_to_zip, int move);
// The same, with the files packed before where `packed` holds an entry at their position: such a
// file goes into the archive as packed, unless it changed since (another size or change time),
// when it is compressed again from the disk. The archive's entries are the same either way.
// An archive of at most `in_memory_limit` bytes together with the files to add is read in one
// go, rewritten in memory and written back in one go; a larger one is rewritten on disk entry by
// entry. Both give the same archive.
void move_files_to_zip(const std::string& archivefile, const std::vector<std::string>& files_to_zip, int move,
                       const std::vector<std::optional<PackedFile>>& packed,
                       std::uint64_t in_memory_limit = kZipInMemoryLimit);

// What move_files_to_zip holds of its own at its peak, besides the content of the files (their
// packed forms, and the new entries' data where the archive is rewritten in memory): adding
// `added` files whose names have `name_length` characters to an archive of `entries` entries.
// While it adds them: the entry names, the archive library's record of each entry and of each file
// to add, the headers of the rewritten entries and the compressor; when it then reads the names
// back (moving), the library's record and a name of every entry. Measured with libzip 1.7 (the
// peak of the heap, plus the headers), and rounded up.
double zip_held_bytes(std::uint64_t added, std::uint64_t entries, std::size_t name_length);

// Sets an older archive of that name aside: the ".zip" at the end of the name becomes
// "__<mtime %Y%m%d_%H%M%S, local time>.zip" (vtbacktest.zip last changed on 31-01-2024 at
// 23:59:59 becomes vtbacktest__20240131_235959.zip); when that name is taken, "_1", "_2", …
// goes before ".zip". Never replaces a file. Returns the new name, or none when there was no
// archive. std::runtime_error when it cannot be moved.
std::optional<std::string> setaside_archive(const std::string& archivefile);
// The name that setaside_archive would give the archive now; none when there is no archive.
std::optional<std::string> setaside_name(const std::string& archivefile);

}  // namespace vt
