#include "vtbacktest/archive.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <stdexcept>

#include "platform/clock/clock.hpp"
#include "platform/csv/csv.hpp"
#include "platform/text/files.hpp"
#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "platform/thread/signalhold.hpp"
#include "platform/thread/threadowned.hpp"
#include "vtbacktest/results.hpp"
#include "vtbacktest/internal.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using btdetail::print;

// The archive library's text of an error code (with the text of errno for a system error).
std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The same with the given system error.
std::string zip_error_text(int code, int system_error) {
    zip_error_t error;
    zip_error_init(&error);
    zip_error_set(&error, code, system_error);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The names of the entries of an opened archive, which is discarded.
std::set<std::string> entry_names(zip_t* za) {
    std::set<std::string> names;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW)) names.insert(name);
    zip_discard(za);
    return names;
}

// The names of the entries of the archive on disk.
std::set<std::string> entry_names(const std::string& archivefile) {
    int code = 0;
    zip_t* za = zip_open(archivefile.c_str(), ZIP_RDONLY, &code);
    if (!za) throw std::runtime_error(format("cannot read the zip archive '{}': {}", archivefile, zip_error_text(code)));
    return entry_names(za);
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

// The compression level of the archive's entries: the compressor's default. (The archive writer
// would take the highest, 9, which costs the run files nearly twice the time for 5 % less size.)
constexpr int kDeflateLevel = 6;
// The general-purpose flag bits that the archive writer records for that level ("normal").
constexpr zip_uint16_t kDeflateLevelFlags = 0x0000;
constexpr zip_uint16_t kDeflateLevelMask = 0x0006;

// A thread's memory for packing files, kept from one file to the next: fresh memory for each
// file costs its first touches, more than the packing itself when several threads pack. Buffers
// of large files are given back after the file.
class PackMemory {
public:
    PackMemory() = default;
    PackMemory(const PackMemory&) = delete;
    PackMemory& operator=(const PackMemory&) = delete;
    ~PackMemory() {
        if (stream_ready_) deflateEnd(&stream_);
    }

    static PackMemory& of_this_thread() { return thread_owned<PackMemory>(); }

    // Room for `n` bytes of a file's content, and for its Deflate stream.
    char* content(std::size_t n) { return room(content_, content_size_, n); }
    char* deflated(std::size_t n) { return room(deflated_, deflated_size_, n); }

    // Gives back the buffers larger than the thread keeps.
    void trim() noexcept {
        constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
        if (content_size_ > kKeptBytes) {
            content_.reset();
            content_size_ = 0;
        }
        if (deflated_size_ > kKeptBytes) {
            deflated_.reset();
            deflated_size_ = 0;
        }
    }

    // The compressor, set for a new stream.
    z_stream& stream(const std::string& path) {
        if (stream_ready_) {
            if (deflateReset(&stream_) == Z_OK) return stream_;
            deflateEnd(&stream_);
            stream_ready_ = false;
        }
        stream_ = z_stream{};
        if (deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error(format("cannot compress '{}': no memory for the compressor", path));
        stream_ready_ = true;
        return stream_;
    }

private:
    static char* room(std::unique_ptr<char[]>& buffer, std::size_t& size, std::size_t n) {
        if (n > size || !buffer) {
            buffer.reset(new char[std::max<std::size_t>(n, 1)]);  // not cleared: written before read
            size = std::max<std::size_t>(n, 1);
        }
        return buffer.get();
    }

    std::unique_ptr<char[]> content_;
    std::size_t content_size_ = 0;
    std::unique_ptr<char[]> deflated_;
    std::size_t deflated_size_ = 0;
    z_stream stream_{};
    bool stream_ready_ = false;
};

// The raw Deflate stream of the `n` bytes at `data` as the archive writer makes it.
std::string deflate_raw(const char* data, std::size_t n, const std::string& path, PackMemory& memory) {
    z_stream& z = memory.stream(path);
    std::size_t room = deflateBound(&z, n);
    char* out = memory.deflated(room);
    constexpr std::size_t kChunk = std::size_t{1} << 30;  // what one call of the compressor takes
    int status = Z_OK;
    std::size_t in_at = 0;
    while (status == Z_OK) {
        const std::size_t in_now = std::min(kChunk, n - in_at);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + in_at));
        z.avail_in = static_cast<uInt>(in_now);
        z.next_out = reinterpret_cast<Bytef*>(out + z.total_out);
        z.avail_out = static_cast<uInt>(std::min(kChunk, room - z.total_out));
        status = deflate(&z, in_at + in_now == n ? Z_FINISH : Z_NO_FLUSH);
        in_at += in_now - z.avail_in;
        if (status == Z_BUF_ERROR) status = Z_OK;  // no progress possible in this call: the next goes on
        if (status == Z_OK && z.avail_out == 0 && z.total_out == room) {
            std::string kept(out, z.total_out);
            room *= 2;
            out = memory.deflated(room);
            std::copy(kept.begin(), kept.end(), out);
        }
    }
    if (status != Z_STREAM_END) throw std::runtime_error(format("cannot compress '{}'", path));
    return std::string(out, z.total_out);
}

