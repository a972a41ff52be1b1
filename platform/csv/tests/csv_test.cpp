#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/csv/csv.hpp"
#include "platform/text/files.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = fs::temp_directory_path() / ("vtcsv_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename().string());
        return out;
    }

private:
    fs::path path_;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_raw(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

using Rows = std::vector<CsvRow>;

TEST(Csv, LinesQuoteOnlyFieldsThatNeedItAndEndWithCrLf) {
    EXPECT_EQ(csv_line({"timestamp", "open", "1.0", "1e-05"}), "timestamp,open,1.0,1e-05\r\n");
    EXPECT_EQ(csv_line({"a,b", "say \"hi\"", "x\ny", "cr\r", "plain", ""}),
              "\"a,b\",\"say \"\"hi\"\"\",\"x\ny\",\"cr\r\",plain,\r\n");
    EXPECT_EQ(csv_line({}), "\r\n");
}

TEST(Csv, ParsingTakesEveryLineEndAndQuotedFields) {
    struct Case {
        const char* name;
        std::string text;
        Rows rows;
    };
    const std::vector<Case> cases = {
        {"empty text", "", {}},
        {"LF", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"CR LF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        {"CR", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
        {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"empty lines are rows without fields", "a\n\r\n\rb\n", {{"a"}, {}, {}, {"b"}}},
        {"empty fields", ",x,\n,", {{"", "x", ""}, {"", ""}}},
        {"quoted fields", "\"a,b\",\"say \"\"hi\"\"\",\"\"\n", {{"a,b", "say \"hi\"", ""}}},
        {"line ends inside quotes", "\"x\r\ny\",\"z\rw\"\r\nnext", {{"x\r\ny", "z\rw"}, {"next"}}},
        {"text after a closing quote", "\"ab\"c,d\"e\n", {{"abc", "d\"e"}}},
        {"blanks are kept", " a , b \n", {{" a ", " b "}}},
    };
    for (const Case& c : cases) EXPECT_EQ(csv_parse(c.text), c.rows) << c.name;
}

TEST(Csv, WrittenLinesReadBack) {
    const Rows rows = {{"timestamp", "date"}, {"a,b", "say \"hi\"", "x\ny", "cr\r\nlf", ""}, {"1700000000", "1e-05"}};
    std::string text;
    for (const auto& row : rows) text += csv_line(row);
    EXPECT_EQ(csv_parse(text), rows);
}

TEST(Csv, UnclosedQuoteIsAnError) {
    EXPECT_THROW(csv_parse("a,\"b\nc\n"), CsvError);
    TempDir dir;
    const std::string path = dir.file("bad.csv");
    write_raw(path, "x\n\"open");
    try {
        csv_read_file(path);
        FAIL() << "no error";
    } catch (const CsvError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_THROW(csv_read_file(dir.file("missing.csv")), std::runtime_error);
}

// What stands in the way of reading is told with the file's name and the reason.
TEST(Csv, UnreadableFilesAreNamed) {
    TempDir dir;
    const std::string folder = dir.file("data.csv");
    std::filesystem::create_directory(folder);
    const std::string missing = dir.file("missing.csv");
    for (const auto& [path, reason] : {std::pair{folder, std::string("': it is a directory, not a file")},
                                       std::pair{missing, std::string("': No such file or directory")}}) {
        try {
            csv_read_file(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(std::string(e.what()).ends_with("'" + path + reason)) << e.what();
        }
    }
}

// The reader of a file row by row gives the rows of the whole text, wherever its blocks end: in a
// quoted field, between the two characters of CR LF, right after a closing quote.
TEST(Csv, FileReadRowByRowGivesTheRowsOfTheWholeText) {
    TempDir dir;
    const std::string path = dir.file("sets.csv");
    const std::vector<std::string> texts = {
        "a,b\r\n1,2\r\n",          "a,b\n1,2",          "a,b\r1,2\r\r3,4\r",
        "x,\"q,\"\"u\r\nt\"\"\"\r\n\"\",\r\n",   "\r\n\n\r",           "\"a\"b,c\r\nlast",
        "",
    };
    for (const std::string& text : texts) {
        write_raw(path, text);
        for (std::size_t block : {1, 2, 3, 5, 64}) {
            CsvFileReader reader(path, block);
            Rows rows;
            for (CsvRow row; reader.next(row);) rows.push_back(row);
            EXPECT_EQ(rows, csv_parse(text)) << testing::PrintToString(text) << " in blocks of " << block;
            EXPECT_EQ(reader.bytes_read(), text.size());
        }
    }
    write_raw(path, "a,\"b\r\n1,2\r\n");
    CsvFileReader broken(path, 4);
    CsvRow row;
    try {
        while (broken.next(row)) {
        }
        ADD_FAILURE();
    } catch (const CsvError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(path + ": ")) << e.what();
    }
    // Only a regular file is read: a FIFO is refused at once, without waiting for a writer.
    const std::string fifo = dir.file("fifo.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [name, what] : {std::pair{fifo, std::string("a FIFO (named pipe)")},
                                     std::pair{std::string("/dev/zero"), std::string("a character device")},
                                     std::pair{dir.file("."), std::string("a directory")}}) {
        try {
            CsvFileReader reader(name);
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot read '" + name + "': it is " + what + ", not a file");
        }
    }
}

// A UTF-8 byte-order mark at the start of the file is skipped when the reader is asked to, in
// whatever blocks it comes: the rows are those of the text after it, on the same lines, and the
// bound on a row's length does not count it. A mark elsewhere, a part of one, or one not asked
// to be skipped is text of the first field.
TEST(Csv, FileReaderSkipsAByteOrderMarkWhenAsked) {
    TempDir dir;
    const std::string path = dir.file("sets.csv");
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        std::string text;
        bool skipped;
        Rows rows;
    };
    for (const Case& c : {Case{mark + "a,b\r\n1,2\r\n", true, {{"a", "b"}, {"1", "2"}}},
                          Case{mark + "\"a,\",b\n", true, {{"a,", "b"}}}, Case{mark, true, {}},
                          Case{mark + "\r\n", true, {{}}}, Case{"a,b\r\n", false, {{"a", "b"}}},
                          Case{"\xEF\xBB", false, {{"\xEF\xBB"}}}, Case{"", false, {}},
                          Case{"a" + mark + "\n" + mark + "b\n", false, {{"a" + mark}, {mark + "b"}}},
                          Case{mark + "12345678\n", true, {{"12345678"}}}}) {
        write_raw(path, c.text);
        for (std::size_t block : {1, 2, 3, 64}) {
            const std::string name = testing::PrintToString(c.text) + " in blocks of " + std::to_string(block);
            CsvFileReader reader(path, block, 9);
            EXPECT_EQ(reader.skip_byte_order_mark(), c.skipped) << name;
            EXPECT_FALSE(reader.skip_byte_order_mark()) << name;  // once, at the start
            Rows rows;
            std::vector<std::uint64_t> lines;
            for (CsvRow row; reader.next(row);) {
                rows.push_back(row);
                lines.push_back(reader.line());
            }
            EXPECT_EQ(rows, c.rows) << name;
            for (std::size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k], k + 1) << name;
            EXPECT_EQ(reader.bytes_read(), c.text.size()) << name;
        }
    }
    write_raw(path, mark + "a,b\n");
    CsvFileReader plain(path);
    CsvRow row;
    ASSERT_TRUE(plain.next(row));
    EXPECT_EQ(row, (CsvRow{mark + "a", "b"}));
    EXPECT_FALSE(plain.skip_byte_order_mark());
}

