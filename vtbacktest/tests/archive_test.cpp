// The result archive: entry names, moving and copying files into it, failures that delete
// nothing, and setting an older archive aside.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>
#include <utime.h>
#include <zip.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/thread/signalhold.hpp"
#include "vtbacktest/archive.hpp"
#include "vtbacktest/tests/helpers.hpp"
#include "vtbacktest/tests/zip_reader.hpp"

namespace vt {
namespace {

using namespace bttest;
using Strings = std::vector<std::string>;

TEST(BtArchive, EntryNamesAreNormalRelativePaths) {
    TempWorkDir dir;
    const std::string cwd = dir.path().generic_string().substr(1);  // without the leading "/"
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"vtbacktest__a_0007.csv", "vtbacktest__a_0007.csv"},
        {"runs/./x/../t_a_in.csv", "runs/t_a_in.csv"},
        {"/tmp/abs/file.log", "tmp/abs/file.log"},
        {"//tmp//abs/file.log", "tmp/abs/file.log"},
        {"../up.csv", fs::path(cwd).parent_path().generic_string() + "/up.csv"},
        {"a/../../up.csv", fs::path(cwd).parent_path().generic_string() + "/up.csv"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(zip_entry_name(path), name) << path;
    for (const char* bad : {"", ".", "dir/", "/"}) EXPECT_THROW(zip_entry_name(bad), std::invalid_argument) << bad;
}

TEST(BtArchive, MovingAndCopyingAppendEntriesInOrder) {
    TempWorkDir dir;
    write_file("vtbacktest__a_0000.csv", "time,date\r\n");
    write_file("vtbacktest__a_0000.log", "log of run 0\n");
    write_file("runs/vtbacktest_a_out.csv", std::string(5000, 'x'));
    write_file("vtbacktest.ini", "[test]\n");

    std::string out = console_of([] {
        move_files_to_zip("vtbacktest.zip", {"vtbacktest__a_0000.csv", "vtbacktest__a_0000.log"}, 1);
    });
    EXPECT_EQ(out,
              "\nMoving 2 files to zip archive 'vtbacktest.zip' ...\n"
              "Deleted 2 archived files from harddisk.\n\n");
    EXPECT_FALSE(fs::exists("vtbacktest__a_0000.csv"));
    EXPECT_FALSE(fs::exists("vtbacktest__a_0000.log"));

    out = console_of([] { move_files_to_zip("vtbacktest.zip", {"vtbacktest.ini"}, 0); });
    EXPECT_EQ(out, "\nCopying 1 files to zip archive 'vtbacktest.zip' ...\n");
    EXPECT_TRUE(fs::exists("vtbacktest.ini"));

    // A later moving call deletes only what it added: the copied configuration stays.
    out = console_of([] { move_files_to_zip("vtbacktest.zip", {"runs/vtbacktest_a_out.csv"}, 1); });
    EXPECT_EQ(out,
              "\nMoving 1 files to zip archive 'vtbacktest.zip' ...\n"
              "Deleted 1 archived files from harddisk.\n\n");
    EXPECT_TRUE(fs::exists("vtbacktest.ini"));
    EXPECT_FALSE(fs::exists("runs/vtbacktest_a_out.csv"));

    const auto entries = zip_entries("vtbacktest.zip");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(zip_names("vtbacktest.zip"), (Strings{"vtbacktest__a_0000.csv", "vtbacktest__a_0000.log",
                                                   "vtbacktest.ini", "runs/vtbacktest_a_out.csv"}));
    EXPECT_EQ(entries[0].content, "time,date\r\n");
    EXPECT_EQ(entries[2].content, "[test]\n");
    EXPECT_EQ(entries[3].content, std::string(5000, 'x'));
    for (const auto& e : entries) EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
}

TEST(BtArchive, AbsolutePathsAreMovedExactly) {
    TempWorkDir dir;
    const std::string file = (dir.path() / "out" / "abs__a_0001.csv").string();
    write_file(file, "x");
    // A file of the entry's name relative to the working directory must not be touched.
    const std::string entry = zip_entry_name(file);
    write_file(entry, "decoy");
    console_of([&] { move_files_to_zip("abs.zip", {file}, 1); });
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_file(entry), "decoy");
    EXPECT_EQ(zip_names("abs.zip"), Strings{entry});
}

TEST(BtArchive, EmptyListCreatesTheArchiveAndDeletesNothing) {
    TempWorkDir dir;
    write_file("keep.csv", "k");
    console_of([] { move_files_to_zip("t.zip", {"keep.csv"}, 0); });
    const std::string out = console_of([] { move_files_to_zip("t.zip", {}, 1); });
    EXPECT_EQ(out, "\nMoving 0 files to zip archive 't.zip' ...\nDeleted 0 archived files from harddisk.\n\n");
    EXPECT_TRUE(fs::exists("keep.csv"));

    console_of([] { move_files_to_zip("new.zip", {}, 1); });
    EXPECT_TRUE(fs::exists("new.zip"));
    EXPECT_TRUE(zip_names("new.zip").empty());
    // It takes entries afterwards like any other.
    console_of([] { move_files_to_zip("new.zip", {"keep.csv"}, 0); });
    EXPECT_EQ(zip_names("new.zip"), Strings{"keep.csv"});
}

TEST(BtArchive, FailuresDeleteNothingAndKeepTheArchive) {
    TempWorkDir dir;
    write_file("one.csv", "1");
    write_file("two.csv", "2");
    console_of([] { move_files_to_zip("r.zip", {"one.csv"}, 0); });
    const std::string before = read_file("r.zip");

    // A missing file.
    EXPECT_THROW(console_of([] { move_files_to_zip("r.zip", {"two.csv", "gone.csv"}, 1); }), std::runtime_error);
    // A name the archive already holds.
    EXPECT_THROW(console_of([] { move_files_to_zip("r.zip", {"two.csv", "one.csv"}, 1); }), std::runtime_error);
    // The same name twice in one list.
    EXPECT_THROW(console_of([] { move_files_to_zip("r.zip", {"two.csv", "./two.csv"}, 1); }), std::runtime_error);
    EXPECT_TRUE(fs::exists("one.csv"));
    EXPECT_TRUE(fs::exists("two.csv"));
    EXPECT_EQ(read_file("r.zip"), before);

    // Not an archive at all.
    write_file("bad.zip", "this is no zip file");
    EXPECT_THROW(console_of([] { move_files_to_zip("bad.zip", {"two.csv"}, 1); }), std::runtime_error);
    EXPECT_TRUE(fs::exists("two.csv"));
    EXPECT_EQ(read_file("bad.zip"), "this is no zip file");
}

// Files packed ahead (on a worker thread) give the archive the program makes of the files
// themselves, byte for byte; a file that changed since its packing goes in as it is now.
TEST(BtArchive, PackedFilesGiveTheSameArchive) {
    TempWorkDir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "1767225600,20260101_00:00," + std::to_string(i * 37 % 1001) + ",coins\r\n";
    write_file("vtbacktest__a_0000.csv", text);
    write_file("vtbacktest__a_0000.log", "log of run 0\n");
    write_file("empty.log", "");
    const Strings files = {"vtbacktest__a_0000.csv", "vtbacktest__a_0000.log", "empty.log"};
    // A thread keeps its compressor and buffers from one file to the next: the packs below follow
    // other files of other sizes.
    (void)pack_file(files[1]);
    (void)pack_file(files[0]);
    // The log goes in from the disk.
    const std::vector<std::optional<PackedFile>> packed = {pack_file(files[0]), std::nullopt, pack_file(files[2])};

    console_of([&] { move_files_to_zip("plain.zip", files, 0); });
    console_of([&] { move_files_to_zip("packed.zip", files, 0, packed); });
    EXPECT_TRUE(read_file("plain.zip") == read_file("packed.zip"));
    EXPECT_EQ(zip_entries("packed.zip")[0].content, text);

    // Moved: the files leave the disk once the archive lists them.
    const std::string moved = console_of([&] { move_files_to_zip("moved.zip", files, 1, packed); });
    EXPECT_EQ(moved, "\nMoving 3 files to zip archive 'moved.zip' ...\nDeleted 3 archived files from harddisk.\n\n");
    for (const std::string& f : files) EXPECT_FALSE(fs::exists(f)) << f;

    // Changed after its packing: another size.
    write_file("late.csv", "first text");
    std::vector<std::optional<PackedFile>> late = {pack_file("late.csv")};
    write_file("late.csv", "the text of the run that came later");
    console_of([&] { move_files_to_zip("late.zip", {"late.csv"}, 0, late); });
    EXPECT_EQ(zip_entries("late.zip")[0].content, "the text of the run that came later");

    // A name the archive holds: nothing is deleted, the archive stays as it was.
    const std::string before = read_file("late.zip");
    EXPECT_THROW(console_of([&] { move_files_to_zip("late.zip", {"late.csv"}, 1, {pack_file("late.csv")}); }),
                 std::runtime_error);
    EXPECT_TRUE(fs::exists("late.csv"));
    EXPECT_EQ(read_file("late.zip"), before);
    EXPECT_THROW(pack_file("gone.csv"), std::runtime_error);
}

// The names in the working directory and below.
std::set<std::string> files_here() {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(".")) out.insert(entry.path().generic_string());
    return out;
}