// The attributes the archive writer takes from the file at `path`.
void file_attributes(const std::string& path, PackedFile& packed) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &error);
    if (!source) {
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error(format("cannot read '{}' for the zip archive: {}", path, reason));
    }
    zip_error_fini(&error);
    zip_file_attributes_t attributes;
    zip_file_attributes_init(&attributes);
    const int status = zip_source_get_file_attributes(source, &attributes);
    zip_source_free(source);
    if (status != 0) throw std::runtime_error(format("cannot read the attributes of '{}' for the zip archive", path));
    packed.attributes_valid = attributes.valid;
    packed.host_system = attributes.host_system;
    packed.ascii = attributes.ascii;
    packed.version_needed = attributes.version_needed;
    packed.external_attributes = attributes.external_file_attributes;
}

// File size and change time of `st` as a packed file records them.
void size_and_time(const struct stat& st, std::uint64_t& size, std::int64_t& mtime_ns) {
    size = static_cast<std::uint64_t>(st.st_size);
    mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The same of the file at `path`; false when there is no such file.
bool size_and_time(const std::string& path, std::uint64_t& size, std::int64_t& mtime_ns) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    size_and_time(st, size, mtime_ns);
    return true;
}

// An archive source that hands over a packed file's Deflate stream as the entry's data, already
// compressed, with the size, CRC, time and attributes of the file.
struct PackedSource {
    const PackedFile* file;
    std::size_t at = 0;
    zip_error_t error;
};

