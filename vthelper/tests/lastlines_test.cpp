/*
 * Tests hlpr_loadlastlines, which reads a stretch of up to 400 bytes per wanted line from the end
 * of a file, splits it into lines and keeps the last ones, printing a size banner on standard
 * output. The fixture captures that output around each call so that tests can compare it with
 * banner().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "vthelper/lastlines.hpp"
#include "test_util.hpp"

namespace vt {
namespace {

// Builds count lines of exactly width bytes each: the line number, padded with dots, plus a
// newline. Line i therefore starts at byte i * width, which makes offsets easy to compute.
std::string numbered_lines(int count, int width) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string line = std::to_string(i);
        line.resize(static_cast<std::size_t>(width - 1), '.');
        out += line + "\n";
    }
    return out;
}

std::string banner(const std::string& path, std::size_t size, std::size_t lines) {
    return "hlpr_loadlastlines: file '" + path + "' hast size of " + std::to_string(size) +
           " bytes\nhlpr_loadlastlines: having now " + std::to_string(lines) + " lines\n";
}

class LoadLastLines : public ::testing::Test {
protected:
    // Ends the stdout capture on both paths. On a throw, the captured text is still stored in out
    // before rethrowing, so no capture is left running.
    std::vector<std::string> load(const std::string& path, std::int64_t count) {
        ::testing::internal::CaptureStdout();
        try {
            auto result = hlpr_loadlastlines(path, count);
            out = ::testing::internal::GetCapturedStdout();
            return result;
        } catch (...) {
            out = ::testing::internal::GetCapturedStdout();
            throw;
        }
    }
    test::TempDir dir;
    std::string out;
};

TEST_F(LoadLastLines, SmallFileWhole) {
    std::string path = dir.file("small.log", numbered_lines(10, 20));
    // 200 bytes is below 400 * 32, so the whole file is read and all ten lines come back.
    auto lines = load(path, 32);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "0..................\n");
    EXPECT_EQ(out, banner(path, 200, 10));
}

TEST_F(LoadLastLines, LargeFileReadsOnlyTheTail) {
    std::string content = numbered_lines(200, 100);  // 20000 bytes > 12800
    std::string path = dir.file("big.log", content);
    // Only the last 12800 bytes (128 lines) are read, and the last 32 of those are kept. So 200 -
    // 32 = 168 is the first number.
    auto lines = load(path, 32);
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines.front().substr(0, 4), "168.");
    EXPECT_EQ(lines.back().substr(0, 4), "199.");
    EXPECT_EQ(out, banner(path, 20000, 32));
}

TEST_F(LoadLastLines, LongLinesGiveAPartialFirstLine) {
    std::string content = numbered_lines(5, 1000);
    std::string path = dir.file("long.log", content);
    auto lines = load(path, 3);  // the last 1200 bytes
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], content.substr(3800, 200));
    EXPECT_EQ(lines[1], content.substr(4000));
    // A file of exactly 400 * linecount bytes is read whole.
    std::string exact = dir.file("exact.log", numbered_lines(4, 300));
    EXPECT_EQ(load(exact, 3).size(), 3u);
    EXPECT_EQ(load(exact, 3).front().substr(0, 2), "1.");
}

TEST_F(LoadLastLines, LineEnds) {
    // CRLF and a lone CR both end a line and come back as a plain newline. A last line without a
    // line end is kept without one.
    EXPECT_EQ(load(dir.file("crlf.csv", "a\r\nb\r\nc\rd"), 10), (std::vector<std::string>{"a\n", "b\n", "c\n", "d"}));
    EXPECT_EQ(load(dir.file("empty.log", ""), 5), std::vector<std::string>{});
    EXPECT_EQ(out, banner(dir.path("empty.log"), 0, 0));
}

TEST_F(LoadLastLines, ZeroCountTouchesNothing) {
    // A count of zero or below returns before the file is touched, so there is neither an error
    // for the missing file nor a banner.
    EXPECT_TRUE(load(dir.path("does-not-exist.log"), 0).empty());
    EXPECT_TRUE(load(dir.path("does-not-exist.log"), -3).empty());
    EXPECT_EQ(out, "");
}

TEST_F(LoadLastLines, Errors) {
    EXPECT_THROW(load(dir.path("does-not-exist.log"), 5), std::filesystem::filesystem_error);
    EXPECT_EQ(out, "");
    // A byte that is not valid UTF-8 inside the read stretch raises std::runtime_error.
    EXPECT_THROW(load(dir.file("bad.log", "ok\nbad \xff byte\n"), 5), std::runtime_error);
}

TEST_F(LoadLastLines, CutInsideACharacterIsSkipped) {
    // 401 bytes: the stretch of 400 bytes begins with the second byte of "é".
    std::string content = "\xc3\xa9" + std::string(398, 'x') + "\n";
    ASSERT_EQ(content.size(), 401u);
    // The stray continuation byte at the start of the stretch is dropped rather than raising the
    // UTF-8 error, leaving only the line of x characters.
    auto lines = load(dir.file("utf8.log", content), 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(398, 'x') + "\n");
}

}  // namespace
}  // namespace vt