// Text that compresses badly, so that its entry takes about its size in the archive.
std::string noise(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : out) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    return out;
}

// The archive is rewritten in memory up to a size limit and on disk beyond it: both give the
// same bytes, whether the archive is new or holds entries already, with the permission bits that
// a new archive gets from the umask and a rewritten one keeps.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(BtArchive, InMemoryAndOnDiskRewritesGiveTheSameArchive) {
    TempWorkDir dir;
    const mode_t umask_before = ::umask(022);
    write_file("runs/a_0000.csv", "time,date\r\n1767225600,20260101_00:00\r\n");
    write_file("runs/a_0000.log", "log of run 0\n");
    write_file("runs/a_out.csv", noise(3000));
    write_file("vtbacktest.ini", "[test]\n");
    const Strings first = {"runs/a_0000.csv", "runs/a_0000.log"};
    const Strings second = {"runs/a_out.csv", "vtbacktest.ini"};
    const std::vector<std::optional<PackedFile>> packed = {std::nullopt, pack_file("vtbacktest.ini")};

    console_of([&] { move_files_to_zip("memory.zip", first, 0, {}); });
    console_of([&] { move_files_to_zip("disk.zip", first, 0, {}, 0); });
    EXPECT_EQ(read_file("memory.zip"), read_file("disk.zip"));
    ::umask(077);
    console_of([&] { move_files_to_zip("memory077.zip", first, 0, {}); });
    console_of([&] { move_files_to_zip("disk077.zip", first, 0, {}, 0); });
    for (const std::string prefix : {"memory", "disk"}) {
        EXPECT_EQ(mode_of(prefix + ".zip"), 0644u) << prefix;
        EXPECT_EQ(mode_of(prefix + "077.zip"), 0600u) << prefix;
        ASSERT_EQ(::chmod((prefix + ".zip").c_str(), 0640), 0);
    }

    // Appended to: the old entries stay as they were and the new ones follow, in list order.
    console_of([&] { move_files_to_zip("memory.zip", second, 0, packed); });
    console_of([&] { move_files_to_zip("disk.zip", second, 0, packed, 0); });
    EXPECT_TRUE(read_file("memory.zip") == read_file("disk.zip"));
    EXPECT_EQ(zip_names("memory.zip"),
              (Strings{"runs/a_0000.csv", "runs/a_0000.log", "runs/a_out.csv", "vtbacktest.ini"}));
    EXPECT_EQ(zip_entries("memory.zip")[2].content, noise(3000));
    // Under the umask of 077 too.
    EXPECT_EQ(mode_of("memory.zip"), 0640u);
    EXPECT_EQ(mode_of("disk.zip"), 0640u);
    ::umask(umask_before);
    // No temporary file left beside them.
    EXPECT_EQ(files_here(),
              (std::set<std::string>{"./disk.zip", "./disk077.zip", "./memory.zip", "./memory077.zip", "./runs",
                                     "./runs/a_0000.csv", "./runs/a_0000.log", "./runs/a_out.csv",
                                     "./vtbacktest.ini"}));
}

