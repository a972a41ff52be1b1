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
        {{"-c", "-x"}, "-x", def_out, "backtestall", def_in, 0, 0, ""},
        {{"stray", "-C", "x.ini", "-h"}, def_cfg, def_out, "backtestall", def_in, 0, 0, ""},
        {{"-c"}, def_cfg, def_out, "backtestall", def_in, 0, 0, ""},
        {{"-o", "result.csv"}, def_cfg, "result", "backtestall", def_in, 0, 0, ""},
        {{"-o", "run.log.csv"}, def_cfg, "run", "backtestall", def_in, 0, 0, ""},
        {{"-o", "my.csvdata"}, def_cfg, "mydata", "backtestall", def_in, 0, 0, ""},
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
    // -h among other words is an ordinary word.
    const Parsed p = parse({"-h", "-w"});
    EXPECT_EQ(p.cl.write_cache, 1);
    EXPECT_FALSE(wants_usage({"vtbacktest", "-h", "-w"}));
    EXPECT_TRUE(wants_usage({"vtbacktest", "-h"}));
    EXPECT_FALSE(wants_usage({"vtbacktest"}));
}

TEST(BtCommandLine, RefusalsEndWithStatus2) {
    struct Case {
        Strings args;
        std::string console;
    };
    const std::string bad_r = "\nSorry, only files ending with 'a_in.csv' are supported!\n";
    const std::string bad_s = "\nSorry, you can use split option -s for generation (option -g) only!\n";
    // -g after a -r file would write the new sets over that file.
    const std::string bad_rg = "\nSorry, -g cannot follow -r: the generated parameter sets would overwrite the parameter "
                               "file 'sets_a_in.csv'. Use -r to run that file, or -g (with -o for another name) to "
                               "generate new sets.\n";
    for (const Case& c : {Case{{"-r", "sets_b_in.csv"}, bad_r}, Case{{"-r", "sets_a_in.csv", "x.csv"}, bad_r},
                          Case{{"-s", "50"}, bad_s}, Case{{"-w", "-s", "1", "-nof"}, bad_s},
                          Case{{"-r", "sets_a_in.csv", "-g", "100"}, bad_rg},
                          Case{{"-r", "sets_a_in.csv", "-g"}, bad_rg},
                          Case{{"-g", "5", "-r", "sets_a_in.csv", "-g", "100"}, bad_rg}}) {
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

TEST(BtCommandLine, UsageText) {
    const std::string text = usage_text("./vtbacktest");
    EXPECT_TRUE(text.starts_with("\nUsage:\n./vtbacktest [-c <configfile>] [-o <outfile>] [-w]\n\n\n"
                                 "Backtest for Veltrane V0.8.0 ...\n\n\n"
                                 "This backtests gets the parameters and all other parameters needed for the\n"))
        << text;
    EXPECT_NE(text.find("\n\t-r <filename>      start backtest with input file <filename>\n"
                        "\t                   Because of <filename> using -o <outfile> is not neccessary!\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("\t                   Use only with option -g!\n\n\t-w:                write all caches to "
                               "disk\n\n"))
        << text;
    // 42 rows; the first holds two line ends of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 42 + 3);
}

}  // namespace
}  // namespace vt
