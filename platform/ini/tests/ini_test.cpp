/*
 * Tests parse_ini for sections, key case, separators, comments, insertion order and continuation
 * lines. It also checks that errors name the problem without showing values, and that
 * read_ini_file refuses directories, FIFOs, devices and missing files with exact messages while an
 * empty file gives empty data.
 */
#include "platform/ini/ini.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

TEST(Ini, SectionsKeysOrderAndComments) {
    auto data = vt::parse_ini(
        "# comment\n"
        "[Common]\n"
        "TradeMode = paper\n"
        "strategy: quadreg\n"
        "  ; indented comment\n"
        "empty =\n"
        "url = http://x?a=b:c\n"
        "\n"
        "[ma3]\n"
        "zeta = 1\n"
        "alpha = 2\n"
        "multi = one\n"
        "   two\n");
    ASSERT_EQ(data.size(), 2u);
    // Sections come back in file order.
    EXPECT_EQ(data.begin()->first, "Common");
    const auto& common = data.at("Common");
    EXPECT_EQ(common.at("trademode"), "paper");
    EXPECT_EQ(common.at("strategy"), "quadreg");
    EXPECT_EQ(common.at("empty"), "");
    // Only the first separator splits the line; the later '=' and ':' stay in the value.
    EXPECT_EQ(common.at("url"), "http://x?a=b:c");
    const auto& ma3 = data.at("ma3");
    std::vector<std::string> keys;
    for (const auto& [k, v] : ma3) keys.push_back(k);
    // Keys keep their insertion order, not alphabetical order.
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "multi"}));
    // Continuation lines are joined with '\n', and each is stripped of its indent.
    EXPECT_EQ(ma3.at("multi"), "one\ntwo");
}

TEST(Ini, ErrorsNeverShowValues) {
    struct Case { const char* text; const char* expect; };
    // Each text contains "secretvalue" where an error might echo it. The error must contain
    // `expect` and must never contain the value.
    for (auto c : {Case{"key = secretvalue\n", "no section header"},
                   Case{"[s]\nsecretvalue\n", "line 2"},
                   Case{"[s]\na = 1\nA = secretvalue\n", "key 'a' already exists"},
                   Case{"[s]\n[s]\n", "section 's' already exists"},
                   Case{"[s\n", "malformed section"}}) {
        try {
            vt::parse_ini(c.text, "secrets.ini");
            ADD_FAILURE() << c.text;
        } catch (const vt::IniError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(c.expect), std::string::npos) << what;
            EXPECT_EQ(what.find("secretvalue"), std::string::npos) << what;
        }
    }
    EXPECT_THROW(vt::read_ini_file("/nonexistent/file.ini"), vt::IniError);
}

TEST(Ini, FilesThatCannotBeReadAreErrorsNotEmpty) {
    // The process id in the names keeps concurrent runs from using the same paths.
    const std::string base = ::testing::TempDir() + "vtini_" + std::to_string(::getpid());
    const std::string dir = base + "_dir.ini";
    const std::string fifo = base + "_fifo.ini";
    std::filesystem::create_directories(dir);
    // mkfifo returns 0 on success. Without the FIFO, the FIFO case below would test nothing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case { std::string path; std::string expect; };
    // The messages come unchanged from the file reading. Each kind of non-regular file is named,
    // and a missing file gets the system's error text.
    for (const Case& c : {Case{dir, "cannot read '" + dir + "': it is a directory, not a file"},
                          Case{fifo, "cannot read '" + fifo + "': it is a FIFO (named pipe), not a file"},
                          Case{"/dev/zero", "cannot read '/dev/zero': it is a character device, not a file"},
                          Case{"/nonexistent/file.ini", "cannot read '/nonexistent/file.ini': No such file or directory"}}) {
        try {
            vt::read_ini_file(c.path);
            ADD_FAILURE() << c.path;
        } catch (const vt::IniError& e) {
            EXPECT_EQ(std::string(e.what()), c.expect);
        }
    }
    std::filesystem::remove(dir);
    std::filesystem::remove(fifo);
    const std::string empty = base + "_empty.ini";
    { std::ofstream touch(empty); }
    // An empty regular file is read as no sections, not as an error.
    EXPECT_TRUE(vt::read_ini_file(empty).empty());
    std::filesystem::remove(empty);
}