// Files larger than a process may write: a write fails as it would on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

// An archive that cannot be rewritten stays on disk byte for byte as it was, with no temporary
// file beside it and no moved file deleted, in memory and on disk alike (the same error texts);
// what stands at its name and is no file stays too.
TEST(BtArchive, FailedRewriteLeavesTheArchiveAsItWas) {
    struct Case {
        std::string what;
        std::string archive;
        Strings files;
        bool disk_full;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"the disk takes no more", "r.zip", {"big.csv", "small.csv"}, true,
         "cannot write the zip archive 'r.zip': Write error: File too large"},
        // Reading it fails as reading a file that vanished or a failing disk does.
        {"a file cannot be read", "r.zip", {"small.csv", "/proc/self/mem"}, false,
         "cannot write the zip archive 'r.zip': Read error: Input/output error"},
        {"no folder for the archive", "gone/r.zip", {"small.csv"}, false,
         "cannot write the zip archive 'gone/r.zip': Failure to create temporary file: No such file or directory"},
        {"an empty archive file", "empty.zip", {"small.csv"}, false,
         "cannot open the zip archive 'empty.zip': Not a zip archive"},
        // Refused at once: a FIFO would block the reading, a device never end.
        {"a FIFO at the archive's name", "fifo.zip", {"small.csv"}, false,
         "cannot write the zip archive 'fifo.zip': it is a FIFO (named pipe), not a file"},
        {"a link to a device at the archive's name", "zero.zip", {"small.csv"}, false,
         "cannot write the zip archive 'zero.zip': it is a character device, not a file"},
    };
    for (const std::uint64_t limit : {kZipInMemoryLimit, std::uint64_t{0}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what + (limit == 0 ? " (on disk)" : " (in memory)"));
            TempWorkDir dir;
            write_file("old.csv", "an entry of the archive\n");
            console_of([] { move_files_to_zip("r.zip", {"old.csv"}, 1); });
            write_file("big.csv", noise(20000));
            write_file("small.csv", "1767225600,20260101_00:00\r\n");
            write_file("empty.zip", "");
            ASSERT_EQ(::mkfifo("fifo.zip", 0600), 0);
            fs::create_symlink("/dev/zero", "zero.zip");
            const std::string before = read_file("r.zip");
            const std::set<std::string> files_before = files_here();

            std::string error;
            try {
                // Room for the old archive, none for the new.
                std::optional<FileSizeLimit> full;
                if (c.disk_full) full.emplace(before.size() + 1000);
                console_of([&] { move_files_to_zip(c.archive, c.files, 1, {}, limit); });
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(read_file("r.zip"), before);
            EXPECT_EQ(files_here(), files_before);
        }
    }
}