zip_int64_t packed_source(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* src = static_cast<PackedSource*>(state);
    const PackedFile& file = *src->file;
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            src->at = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), file.deflated.size() - src->at);
            std::memcpy(data, file.deflated.data() + src->at, n);
            src->at += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
            st->size = file.size;
            st->comp_size = file.deflated.size();
            st->comp_method = ZIP_CM_DEFLATE;
            st->crc = file.crc;
            st->mtime = static_cast<time_t>(file.mtime_ns / 1000000000);
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
            if (len < sizeof(zip_file_attributes_t)) {
                zip_error_set(&src->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            auto* attributes = static_cast<zip_file_attributes_t*>(data);
            attributes->valid = file.attributes_valid | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
            attributes->host_system = file.host_system;
            attributes->ascii = file.ascii;
            attributes->version_needed = file.version_needed;
            attributes->external_file_attributes = file.external_attributes;
            attributes->general_purpose_bit_flags = kDeflateLevelFlags;
            attributes->general_purpose_bit_mask = kDeflateLevelMask;
            return sizeof(zip_file_attributes_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&src->error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&src->error);
            delete src;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
        default:
            zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

zip_source_t* packed_source_for(zip_t* za, const PackedFile& file) {
    auto* state = new PackedSource{&file, 0, {}};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(za, packed_source, state);
    if (!source) {
        zip_error_fini(&state->error);
        delete state;
    }
    return source;
}

// Discards the changes to the archive (the archive on disk stays as it was) and throws
// std::runtime_error with `what` and the archive library's reason.
[[noreturn]] void discard_and_throw(zip_t* za, const std::string& what) {
    const std::string reason = zip_strerror(za);
    zip_discard(za);
    throw std::runtime_error(format("{}: {}", what, reason));
}

// Adds the files to the opened archive as Deflate entries of the given names, in list order.
void add_entries(zip_t* za, const std::string& archivefile, const std::vector<std::string>& files_to_zip,
                 const std::vector<std::string>& names, const std::vector<std::optional<PackedFile>>& packed) {
    for (std::size_t i = 0; i < files_to_zip.size(); ++i) {
        // A packed file as packed, while it is what the disk holds.
        const PackedFile* ready = i < packed.size() && packed[i] ? &*packed[i] : nullptr;
        std::uint64_t size = 0;
        std::int64_t mtime_ns = 0;
        if (ready &&
            !(size_and_time(files_to_zip[i], size, mtime_ns) && size == ready->size && mtime_ns == ready->mtime_ns))
            ready = nullptr;
        zip_source_t* source =
            ready ? packed_source_for(za, *ready) : zip_source_file(za, files_to_zip[i].c_str(), 0, -1);
        if (!source)
            discard_and_throw(za, format("cannot read '{}' for the zip archive '{}'", files_to_zip[i], archivefile));
        const zip_int64_t index = zip_file_add(za, names[i].c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            discard_and_throw(
                za, format("cannot add '{}' to the zip archive '{}' as '{}'", files_to_zip[i], archivefile, names[i]));
        }
        if (!ready && zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel) != 0)
            discard_and_throw(za, format("cannot compress '{}' in the zip archive '{}'", files_to_zip[i], archivefile));
    }
}

// A growable buffer for the bytes of a whole archive, in pages of its own that go back to the
// system when it is done. The pages are taken all at once when it is made or grows (it is made
// for what will be written): one by one, at their first touch, they cost a fault each, which on a
// virtual machine adds up to milliseconds for a few MiB. (Huge pages were tried: the first touch
// of one clears all of it and may wait for the system to gather one, 3 ms measured, and large
// archives gained nothing by them.)
class ArchiveBytes {
public:
    ArchiveBytes() = default;
    ~ArchiveBytes() { unmap(); }
    ArchiveBytes(const ArchiveBytes&) = delete;
    ArchiveBytes& operator=(const ArchiveBytes&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    // The size set to `n`; new bytes are undefined.
    void resize(std::size_t n) {
        reserve(n);
        size_ = n;
    }
    // Room for `n` bytes, the content kept. std::bad_alloc when there is none.
    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        constexpr std::size_t kPage = 4096;
        const std::size_t capacity = (std::max(n, 2 * capacity_) + kPage - 1) & ~(kPage - 1);
        void* map = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (map == MAP_FAILED) throw std::bad_alloc();
        if (size_ > 0) std::memcpy(map, data_, size_);
        unmap();
        data_ = static_cast<char*>(map);
        capacity_ = capacity;
    }
    // `n` bytes written at `at` (at most the size), over what is there and beyond.
    void write(std::size_t at, const char* bytes, std::size_t n) {
        reserve(at + n);
        std::memcpy(data_ + at, bytes, n);
        size_ = std::max(size_, at + n);
    }

private:
    void unmap() {
        if (data_) ::munmap(data_, capacity_);
        data_ = nullptr;
    }

    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// All of the `n` bytes of `fd` at `at` read into `to`; false with errno on a failure (EIO when the
// file ends before them: it is shorter than when it was opened).
bool pread_all(int fd, char* to, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        to += got;
        n -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

// All of `n` bytes written; false with errno on a failure.
bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, data, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = ENOSPC;
            return false;
        }
        data += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

// The first `n` bytes of the file `from` written to `to`, copied by the system where it can (or
// read and written in pieces); false with errno on a failure.
bool copy_head(int from, int to, std::size_t n) {
    off_t at = 0;
    while (n > 0) {
        const ssize_t done = ::copy_file_range(from, &at, to, nullptr, n, 0);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
        if (done <= 0) {
            if (done == 0) errno = EIO;  // shorter than when it was opened
            return false;
        }
        n -= static_cast<std::size_t>(done);
    }
    std::vector<char> buffer(n > 0 ? std::size_t{1} << 20 : 0);
    while (n > 0) {
        const std::size_t piece = std::min(n, buffer.size());
        if (!pread_all(from, buffer.data(), piece, static_cast<std::uint64_t>(at)) || !write_all(to, buffer.data(), piece))
            return false;
        at += static_cast<off_t>(piece);
        n -= piece;
    }
    return true;
}

// The number of the next temporary file of an archive's rewrite.
std::atomic<unsigned> g_archive_temps{0};

// An archive rewritten: the archive library reads the archive on disk where it needs to (its
// directory, mostly) and writes the new archive through this object. Where the library leaves the
// archive's first bytes as they are (it clones them and writes only what follows), the new archive
// takes them from the old file, copied by the system without passing through this process.
//
// In memory (up to a size limit) the new archive gathers there and is written to the disk in one
// go (replace_archive). On disk it goes straight into a new temporary file beside the archive
// (temporary_file_name, as every temporary file of the program is named, so that one left by
// a killed process can be told), which takes the archive's name when the library commits it.
class RewrittenArchive {
public:
    RewrittenArchive() { zip_error_init(&error_); }
    ~RewrittenArchive() {
        if (old_fd >= 0) ::close(old_fd);
        drop_temp();
        zip_error_fini(&error_);
    }
    RewrittenArchive(const RewrittenArchive&) = delete;
    RewrittenArchive& operator=(const RewrittenArchive&) = delete;

    // The archive as it is on disk, open for reading; none (-1) when there is none.
    std::string archivefile;
    int old_fd = -1;
    std::size_t old_size = 0;
    bool exists = false;
    mode_t mode = 0;           // its permission bits
    std::uint64_t adding = 0;  // about the size of the entries to add, to reserve room for them
    bool on_disk = false;      // written into the temporary file, not into memory

    // The new archive, once the library has written it: the first `keep` bytes of the old one,
    // then `tail` (in memory) or the rest of the temporary file (on disk, then under the archive's
    // name).
    bool committed = false;
    std::size_t keep = 0;
    ArchiveBytes tail;

    // The archive library's access to the archive: reads see the old archive until the new one is
    // committed, and the new one after that. The object outlives every source made of it.
    zip_source_t* source(zip_error_t* error) { return zip_source_function_create(callback, this, error); }

private:
    std::size_t size() const {
        if (!committed) return old_size;
        return on_disk ? disk_size_ : keep + tail.size();
    }

    // False, with errno, when the old archive (or on disk the new one) cannot be read.
    bool read(std::uint64_t at, std::size_t n, char* to) const {
        if (committed && on_disk) return pread_all(temp_fd_, to, n, at);
        const std::size_t head = committed ? keep : old_size;
        if (at < head) {
            const std::size_t from_old = std::min<std::size_t>(n, head - at);
            if (!pread_all(old_fd, to, from_old, at)) return false;
            to += from_old;
            n -= from_old;
            at += from_old;
        }
        if (n > 0) std::memcpy(to, tail.data() + (at - head), n);
        return true;
    }

    // False, with the library's error set, when the temporary file cannot be made.
    bool begin_write(std::size_t kept) {
        committed = false;
        keep = kept;
        write_at_ = kept;
        if (!on_disk) {
            tail.clear();
            tail.reserve(old_size - kept + adding + 65536);
            return true;
        }
        drop_temp();
        for (int attempt = 0; temp_fd_ < 0; ++attempt) {
            std::string name = temporary_file_name(archivefile, g_archive_temps++);
            temp_fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, exists ? mode : 0666);
            if (temp_fd_ < 0 && (errno != EEXIST || attempt == 99)) {
                zip_error_set(&error_, ZIP_ER_TMPOPEN, errno);
                return false;
            }
            if (temp_fd_ >= 0) temp_ = std::move(name);
        }
        // The replaced archive's bits whatever the umask; like the archive library, no failure for
        // bits it cannot set.
        if (exists) (void)::fchmod(temp_fd_, mode);
        if (!copy_head(old_fd, temp_fd_, kept)) {
            zip_error_set(&error_, ZIP_ER_WRITE, errno);
            return false;
        }
        disk_size_ = kept;
        return true;
    }

    // False, with the library's error set, for a write into the kept bytes (which the library
    // never makes), a failed write on disk, or one after a signal was noted: an archive rewritten
    // on disk may be large, and the signal need not wait for it (the archive stays as it was).
    bool write(const char* data, std::size_t n) {
        if (write_at_ < keep) {
            zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
            return false;
        }
        if (n == 0) return true;
        if (!on_disk) {
            tail.write(write_at_ - keep, data, n);
        } else {
            if (SignalHold::noted().load(std::memory_order_relaxed) != 0) {
                zip_error_set(&error_, ZIP_ER_WRITE, EINTR);
                return false;
            }
            for (std::size_t done = 0; done < n;) {
                const ssize_t put = ::pwrite(temp_fd_, data + done, n - done, static_cast<off_t>(write_at_ + done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    zip_error_set(&error_, ZIP_ER_WRITE, put < 0 ? errno : ENOSPC);
                    return false;
                }
                done += static_cast<std::size_t>(put);
            }
            disk_size_ = std::max<std::size_t>(disk_size_, write_at_ + n);
        }
        write_at_ += n;
        return true;
    }

    // On disk the temporary file takes the archive's name (and stays open for the reads after).
    bool commit() {
        if (on_disk && ::rename(temp_.c_str(), archivefile.c_str()) != 0) {
            zip_error_set(&error_, ZIP_ER_RENAME, errno);
            return false;
        }
        temp_.clear();
        committed = true;
        return true;
    }

    void rollback() {
        keep = 0;
        tail.clear();
        drop_temp();
    }

    // The temporary file closed and, when it has not taken the archive's name, removed.
    void drop_temp() noexcept {
        if (temp_fd_ >= 0) ::close(temp_fd_);
        temp_fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

    zip_int64_t seek(std::uint64_t& position, std::uint64_t length, void* data, zip_uint64_t len) {
        const zip_int64_t at = zip_source_seek_compute_offset(position, length, data, len, &error_);
        if (at < 0) return -1;
        position = static_cast<std::uint64_t>(at);
        return 0;
    }

    // The archive library is C: no exception may pass through it. A command that finds no memory
    // fails as the library's own code does.
    static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
        auto& m = *static_cast<RewrittenArchive*>(state);
        try {
            return command(m, data, len, cmd);
        } catch (...) {
            zip_error_set(&m.error_, ZIP_ER_MEMORY, 0);
            return -1;
        }
    }

    static zip_int64_t command(RewrittenArchive& m, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                m.read_at_ = 0;
                return 0;
            case ZIP_SOURCE_READ: {
                const std::size_t n = static_cast<std::size_t>(
                    std::min<std::uint64_t>(len, m.size() - std::min<std::uint64_t>(m.read_at_, m.size())));
                if (!m.read(m.read_at_, n, static_cast<char*>(data))) {
                    zip_error_set(&m.error_, ZIP_ER_READ, errno);
                    return -1;
                }
                m.read_at_ += n;
                return static_cast<zip_int64_t>(n);
            }
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
                st->size = st->comp_size = m.size();
                st->comp_method = ZIP_CM_STORE;
                st->encryption_method = ZIP_EM_NONE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&m.error_, data, len);
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_SEEK:
                return m.seek(m.read_at_, m.size(), data, len);
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(m.read_at_);
            case ZIP_SOURCE_BEGIN_WRITE:
                return m.begin_write(0) ? 0 : -1;
            case ZIP_SOURCE_BEGIN_WRITE_CLONING:
                if (len > m.old_size) {
                    zip_error_set(&m.error_, ZIP_ER_INVAL, 0);
                    return -1;
                }
                return m.begin_write(static_cast<std::size_t>(len)) ? 0 : -1;
            case ZIP_SOURCE_WRITE:
                if (!m.write(static_cast<const char*>(data), static_cast<std::size_t>(len))) return -1;
                return static_cast<zip_int64_t>(len);
            case ZIP_SOURCE_SEEK_WRITE:
                return m.seek(m.write_at_, m.on_disk ? m.disk_size_ : m.keep + m.tail.size(), data, len);
            case ZIP_SOURCE_TELL_WRITE:
                return static_cast<zip_int64_t>(m.write_at_);
            case ZIP_SOURCE_COMMIT_WRITE:
                return m.commit() ? 0 : -1;
            case ZIP_SOURCE_ROLLBACK_WRITE:
                m.rollback();
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_WRITABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_BEGIN_WRITE_CLONING);
            default:  // also the removal of an archive left without entries, which never happens here
                zip_error_set(&m.error_, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    std::uint64_t read_at_ = 0;
    std::uint64_t write_at_ = 0;
    int temp_fd_ = -1;
    std::string temp_;            // the temporary file on disk, until it takes the archive's name
    std::size_t disk_size_ = 0;   // the size of the new archive on disk
    zip_error_t error_;
};

// Opens the archive for its rewrite: the archive on disk when there is one, in memory when it and
// the files to add (`adding` bytes) come to at most `limit` bytes, else on disk. An archive that
// cannot be opened, an empty file and anything at its name that is no regular file (a FIFO would
// block its reading, a device never end) throw std::runtime_error naming the archive.
void open_archive(const std::string& archivefile, std::uint64_t adding, std::uint64_t limit, RewrittenArchive& archive) {
    const auto fits = [&](std::uint64_t size) { return size <= limit && adding <= limit - size; };
    archive.archivefile = archivefile;
    archive.adding = adding;
    std::string why;
    const int fd = open_regular_file(archivefile, &why);
    if (fd < 0) {
        if (errno == EINVAL) throw std::runtime_error(format("cannot write the zip archive '{}': {}", archivefile, why));
        // None yet: a new archive (where the folder is missing, its temporary file cannot be made).
        if (errno != ENOENT)
            throw std::runtime_error(
                format("cannot open the zip archive '{}': {}", archivefile, zip_error_text(ZIP_ER_OPEN, errno)));
        archive.on_disk = !fits(0);
        return;
    }
    archive.old_fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw std::runtime_error(
            format("cannot open the zip archive '{}': {}", archivefile, zip_error_text(ZIP_ER_READ, errno)));
    // The archive library takes an empty file for no archive.
    if (st.st_size == 0)
        throw std::runtime_error(format("cannot open the zip archive '{}': {}", archivefile, zip_error_text(ZIP_ER_NOZIP)));
    archive.exists = true;
    archive.mode = st.st_mode & 07777;
    archive.old_size = static_cast<std::size_t>(st.st_size);
    archive.on_disk = !fits(static_cast<std::uint64_t>(st.st_size));
}

// The archive opened by the archive library through `archive` with `flags`; std::runtime_error
// saying that the archive could not be `what` ("open", "read") when it cannot.
zip_t* open_rewritten(const std::string& archivefile, RewrittenArchive& archive, int flags, const char* what) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = archive.source(&error);
    zip_t* za = source ? zip_open_from_source(source, flags, &error) : nullptr;
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (!za) {
        zip_source_free(source);
        throw std::runtime_error(format("cannot {} the zip archive '{}': {}", what, archivefile, zip_error_text(code)));
    }
    return za;
}

// Adds the files to the archive: in memory, where the archive on disk is not touched, or on disk,
// where the new archive has taken the old one's name once this returns.
void add_entries_rewriting(const std::string& archivefile, RewrittenArchive& archive,
                           const std::vector<std::string>& files_to_zip, const std::vector<std::string>& names,
                           const std::vector<std::optional<PackedFile>>& packed) {
    zip_t* za = open_rewritten(archivefile, archive, ZIP_CREATE, "open");
    add_entries(za, archivefile, files_to_zip, names, packed);
    if (zip_close(za) != 0) discard_and_throw(za, format("cannot write the zip archive '{}'", archivefile));
    if (!archive.committed)
        throw std::runtime_error(
            format("cannot write the zip archive '{}': {}", archivefile, zip_error_text(ZIP_ER_INTERNAL)));
}

// The names of the entries of the new archive.
std::set<std::string> entry_names(const std::string& archivefile, RewrittenArchive& archive) {
    return entry_names(open_rewritten(archivefile, archive, ZIP_RDONLY, "read"));
}

// Puts the new archive in memory in place of the one on disk the way the archive library's own
// rewrite does: written to a new file beside it (named as RewrittenArchive names its temporary
// file), with the permission bits of the archive it replaces (those of a new file, after the
// umask, when there is none), closed, and renamed onto the archive. On a failure the temporary
// file is removed, the archive stays as it was, and std::runtime_error names it.
void replace_archive(const std::string& archivefile, const RewrittenArchive& memory) {
    std::string temp;
    const auto fail = [&](int code, int system_error) {
        if (!temp.empty()) ::unlink(temp.c_str());
        throw std::runtime_error(
            format("cannot write the zip archive '{}': {}", archivefile, zip_error_text(code, system_error)));
    };
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        std::string name = temporary_file_name(archivefile, g_archive_temps++);
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, memory.exists ? memory.mode : 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 99)) fail(ZIP_ER_TMPOPEN, errno);
        if (fd >= 0) temp = std::move(name);
    }
    // The replaced archive's bits whatever the umask; like the archive library, no failure for
    // bits it cannot set.
    if (memory.exists) (void)::fchmod(fd, memory.mode);
    bool written = false;
    try {
        written = copy_head(memory.old_fd, fd, memory.keep) && write_all(fd, memory.tail.data(), memory.tail.size());
    } catch (...) {  // no memory for the copy's buffer: the temporary file goes too
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (!written) {
        const int e = errno;
        ::close(fd);
        fail(ZIP_ER_WRITE, e);
    }
    if (::close(fd) != 0) fail(ZIP_ER_WRITE, errno);
    if (::rename(temp.c_str(), archivefile.c_str()) != 0) fail(ZIP_ER_RENAME, errno);
}

}  // namespace