// The reader tells the line on which each row begins, also where a quoted field holds line ends
// (LF, CR LF and a lone CR count one each), wherever its blocks end.
TEST(Csv, FileReaderTellsTheLineOfEachRow) {
    TempDir dir;
    const std::string path = dir.file("sets.csv");
    struct Case {
        std::string text;
        std::vector<std::uint64_t> lines;
    };
    for (const Case& c : {Case{"a,b\r\n1,2\r\n3,4", {1, 2, 3}}, Case{"a\n\n\rb\r", {1, 2, 3, 4}},
                          Case{"a,\"x\r\ny\nz\"\r\nb\r\n\"\r\",c\rd", {1, 4, 5, 7}},
                          Case{"\"q\"\"\r\n\"\"\"\n2\n", {1, 3}}}) {
        write_raw(path, c.text);
        for (std::size_t block : {1, 2, 3, 64}) {
            CsvFileReader reader(path, block);
            std::vector<std::uint64_t> lines;
            for (CsvRow row; reader.next(row);) lines.push_back(reader.line());
            EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.text) << " in blocks of " << block;
        }
    }
}

// With a bound on a row's length (its line end included), a longer row is refused with the line
// it begins on, in whatever blocks it comes, as soon as the reader has passed the bound: a file
// without any line end is not read to its end. Rows up to the bound are read.
TEST(Csv, FileReaderRefusesARowBeyondItsBound) {
    TempDir dir;
    const std::string path = dir.file("sets.csv");
    struct Case {
        std::string text;
        std::uint64_t line;  // of the row refused; 0: none
    };
    const std::string eight = "abc,defg";  // 8 bytes
    for (const Case& c : {Case{eight + "\r\n" + eight + "\r\n", 1}, Case{"a,b\r\n" + eight + "\n", 0},
                          Case{"a,b\r\n12345678\n1234567\r\n", 0}, Case{"a,b\r\n1234567\r\n12345678\r\n", 3},
                          Case{"a\n\"1234\n567\"\nb\n", 2}, Case{"a\n\"\"\"\"\"\"\"\"\n", 0},
                          Case{"a\n\"unclosed\n,\n", 2}, Case{"a\nb\n" + std::string(1 << 20, 'x'), 3},
                          Case{"a\n123456789", 0}, Case{"a\n1234567890", 2}, Case{std::string(1 << 20, ','), 1}}) {
        write_raw(path, c.text);
        for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{1} << 20}) {
            const std::string name = testing::PrintToString(c.text.substr(0, 40)) + " in blocks of " + std::to_string(block);
            CsvFileReader reader(path, block, 9);
            std::size_t rows = 0;
            try {
                for (CsvRow row; reader.next(row);) ++rows;
                EXPECT_EQ(c.line, 0u) << name;
            } catch (const CsvRowTooLong& e) {
                EXPECT_EQ(e.line(), c.line) << name;
                EXPECT_EQ(rows, c.line - 1) << name;
                EXPECT_EQ(std::string(e.what()), "cannot read '" + path + "': the row that begins on line " +
                                                     std::to_string(c.line) + " is longer than 9 bytes")
                    << name;
            }
        }
    }
}

