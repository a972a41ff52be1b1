// The backtest program's command line: values, modes, warnings and refusals, and the usage text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/exit.hpp"
#include "vtbacktest/cmdline.hpp"
#include "vtbacktest/tests/helpers.hpp"

namespace vt {
namespace {

using namespace bttest;
using Strings = std::vector<std::string>;

struct Parsed {
    CommandLine cl;
    std::string console;
    std::optional<int> exit_status;  // set when the parsing ended the program
};

Parsed parse(Strings args) {
    args.insert(args.begin(), "vtbacktest");
    Parsed p;
    p.console = console_of([&] {
        try {
            p.cl = parse_command_line(args);
        } catch (const ProgramExit& e) {
            p.exit_status = e.status();
        }
    });
    return p;
}

TEST(BtCommandLine, DefaultsWithoutArguments) {
    const Parsed p = parse({});
    EXPECT_EQ(p.console, "");
    EXPECT_FALSE(p.exit_status);
    EXPECT_EQ(p.cl.BacktestConfig, "vtbacktest.ini");
    EXPECT_EQ(p.cl.outfile, "vtbacktest");
    EXPECT_EQ(p.cl.prgmode, "backtestall");
    EXPECT_EQ(p.cl.paramsfile_out, "vt_backtest_a_in.csv");
    EXPECT_EQ(p.cl.use_csvlogfiles, 1);
    EXPECT_EQ(p.cl.write_cache, 0);
    EXPECT_FALSE(p.cl.flag_downloadonly);
    EXPECT_EQ(p.cl.no_gen, 0);
    EXPECT_EQ(p.cl.no_split, 0);
    EXPECT_EQ(p.cl.start_testinterval, "a");
}

TEST(BtCommandLine, ValuesGoToTheLastValueOption) {
    struct Case {
        Strings args;
        std::string config, outfile, prgmode, paramsfile;
        std::int64_t no_gen, no_split;
        std::string console;
    };
    const std::string def_cfg = "vtbacktest.ini", def_out = "vtbacktest", def_in = "vt_backtest_a_in.csv";
    const std::string warn = "\nWarning - -o ignored because of using -r\n\n";
    const std::vector<Case> cases = {
        {{"-c", "my.ini"}, "my.ini", def_out, "backtestall", def_in, 0, 0, ""},
        {{"-c", "my.ini", "other.ini"}, "other.ini", def_out, "backtestall", def_in, 0, 0, ""},
        {{"-c", "a.ini", "-w", "b.ini"}, "b.ini", def_out, "backtestall", def_in, 0, 0, ""},
        {{"-c", "-w"}, def_cfg, def_out, "backtestall", def_in, 0, 0, ""},
        {{"stray", "x.ini"}, def_cfg, def_out, "backtestall", def_in, 0, 0, ""},
        {{"-c", "-", "--", "-5.ini"}, "-5.ini", def_out, "backtestall", def_in, 0, 0, ""},
        {{"-c"}, def_cfg, def_out, "backtestall", def_in, 0, 0, ""},
        {{"-o", "result.csv"}, def_cfg, "result", "backtestall", def_in, 0, 0, ""},
        {{"-o", "run.log.csv"}, def_cfg, "run", "backtestall", def_in, 0, 0, ""},
        {{"-o", "my.csvdata"}, def_cfg, "my.csvdata", "backtestall", def_in, 0, 0, ""},
        {{"-o", "my.zipper"}, def_cfg, "my.zipper", "backtestall", def_in, 0, 0, ""},
        {{"-o", "res.zip.d/run.csv.log"}, def_cfg, "res.zip.d/run", "backtestall", def_in, 0, 0, ""},
        {{"-r", "x_a_in.csv.d/sets_a_in.csv"}, def_cfg, "x_a_in.csv.d/sets", "runinput", "x_a_in.csv.d/sets_a_in.csv", 0, 0, ""},
        {{"-r", "sets_a_in.csv"}, def_cfg, "sets", "runinput", "sets_a_in.csv", 0, 0, ""},
        {{"-r", "dir/sets_a_in.csv"}, def_cfg, "dir/sets", "runinput", "dir/sets_a_in.csv", 0, 0, ""},
        {{"-o", "out", "-r", "sets_a_in.csv"}, def_cfg, "sets", "runinput", "sets_a_in.csv", 0, 0, ""},
        {{"-r", "sets_a_in.csv", "-o", "out", "out2"}, def_cfg, "sets", "runinput", "sets_a_in.csv", 0, 0, warn + warn},
        {{"-s", "50", "-g", "500"}, def_cfg, def_out, "generateonly", def_in, 500, 50, ""},
        {{"-g", "500", "-s", "50"}, def_cfg, def_out, "generateonly", def_in, 500, 50, ""},
        {{"-g", " +7 "}, def_cfg, def_out, "generateonly", def_in, 7, 0, ""},
        {{"-s", "50", "-r", "sets_a_in.csv"}, def_cfg, "sets", "runinput", "sets_a_in.csv", 0, 50, ""},
        {{"-s", "0"}, def_cfg, def_out, "backtestall", def_in, 0, 0, ""},
        {{"-s", "-5"}, def_cfg, def_out, "backtestall", def_in, 0, -5, ""},
        {{"-g", "-0"}, def_cfg, def_out, "generateonly", def_in, 0, 0, ""},
        {{"-g"}, def_cfg, def_out, "generateonly", def_in, 0, 0, ""},
        {{"-r"}, def_cfg, def_out, "runinput", def_in, 0, 0, ""},
        {{"-g", "100", "-r", "sets_a_in.csv"}, def_cfg, "sets", "runinput", "sets_a_in.csv", 100, 0, ""},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        ASSERT_FALSE(p.exit_status) << name;
        EXPECT_EQ(p.cl.BacktestConfig, c.config) << name;
        EXPECT_EQ(p.cl.outfile, c.outfile) << name;
        EXPECT_EQ(p.cl.prgmode, c.prgmode) << name;
        EXPECT_EQ(p.cl.paramsfile_out, c.paramsfile) << name;
        EXPECT_EQ(p.cl.no_gen, c.no_gen) << name;
        EXPECT_EQ(p.cl.no_split, c.no_split) << name;
        EXPECT_EQ(p.console, c.console) << name;
    }
}

TEST(BtCommandLine, FlagsInAnyOrder) {
    for (const Strings& args : {Strings{"-dlo", "-nof", "-w"}, Strings{"-w", "-dlo", "-nof", "-w"}, Strings{"-nof", "-w", "-dlo"}}) {
        const Parsed p = parse(args);
        EXPECT_TRUE(p.cl.flag_downloadonly);
        EXPECT_EQ(p.cl.use_csvlogfiles, 0);
        EXPECT_EQ(p.cl.write_cache, 1);
    }
}

TEST(BtCommandLine, HelpWordsAnywhere) {
    for (const Strings& args : {Strings{"-h"}, Strings{"-h", "-w"}, Strings{"-c", "my.ini", "-h"}, Strings{"--help"},
                                Strings{"-r", "x_b_in.csv", "-help"}, Strings{"-x", "-h"}}) {
        Strings full = args;
        full.insert(full.begin(), "vtbacktest");
        EXPECT_TRUE(wants_usage(full)) << ::testing::PrintToString(args);
    }
    for (const Strings& args : {Strings{}, Strings{"-H"}, Strings{"-c", "h"}, Strings{"---help"}, Strings{"-hh"}}) {
        Strings full = args;
        full.insert(full.begin(), "vtbacktest");
        EXPECT_FALSE(wants_usage(full)) << ::testing::PrintToString(args);
    }
    // The invocation name itself is no help word.
    EXPECT_FALSE(wants_usage({"-h"}));
}

TEST(BtCommandLine, RefusalsEndWithStatus2) {
    struct Case {
        Strings args;
        std::string console;
    };
    const std::string bad_r = "\nSorry, only files ending with 'a_in.csv' are supported!\n";
    const std::string bad_s = "\nSorry, you can use split option -s for generation (option -g) only!\n";
    const std::string bad_g = "\nSorry, -g needs a number of parameter sets of 0 or more (0: as many as [test] "
                              "max_combinations), not -5.\n";
    // -g after a -r file would write the new sets over that file.
    const std::string bad_rg = "\nSorry, -g cannot follow -r: the generated parameter sets would overwrite the parameter "
                               "file 'sets_a_in.csv'. Use -r to run that file, or -g (with -o for another name) to "
                               "generate new sets.\n";
    for (const Case& c : {Case{{"-r", "sets_b_in.csv"}, bad_r}, Case{{"-r", "sets_a_in.csv", "x.csv"}, bad_r},
                          Case{{"-s", "50"}, bad_s}, Case{{"-w", "-s", "1", "-nof"}, bad_s},
                          Case{{"-r", "sets_a_in.csv", "-g", "100"}, bad_rg},
                          Case{{"-r", "sets_a_in.csv", "-g"}, bad_rg},
                          Case{{"-g", "5", "-r", "sets_a_in.csv", "-g", "100"}, bad_rg}, Case{{"-g", "-5"}, bad_g},
                          Case{{"-g", "7", "-g", "-5"}, bad_g}}) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.exit_status, 2) << ::testing::PrintToString(c.args);
        EXPECT_EQ(p.console, c.console) << ::testing::PrintToString(c.args);
    }
    for (const Strings& args : {Strings{"-g", "abc"}, Strings{"-s", "4.0"}, Strings{"-g", ""}}) {
        Strings full = args;
        full.insert(full.begin(), "vtbacktest");
        EXPECT_THROW(parse_command_line(full), CommandLineError) << ::testing::PrintToString(args);
    }
}