PackedFile pack_file(const std::string& path) {
    PackedFile packed;
    PackMemory& memory = PackMemory::of_this_thread();
    const struct Trim {
        PackMemory& memory;
        ~Trim() { memory.trim(); }
    } trim{memory};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(format("cannot read '{}' for the zip archive", path));
    const struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::runtime_error(format("cannot read '{}' for the zip archive", path));
    size_and_time(st, packed.size, packed.mtime_ns);
    char* content = memory.content(packed.size + 1);
    // The whole file, and nothing after it.
    const bool whole = pread_all(fd, content, packed.size, 0) && ::pread(fd, content + packed.size, 1,
                                                                        static_cast<off_t>(packed.size)) == 0;
    if (!whole) throw std::runtime_error(format("cannot read '{}' for the zip archive: it changed while read", path));
    packed.crc = static_cast<std::uint32_t>(
        crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content), packed.size));
    packed.deflated = deflate_raw(content, packed.size, path, memory);
    file_attributes(path, packed);
    return packed;
}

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

double zip_held_bytes(std::uint64_t added, std::uint64_t entries, std::size_t name_length) {
    // The compressor of the files that go in unpacked, and what the library takes besides.
    constexpr double kFixed = 512.0 * 1024.0;
    // Besides the copies of its name: a file added (its source and new entry), an entry of the
    // archive while files are added, and one while the names are read back.
    constexpr double kAdded = 576.0;
    constexpr double kEntry = 272.0;
    constexpr double kListed = 352.0;
    // The headers of an entry (local and central) without its name.
    constexpr double kLocalHeader = 30.0;
    constexpr double kCentralHeader = 46.0;
    const auto n = static_cast<double>(added);
    const auto before = static_cast<double>(entries);
    const auto length = static_cast<double>(name_length);
    const double name = btdetail::heap_block(length + 1.0);
    // The rewritten headers: a central one of every entry before, both of every file added.
    const double headers = before * (kCentralHeader + length) + n * (kLocalHeader + kCentralHeader + 2.0 * length);
    // Adding: the names' list, the library's name and the file source's (three copies of a name
    // added), the library's copy of each name before.
    const double adding = kFixed + n * (kAdded + 3.0 * name) + before * (kEntry + name) + headers;
    // Reading back: the library's and the list's copy of every name.
    const double listing = (before + n) * (kListed + 2.0 * name) + headers;
    return std::max(adding, listing);
}

