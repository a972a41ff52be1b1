// Named files read whole: regular files only; a FIFO, a device or a folder is refused with its
// name at once, never waited for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text/files.hpp"

namespace vt {
namespace {

class NamedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vt_files_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

// What read_regular_file throws for `path`, or "read: <text>" when it reads it.
std::string outcome(const std::string& path) {
    try {
        return "read: " + read_regular_file(path);
    } catch (const FileReadError& e) {
        return e.what();
    }
}

TEST_F(NamedFiles, OnlyRegularFilesAreReadAndEveryOtherKindIsNamed) {
    std::ofstream(path("a.ini")) << "[common]\nx = 1\n";
    std::ofstream(path("empty.ini"));
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(path("folder"));
    std::filesystem::create_symlink(path("fifo"), path("link-to-fifo"));
    struct Case {
        std::string path;
        std::string outcome;
        const char* kind;  // not_a_regular_file; nullptr: none
    };
    const Case cases[] = {
        {path("a.ini"), "read: [common]\nx = 1\n", nullptr},
        {path("empty.ini"), "read: ", nullptr},
        {path("fifo"), "cannot read '" + path("fifo") + "': it is a FIFO (named pipe), not a file", "a FIFO (named pipe)"},
        {path("link-to-fifo"), "cannot read '" + path("link-to-fifo") + "': it is a FIFO (named pipe), not a file",
         "a FIFO (named pipe)"},
        {path("folder"), "cannot read '" + path("folder") + "': it is a directory, not a file", "a directory"},
        {"/dev/zero", "cannot read '/dev/zero': it is a character device, not a file", "a character device"},
        {path("missing"), "cannot read '" + path("missing") + "': No such file or directory", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.path), c.outcome) << c.path;
        const std::optional<std::string> kind = not_a_regular_file(c.path);
        EXPECT_EQ(kind.has_value(), c.kind != nullptr) << c.path;
        if (kind && c.kind) {
            EXPECT_EQ(*kind, c.kind) << c.path;
        }
    }
}

// Only regular files are opened for reading (also through a link); anything else is refused at
// once with what it is, without a wait for a FIFO's writer or an endless read of a device, and a
// file opened reads as usual (its descriptor no longer non-blocking).
TEST_F(NamedFiles, OpenedForReadingOnlyWhenRegular) {
    std::ofstream(path("candles.csv"), std::ios::binary) << "timestamp\r\n1\r\n";
    std::filesystem::create_symlink(path("candles.csv"), path("link.csv"));
    std::filesystem::create_directory(path("folder"));
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", path("zero"));
    std::filesystem::create_symlink(path("gone"), path("dangling"));
    struct Case {
        const char* name;
        int error;        // 0: opened
        const char* why;  // what follows "cannot read '<path>': "
    };
    const Case cases[] = {
        {"candles.csv", 0, ""},
        {"link.csv", 0, ""},
        {"missing.csv", ENOENT, "No such file or directory"},
        {"dangling", ENOENT, "No such file or directory"},
        {"folder", EINVAL, "it is a directory, not a file"},
        {"fifo", EINVAL, "it is a FIFO (named pipe), not a file"},
        {"zero", EINVAL, "it is a character device, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        errno = 0;
        const int fd = open_regular_file(path(c.name), &why);
        if (c.error == 0) {
            ASSERT_GE(fd, 0) << why;
            char text[32] = {};
            EXPECT_EQ(::read(fd, text, sizeof text), 14);
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            ::close(fd);
            continue;
        }
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(why, c.why);
    }
    EXPECT_EQ(file_kind(S_IFSOCK), "a socket");
    EXPECT_EQ(file_kind(S_IFBLK), "a block device");
}

// A name is judged for its use before a program uses it: read needs a regular file it may read;
// keep (read and written, made where missing) a regular file it may read and write, or nothing
// yet in a folder where it may be made. Nothing is made, and nothing but a regular file opened.
TEST_F(NamedFiles, ANameIsJudgedForItsUseWithoutMakingAnything) {
    std::ofstream(path("equity.csv")) << "time\r\n";
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(path("folder"));
    std::filesystem::create_symlink("/dev/null", path("null"));
    std::filesystem::create_symlink(path("loop"), path("loop"));
    // Links that lead nowhere yet: the file is made where they lead (through a second link too).
    std::filesystem::create_symlink("made.log", path("to-made"));
    std::filesystem::create_symlink(path("to-made"), path("to-to-made"));
    std::filesystem::create_symlink(path("lost/made.log"), path("to-lost"));
    std::filesystem::create_symlink("equity.csv/made.log", path("to-file"));
    std::filesystem::create_symlink(path("zero"), path("to-zero"));
    std::filesystem::create_symlink("/dev/zero", path("zero"));
    struct Case {
        std::string name;
        FileUse use;
        std::string why;  // empty: it serves
    };
    const Case cases[] = {
        {"equity.csv", FileUse::read, ""},
        {"equity.csv", FileUse::keep, ""},
        {"new.db", FileUse::keep, ""},
        {"new.db", FileUse::read, "No such file or directory"},
        {"fifo", FileUse::read, "it is a FIFO (named pipe), not a file"},
        {"fifo", FileUse::keep, "it is a FIFO (named pipe), not a file"},
        {"folder", FileUse::keep, "it is a directory, not a file"},
        {"null", FileUse::keep, "it is a character device, not a file"},
        // The null device discards what is written, where the use takes that.
        {"null", FileUse::keep_or_discard, ""},
        {"/dev/null", FileUse::keep_or_discard, ""},
        {"to-zero", FileUse::keep_or_discard, "it is a character device, not a file"},
        {"fifo", FileUse::keep_or_discard, "it is a FIFO (named pipe), not a file"},
        {"null", FileUse::read, "it is a character device, not a file"},
        {"to-made", FileUse::keep, ""},
        {"to-to-made", FileUse::keep_or_discard, ""},
        {"to-made", FileUse::read, "No such file or directory"},
        {"to-lost", FileUse::keep,
         "it is a link to '" + path("lost/made.log") + "', and its folder '" + path("lost") + "' does not exist"},
        {"to-file", FileUse::keep_or_discard,
         "it is a link to '" + path("equity.csv/made.log") + "', and its folder '" + path("equity.csv") +
             "' is a file, not a folder"},
        {"loop", FileUse::keep, "Too many levels of symbolic links"},
        {"loop", FileUse::read, "Too many levels of symbolic links"},
        {"lost/new.db", FileUse::keep, "its folder '" + path("lost") + "' does not exist"},
        {"equity.csv/new.db", FileUse::keep, "its folder '" + path("equity.csv") + "' is a file, not a folder"},
        {"folder/new.db", FileUse::keep, ""},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> why = file_unusable(path(c.name), c.use);
        EXPECT_EQ(why.value_or(""), c.why) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(path("new.db")));
    EXPECT_FALSE(std::filesystem::exists(path("made.log")));
    EXPECT_FALSE(std::filesystem::exists(path("folder/new.db")));
    // A name without a folder is made in the working folder.
    EXPECT_EQ(file_unusable("no-such-file-here.db", FileUse::keep), std::nullopt);
    // Where permission bits hold (not for the superuser), a file this user may not write serves
    // reading only, and a folder it may not write takes no new file.
    if (::geteuid() != 0) {
        std::filesystem::permissions(path("equity.csv"), std::filesystem::perms::owner_read);
        EXPECT_EQ(file_unusable(path("equity.csv"), FileUse::read), std::nullopt);
        EXPECT_EQ(file_unusable(path("equity.csv"), FileUse::keep), std::optional<std::string>("Permission denied"));
        std::filesystem::permissions(path("folder"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(file_unusable(path("folder/new.db"), FileUse::keep),
                  std::optional<std::string>("its folder '" + path("folder") + "' does not let it be made: Permission denied"));
        std::filesystem::permissions(path("folder"), std::filesystem::perms::owner_all);
    }
}

// A file appended to waits in its opening where it is a FIFO that no process reads: only that is
// told, and telling it opens nothing else.
TEST_F(NamedFiles, AFifoWithoutReaderIsTold) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(path("fifo"), path("link-to-fifo"));
    std::ofstream(path("vtbacktest.log")) << "x\n";
    std::filesystem::create_directory(path("folder"));
    for (const char* name : {"fifo", "link-to-fifo"}) EXPECT_TRUE(fifo_without_reader(path(name))) << name;
    for (const char* name : {"vtbacktest.log", "folder", "missing"}) EXPECT_FALSE(fifo_without_reader(path(name))) << name;
    EXPECT_FALSE(fifo_without_reader("/dev/null"));
    const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(fifo_without_reader(path("fifo")));
    ::close(reader);
}

}  // namespace
}  // namespace vt