// The readers of whole files refuse what is no regular file with what it is, at once.
TEST(Csv, WholeFileReadersRefuseWhatIsNoFile) {
    TempDir dir;
    fs::create_directory(dir.file("folder"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.file("zero"));
    for (const char* name : {"fifo", "zero", "folder"}) {
        try {
            csv_file_text(dir.file(name));
            ADD_FAILURE() << "no error for " << name;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("cannot read '" + dir.file(name) + "': it is ")) << e.what();
        }
    }
}

TEST(Csv, FilesAreReadAndAppended) {
    TempDir dir;
    const std::string path = dir.file("equity.csv");
    csv_append(path, {{"time", "info"}});
    csv_append(path, {{"1", "a, b"}, {"2", ""}});
    EXPECT_EQ(read_file(path), "time,info\r\n1,\"a, b\"\r\n2,\r\n");
    EXPECT_EQ(csv_read_file(path), (Rows{{"time", "info"}, {"1", "a, b"}, {"2", ""}}));
    EXPECT_THROW(csv_append(dir.file("no/such/dir.csv"), {{"x"}}), std::runtime_error);
}

// The temporary files' names say which process made them, where it lives (host and PID namespace)
// and beside which file. Only the names of this place are read back: a process id of another host
// or namespace names no process here, and the older form named no place at all.
TEST(Csv, TemporaryFileNamesNameTheirProcessAndItsPlace) {
    const std::string& place = process_place();
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    struct stat ns {};
    ASSERT_EQ(::stat("/proc/self/ns/pid", &ns), 0);
    // "<host>-<pid namespace>", the host name as it is where it holds only what file names take freely.
    const std::string ns_text = std::to_string(ns.st_ino);
    ASSERT_TRUE(place.ends_with("-" + ns_text)) << place;
    const std::string shown_host = place.substr(0, place.size() - ns_text.size() - 1);
    bool plain_host = true;
    const auto file_name_byte = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; };
    for (const char* c = host; *c != '\0'; ++c) plain_host = plain_host && file_name_byte(*c);
    for (const char c : shown_host) EXPECT_TRUE(file_name_byte(c) || c == '%') << place;
    if (plain_host) {
        EXPECT_EQ(shown_host, host);
    }

    const std::string mine = temporary_file_name("cache/ma3_USDT_BTC_cache_1h.txt", 7);
    EXPECT_EQ(mine, "cache/ma3_USDT_BTC_cache_1h.txt.tmp-" + place + "-" + std::to_string(::getpid()) + "_7");
    const std::optional<TemporaryFileName> read = read_own_place_temporary_file_name(mine);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->file, "cache/ma3_USDT_BTC_cache_1h.txt");
    EXPECT_EQ(read->pid, ::getpid());
    const std::string run_file_name = temporary_file_name("vt__a_0001.csv.1", place, 42, 0);
    const std::optional<TemporaryFileName> run_file = read_own_place_temporary_file_name(run_file_name);
    ASSERT_TRUE(run_file);
    EXPECT_EQ(run_file->file, "vt__a_0001.csv.1");
    EXPECT_EQ(run_file->pid, 42);

    const std::string other_namespace = std::string(host) + "-" + std::to_string(ns.st_ino + 1);
    for (const std::string& other :
         {temporary_file_name("data.csv", "other-host-" + std::to_string(ns.st_ino), 42, 0),
          temporary_file_name("data.csv", other_namespace, 42, 0),
          temporary_file_name("data.csv", std::string(host) + "-" + std::to_string(ns.st_ino) + "5", 42, 0),
          temporary_file_name("data.csv", std::string(host) + "x-" + std::to_string(ns.st_ino), 42, 0),
          temporary_file_name("data.csv", "x" + place, 42, 0), temporary_file_name("", place, 42, 0),
          std::string("data.csv.tmp42_0"), std::string("data.csv.tmp"), "data.csv.tmp-" + place,
          "data.csv.tmp-" + place + "-42", "data.csv.tmp-" + place + "-42_", "data.csv.tmp-" + place + "-_1",
          "data.csv.tmp-" + place + "-0_1", "data.csv.tmp-" + place + "-4x_1", "data.csv.tmp-" + place + "--4_1",
          "data.csv.tmp-" + place + "-1234567890123456789_0", "data.csv.tmp-" + place + "-42_1x",
          std::string("vtbacktest.zip.Ab12Cd")})
        EXPECT_FALSE(read_own_place_temporary_file_name(other)) << other;
}