// A word that looks like an option but is none ends the program with the usage text before
// anything is read, wherever it stands (also where a value is expected).
TEST(BtCommandLine, UnknownOptionsAreRefused) {
    struct Case {
        Strings args;
        std::string word;
    };
    for (const Case& c : {Case{{"-x"}, "-x"}, Case{{"-C", "x.ini"}, "-C"}, Case{{"-nofiles"}, "-nofiles"},
                          Case{{"-nof", "-dl0"}, "-dl0"}, Case{{"--nof"}, "--nof"}, Case{{"-c", "-x.ini"}, "-x.ini"},
                          Case{{"-g", "-e5"}, "-e5"}, Case{{"-r", "sets_a_in.csv", "-W"}, "-W"},
                          Case{{"-g", "abc", "-q"}, "-q"}, Case{{"-c", "a.ini", "-x", "-y"}, "-x"}}) {
        const Parsed p = parse(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(p.exit_status, 2) << name;
        EXPECT_EQ(p.console, "\nSorry, '" + c.word + "' is no option of this program: nothing was run.\n" +
                                 usage_text("vtbacktest"))
            << name;
    }
    for (const char* word : {"-x", "-C", "--nof", "-help2", "-Z9"}) EXPECT_TRUE(looks_like_option(word)) << word;
    for (const char* word : {"-", "--", "-5", "-0.5", "-.5", "--5", "x-y", "", "-_x", "-\xc3\xa9"})
        EXPECT_FALSE(looks_like_option(word)) << word;
}

TEST(BtCommandLine, UsageText) {
    const std::string text = usage_text("./vtbacktest");
    EXPECT_TRUE(text.starts_with("\nUsage:\n./vtbacktest [-h] [-c <configfile>] [-o <outfile>] [-w] [-nof] [-dlo]\n"
                                 "             [-r <name>_a_in.csv] [-g <no_of_combinations> [-s <size>]]\n\n\n"
                                 "Backtest for Veltrane V0.8.0 ...\n\n\n"))
        << text;
    // What the program does: its default configuration, its file names, the letters of the test
    // intervals, -o with -r.
    for (const char* part :
         {"The default config file is 'vtbacktest.ini', but you can override this\n",
          "'vtbacktest__[t]_[i].log' ([t] stands for the test time interval a..g\n",
          "the protocol files of each run 'vtbacktest__[t]_[i].csv' and\n", "the final results 'vtbacktest_end_out.csv'",
          "\t                   the base name comes from the -r file: -o before -r\n"
          "\t                   is replaced, -o after -r is ignored with a warning\n",
          "\t-h:                print this help text (also --help or -help)\n",
          "\t-nof:              no output files (CSV and LOG) for each parameter set\n",
          "\t-dlo:              download only (exit after downloading candle data)\n",
          "\t-w:                write all caches to disk (with cache_enable = yes)\n"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    for (const char* untrue : {"vtbacktest07.ini", "a..e", "can't use -o together with -r", "neccessary"})
        EXPECT_EQ(text.find(untrue), std::string::npos) << untrue;
    EXPECT_TRUE(text.ends_with("A word that starts with '-' and a letter and is no option is refused\n"
                               "before anything is read or written.\n"))
        << text;
    // No line is wider than 80 columns (a tab counts 8).
    std::size_t width = 0;
    for (char c : text) {
        width = c == '\n' ? 0 : width + (c == '\t' ? 8 : 1);
        EXPECT_LE(width, 80u) << text;
    }
}

}  // namespace
}  // namespace vt