void move_files_to_zip(const std::string& archivefile, const std::vector<std::string>& files_to_zip, int move) {
    move_files_to_zip(archivefile, files_to_zip, move, {});
}

void move_files_to_zip(const std::string& archivefile, const std::vector<std::string>& files_to_zip, int move,
                       const std::vector<std::optional<PackedFile>>& packed, std::uint64_t in_memory_limit) {
    // A signal that would end the program waits until the archive is complete and the files it
    // took are deleted, or until its temporary file is removed.
    const SignalHold hold;
    print(format(move == 1 ? "\nMoving {} files to zip archive '{}' ..." : "\nCopying {} files to zip archive '{}' ...",
                 files_to_zip.size(), archivefile));

    std::vector<std::string> names;
    names.reserve(files_to_zip.size());
    std::uint64_t adding = 0;  // about what the files take in the archive: packed or whole
    for (std::size_t i = 0; i < files_to_zip.size(); ++i) {
        const std::string& file = files_to_zip[i];
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            throw std::runtime_error(format("cannot archive '{}': there is no such file", file));
        adding += i < packed.size() && packed[i] ? packed[i]->deflated.size() : static_cast<std::uint64_t>(st.st_size);
        names.push_back(zip_entry_name(file));
    }

    std::optional<std::set<std::string>> listed;  // the entries written, when rewritten in memory
    if (!files_to_zip.empty()) {
        RewrittenArchive archive;
        open_archive(archivefile, adding, in_memory_limit, archive);
        add_entries_rewriting(archivefile, archive, files_to_zip, names, packed);
        if (!archive.on_disk) {
            replace_archive(archivefile, archive);
            // What the archive on disk now holds, byte for byte: written whole, closed and renamed
            // onto its name without an error.
            if (move == 1) listed = entry_names(archivefile, archive);
        }
    } else {
        std::error_code ec;
        if (!fs::exists(archivefile, ec)) write_empty_archive(archivefile);
    }

    if (move != 1) return;
    // Only the files this call put into the archive, and only once the archive on disk lists them.
    const std::set<std::string> archived = listed ? std::move(*listed) : entry_names(archivefile);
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

namespace {

// Calls `take` with the names an older archive is set aside as, in order, until it returns true;
// that name, or none when there is no archive.
template <typename Take>
std::optional<std::string> setaside_names(const std::string& archivefile, Take&& take) {
    struct stat st {};
    if (::stat(archivefile.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error(format("cannot look at '{}': {}", archivefile, std::strerror(errno)));
    }
    const std::string stamp = "__" + local_time_text(st.st_mtime, "%Y%m%d_%H%M%S");
    if (!archivefile.ends_with(".zip"))
        throw std::runtime_error(format("cannot set the archive '{}' aside: its name does not end in '.zip'", archivefile));
    for (int counter = 0;; ++counter) {
        const std::string suffix = counter == 0 ? stamp + ".zip" : format("{}_{}.zip", stamp, counter);
        const std::string target = with_ending(archivefile, ".zip", suffix);
        if (take(target)) return target;
    }
}

}  // namespace

std::optional<std::string> setaside_archive(const std::string& archivefile) {
    return setaside_names(archivefile, [&](const std::string& target) { return rename_noreplace(archivefile, target); });
}

std::optional<std::string> setaside_name(const std::string& archivefile) {
    return setaside_names(archivefile, [](const std::string& target) {
        struct stat st {};
        return ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
    });
}

}  // namespace vt