TEST(Csv, ReplacingAFileLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.file("data.csv");
    write_file_replacing(path, "first\r\n");
    write_file_replacing(path, "second\r\n");
    EXPECT_EQ(read_file(path), "second\r\n");
    write_file_replacing(path, "");
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"data.csv"});

    // The target is a directory: the rename fails, the directory stays and the temporary file goes.
    const std::string sub = dir.file("sub");
    fs::create_directory(sub);
    EXPECT_THROW(write_file_replacing(sub, "x"), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(sub));
    EXPECT_EQ(dir.names().size(), 2u);
    // No directory to write into: nothing is created.
    EXPECT_THROW(write_file_replacing(dir.file("none/data.csv"), "x"), std::runtime_error);
    EXPECT_EQ(dir.names().size(), 2u);

    // Written in pieces: the file is replaced by what was written once committed, and stays as it
    // was when the replacement ends without.
    {
        FileReplacement file(path);
        file.write("one,");
        file.write("two\r\n");
        EXPECT_EQ(read_file(path), "");
        file.commit();
    }
    EXPECT_EQ(read_file(path), "one,two\r\n");
    {
        FileReplacement file(path);
        file.write("cut short");
    }
    EXPECT_EQ(read_file(path), "one,two\r\n");
    EXPECT_EQ(dir.names().size(), 2u);
}

}  // namespace
}  // namespace vt