// A signal while the archive is rewritten: one rewritten in memory is completed first (it takes a
// moment); one so large that it is rewritten on disk is given up at once, the archive as it was
// and no temporary file left, and the files stay on disk. The signal acts once the hold of the
// caller (the program's runs) ends.
TEST(BtArchive, ASignalWaitsForAnArchiveInMemoryButNotForOneOnDisk) {
    for (const std::uint64_t limit : {kZipInMemoryLimit, std::uint64_t{0}}) {
        SCOPED_TRACE(limit == 0 ? "on disk" : "in memory");
        TempWorkDir dir;
        write_file("old.csv", "an entry of the archive\n");
        console_of([] { move_files_to_zip("r.zip", {"old.csv"}, 1); });
        write_file("new.csv", noise(5000));
        const std::string before = read_file("r.zip");
        const CountedSignals counted;
        std::string error;
        {
            const SignalHold runs;
            ::kill(::getpid(), SIGTERM);
            try {
                console_of([&] { move_files_to_zip("r.zip", {"new.csv"}, 1, {}, limit); });
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
            EXPECT_EQ(g_signals_raised.load(), 0);
        }
        EXPECT_EQ(g_signals_raised.load(), 1);
        if (limit == 0) {
            EXPECT_EQ(error, "cannot write the zip archive 'r.zip': Write error: Interrupted system call");
            EXPECT_EQ(read_file("r.zip"), before);
            EXPECT_EQ(files_here(), (std::set<std::string>{"./new.csv", "./r.zip"}));
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(zip_names("r.zip"), (Strings{"old.csv", "new.csv"}));
            EXPECT_EQ(files_here(), (std::set<std::string>{"./r.zip"}));
        }
    }
}

void set_mtime(const std::string& path, std::time_t t) {
    struct utimbuf times {
        t, t
    };
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(BtArchive, OlderArchiveIsSetAsideUnderItsDateNeverOverwriting) {
    TempWorkDir dir;
    ScopedTimeZone tz("UTC");
    EXPECT_EQ(setaside_archive("vtbacktest.zip"), std::nullopt);

    const std::time_t jan31 = 1706745599;  // 31-01-2024 23:59:59 UTC
    write_file("vtbacktest.zip", "first");
    set_mtime("vtbacktest.zip", jan31);
    EXPECT_EQ(setaside_archive("vtbacktest.zip"), "vtbacktest__20240131_235959.zip");
    EXPECT_FALSE(fs::exists("vtbacktest.zip"));

    // The same time again: the dated name is taken, a counter follows.
    write_file("vtbacktest.zip", "second");
    set_mtime("vtbacktest.zip", jan31);
    EXPECT_EQ(setaside_archive("vtbacktest.zip"), "vtbacktest__20240131_235959_1.zip");
    write_file("vtbacktest.zip", "third");
    set_mtime("vtbacktest.zip", jan31);
    EXPECT_EQ(setaside_archive("vtbacktest.zip"), "vtbacktest__20240131_235959_2.zip");
    EXPECT_EQ(read_file("vtbacktest__20240131_235959.zip"), "first");
    EXPECT_EQ(read_file("vtbacktest__20240131_235959_1.zip"), "second");
    EXPECT_EQ(read_file("vtbacktest__20240131_235959_2.zip"), "third");

    // In a directory, local time of the time zone in force.
    ScopedTimeZone berlin("Europe/Berlin");
    write_file("runs/test7.zip", "x");
    set_mtime("runs/test7.zip", jan31);
    EXPECT_EQ(setaside_archive("runs/test7.zip"), "runs/test7__20240201_005959.zip");
    // Only the ".zip" at the end of the name.
    write_file("res.zip.d/my.zipper.zip", "x");
    set_mtime("res.zip.d/my.zipper.zip", jan31);
    EXPECT_EQ(setaside_archive("res.zip.d/my.zipper.zip"), "res.zip.d/my.zipper__20240201_005959.zip");
}

}  // namespace
}  // namespace vt
