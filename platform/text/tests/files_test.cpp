// Named files read whole: regular files only; a FIFO, a device or a folder is refused with its
// name at once, never waited for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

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

}  // namespace
}  // namespace vt
