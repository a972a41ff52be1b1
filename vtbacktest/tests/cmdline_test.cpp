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

// What one call of parse leaves behind: the parsed command line, everything printed while parsing,
// and the exit status when parsing ended the program instead of returning.
struct Parsed {
    CommandLine cl;
    std::string console;
    std::optional<int> exit_status;  // set when the parsing ended the program
};

// Runs parse_command_line on the given words as a real invocation would see them. Only ProgramExit
// is caught, so any other exception, such as CommandLineError, leaves this helper and reaches the
// test.
Parsed parse(Strings args) {
    // parse_command_line expects the invocation name first, as argv holds it. The tests pass only
    // the options, and "vtbacktest" is the name the refusal test expects in the usage text.
    args.insert(args.begin(), "vtbacktest");
    Parsed p;
    // Output is captured for the whole call, including what is printed before an exit, so a
    // refusal's message can be compared word for word.
    p.console = console_of([&] {
        try {
            // On an exit this assignment never happens, and p.cl keeps the values a default
            // CommandLine holds. Tests therefore check exit_status before trusting p.cl.
            p.cl = parse_command_line(args);
        } catch (const ProgramExit& e) {
            p.exit_status = e.status();
        }
    });
    return p;
}

// An empty argument list must leave the program in the full-backtest mode with the default file
// names, print nothing and not exit.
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

// Each case gives the words, then the expected configuration file, output base name, mode,
// parameter file, numbers for -g and -s, and console text. -o keeps only the base name: a trailing
// ".csv" or ".log" is removed, also twice ("run.log.csv" gives "run"). "my.csvdata" stays whole,
// and a dot in a folder name ("res.zip.d/") is kept.
TEST(BtCommandLine, EachValueRightAfterItsOption) {
    struct Case {
        Strings args;
        std::string config, outfile, prgmode, paramsfile;
        std::int64_t no_gen, no_split;
        std::string console;
    };
    // The values a case expects where its words leave a setting at its default.
    const std::string def_cfg = "vtbacktest.ini", def_out = "vtbacktest", def_in = "vt_backtest_a_in.csv";
    // The exact text printed when -o and -r are both given; -r still decides the base name.
    const std::string warn = "\nWarning - -o ignored because of using -r\n\n";
    // "-5.ini" after -c is taken as its value because it does not look like an option. -r sets the
    // mode runinput, keeps the file as the parameter file and takes the base name from the part
    // before "_a_in.csv". -g sets generateonly in either order with -s; its number may carry
    // blanks and a plus sign (" +7 " gives 7), and "-0" gives 0. -s is kept together with -r.
    const std::vector<Case> cases = {
        {{"-c", "my.ini"}, "my.ini", def_out, "backtestall", def_in, 0, 0, ""},
        {{"-w", "-c", "a.ini", "-nof"}, "a.ini", def_out, "backtestall", def_in, 0, 0, ""},
        {{"-c", "-5.ini"}, "-5.ini", def_out, "backtestall", def_in, 0, 0, ""},
        {{"-o", "result.csv"}, def_cfg, "result", "backtestall", def_in, 0, 0, ""},
        {{"-o", "run.log.csv"}, def_cfg, "run", "backtestall", def_in, 0, 0, ""},
        {{"-o", "my.csvdata"}, def_cfg, "my.csvdata", "backtestall", def_in, 0, 0, ""},
        {{"-o", "my.zipper"}, def_cfg, "my.zipper", "backtestall", def_in, 0, 0, ""},
        {{"-o", "res.zip.d/run.csv.log"}, def_cfg, "res.zip.d/run", "backtestall", def_in, 0, 0, ""},
        {{"-r", "x_a_in.csv.d/sets_a_in.csv"}, def_cfg, "x_a_in.csv.d/sets", "runinput", "x_a_in.csv.d/sets_a_in.csv", 0, 0, ""},
        {{"-r", "sets_a_in.csv"}, def_cfg, "sets", "runinput", "sets_a_in.csv", 0, 0, ""},
        {{"-r", "dir/sets_a_in.csv"}, def_cfg, "dir/sets", "runinput", "dir/sets_a_in.csv", 0, 0, ""},
        // -o with -r, in either order: the base name of the -r file, with the warning.
        {{"-o", "out", "-r", "sets_a_in.csv"}, def_cfg, "sets", "runinput", "sets_a_in.csv", 0, 0, warn},
        {{"-r", "sets_a_in.csv", "-o", "out"}, def_cfg, "sets", "runinput", "sets_a_in.csv", 0, 0, warn},
        {{"-s", "50", "-g", "500"}, def_cfg, def_out, "generateonly", def_in, 500, 50, ""},
        {{"-g", "500", "-s", "50"}, def_cfg, def_out, "generateonly", def_in, 500, 50, ""},
        {{"-g", " +7 "}, def_cfg, def_out, "generateonly", def_in, 7, 0, ""},
        {{"-s", "50", "-r", "sets_a_in.csv"}, def_cfg, "sets", "runinput", "sets_a_in.csv", 0, 50, ""},
        {{"-s", "1", "-g", "1"}, def_cfg, def_out, "generateonly", def_in, 1, 1, ""},
        {{"-g", "-0"}, def_cfg, def_out, "generateonly", def_in, 0, 0, ""},
        {{"-g", "0", "-o", "all"}, def_cfg, "all", "generateonly", def_in, 0, 0, ""},
    };
    // ASSERT ends the test at the first case that exits, printing its words and console, since the
    // remaining checks would only compare default values.
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        ASSERT_FALSE(p.exit_status) << name << p.console;
        EXPECT_EQ(p.cl.BacktestConfig, c.config) << name;
        EXPECT_EQ(p.cl.outfile, c.outfile) << name;
        EXPECT_EQ(p.cl.prgmode, c.prgmode) << name;
        EXPECT_EQ(p.cl.paramsfile_out, c.paramsfile) << name;
        EXPECT_EQ(p.cl.no_gen, c.no_gen) << name;
        EXPECT_EQ(p.cl.no_split, c.no_split) << name;
        // Every case without the -o/-r clash must print nothing, so any extra warning fails here.
        EXPECT_EQ(p.console, c.console) << name;
    }
}

// The flags in any order; a flag given again changes nothing (a wrapper that adds -nof to the
// user's options keeps working), and each sets its own value and no other.
TEST(BtCommandLine, FlagsInAnyOrder) {
    // Expected values: -dlo sets flag_downloadonly, -nof turns use_csvlogfiles from its default 1
    // to 0, and -w turns write_cache from 0 to 1.
    struct Case {
        Strings args;
        bool downloadonly;
        int csvlogfiles, write_cache;
    };
    // The last three cases give one flag twice and check that the other two keep their defaults.
    // One case puts "-c a.ini" between repeated flags to show that a value option does not disturb
    // them.
    for (const Case& c :
         {Case{{"-dlo", "-nof", "-w"}, true, 0, 1}, Case{{"-w", "-dlo", "-nof"}, true, 0, 1},
          Case{{"-nof", "-w", "-dlo"}, true, 0, 1}, Case{{"-nof", "-nof", "-w", "-dlo"}, true, 0, 1},
          Case{{"-w", "-dlo", "-w", "-nof", "-dlo", "-w"}, true, 0, 1},
          Case{{"-dlo", "-nof", "-c", "a.ini", "-w", "-dlo", "-nof"}, true, 0, 1}, Case{{"-nof", "-nof"}, false, 0, 0},
          Case{{"-w", "-w"}, false, 1, 1}, Case{{"-dlo", "-dlo"}, true, 1, 0}}) {
        const Parsed p = parse(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        ASSERT_FALSE(p.exit_status) << name << p.console;
        EXPECT_EQ(p.console, "") << name;
        EXPECT_EQ(p.cl.flag_downloadonly, c.downloadonly) << name;
        EXPECT_EQ(p.cl.use_csvlogfiles, c.csvlogfiles) << name;
        EXPECT_EQ(p.cl.write_cache, c.write_cache) << name;
        // No flag changes the mode, which stays the default backtestall.
        EXPECT_EQ(p.cl.prgmode, "backtestall") << name;
    }
}

// wants_usage is given the full argument vector with the invocation name first. A help word counts
// wherever it stands, even after a value option or an unknown word such as "-x".
TEST(BtCommandLine, HelpWordsAnywhere) {
    for (const Strings& args : {Strings{"-h"}, Strings{"-h", "-w"}, Strings{"-c", "my.ini", "-h"}, Strings{"--help"},
                                Strings{"-r", "x_b_in.csv", "-help"}, Strings{"-x", "-h"}}) {
        Strings full = args;
        full.insert(full.begin(), "vtbacktest");
        EXPECT_TRUE(wants_usage(full)) << ::testing::PrintToString(args);
    }
    // Only the exact words -h, --help and -help count. A capital letter, a third dash or a doubled
    // letter does not, and a plain "h", here a value of -c, is no help word.
    for (const Strings& args : {Strings{}, Strings{"-H"}, Strings{"-c", "h"}, Strings{"---help"}, Strings{"-hh"}}) {
        Strings full = args;
        full.insert(full.begin(), "vtbacktest");
        EXPECT_FALSE(wants_usage(full)) << ::testing::PrintToString(args);
    }
    // The invocation name itself is no help word.
    EXPECT_FALSE(wants_usage({"-h"}));
}

// Refusals with their own message and no usage text.
TEST(BtCommandLine, RefusalsEndWithStatus2) {
    // These refusals exit with status 2 and print only their own message, unlike those of the next
    // test, which add the usage text.
    struct Case {
        Strings args;
        std::string console;
    };
    const std::string bad_r = "\nSorry, only files ending with 'a_in.csv' are supported!\n";
    const std::string bad_s = "\nSorry, you can use split option -s for generation (option -g) only!\n";
    const std::string bad_g = "\nSorry, -g needs a number of parameter sets of 0 or more (0: as many as [test] "
                              "max_combinations), not -5.\n";
    // -r is refused unless the file name ends in "a_in.csv"; a ".bak" after it is enough to
    // refuse. -s is refused without -g, though the previous test takes it with -r. A negative -g
    // is refused with its value in the message.
    for (const Case& c : {Case{{"-r", "sets_b_in.csv"}, bad_r}, Case{{"-r", "sets_a_in.csv.bak"}, bad_r},
                          Case{{"-s", "50"}, bad_s}, Case{{"-w", "-s", "1", "-nof"}, bad_s}, Case{{"-g", "-5"}, bad_g},
                          Case{{"-nof", "-g", "-5"}, bad_g}}) {
        const Parsed p = parse(c.args);
        // The console is compared whole, so no usage text or other line may follow the message.
        EXPECT_EQ(p.exit_status, 2) << ::testing::PrintToString(c.args);
        EXPECT_EQ(p.console, c.console) << ::testing::PrintToString(c.args);
    }
    // A number that cannot be read at all makes parse_command_line throw CommandLineError, which
    // parse would not catch, so these words are checked by a direct call. " " shows that blanks
    // alone are no number, though " +7 " was one.
    for (const Strings& args : {Strings{"-g", "abc"}, Strings{"-s", "4.0"}, Strings{"-g", " "}}) {
        Strings full = args;
        full.insert(full.begin(), "vtbacktest");
        EXPECT_THROW(parse_command_line(full), CommandLineError) << ::testing::PrintToString(args);
    }
}

// Every word that is neither an option nor the value right after one, an option without its
// value, an option with a value given twice, -s below 1 and -g with -r: the program ends with the
// reason, the word and the usage text before anything is read, wherever the word stands.
TEST(BtCommandLine, WordsThatAreNoOptionOrValueAreRefused) {
    // A case holds the words and the reason, which sits between "Sorry, " and ": nothing was run."
    // in the expected console text.
    struct Case {
        Strings args;
        std::string reason;
    };
    // Appended to every "no option and no value" reason, after any note on what the preceding
    // option takes.
    const std::string example = ". A value stands right after its option, as in -c my.ini";
    const std::string typographic = " (it begins with a typographic dash, not with '-')";
    // "-c -x.ini" is refused though "-c -5.ini" was taken: a word that looks like an option is
    // never a value. "-g abc -q" is refused for '-q' rather than for "abc", so the words are
    // judged before any number is read. Where several words are wrong, only the first is named, as
    // "-x" before "-y" shows.
    const std::vector<Case> cases = {
        // Words that look like options.
        {{"-x"}, "'-x' is no option of this program"},
        {{"-C", "x.ini"}, "'-C' is no option of this program"},
        {{"-nofiles"}, "'-nofiles' is no option of this program"},
        {{"-nof", "-dl0"}, "'-dl0' is no option of this program"},
        {{"--nof"}, "'--nof' is no option of this program"},
        {{"-c", "-x.ini"}, "'-x.ini' is no option of this program"},
        {{"-g", "-e5"}, "'-e5' is no option of this program"},
        {{"-r", "sets_a_in.csv", "-W"}, "'-W' is no option of this program"},
        {{"-g", "abc", "-q"}, "'-q' is no option of this program"},
        {{"-c", "a.ini", "-x", "-y"}, "'-x' is no option of this program"},
        {{"-"}, "'-' is no option of this program"},
        {{"--"}, "'--' is no option of this program"},
        {{"-nof", "--", "-w"}, "'--' is no option of this program"},
        {{"-c", "-"}, "'-' is no option of this program"},
        {{"\u2014nof"}, "'\u2014nof' is no option of this program" + typographic},
        {{"-o", "\u2013run"}, "'\u2013run' is no option of this program" + typographic},
        // Words where no value is taken.
        {{"my.ini"}, "'my.ini' is no option and no value of one" + example},
        {{"nof"}, "'nof' is no option and no value of one" + example},
        {{"help"}, "'help' is no option and no value of one" + example},
        {{"-5"}, "'-5' is no option and no value of one" + example},
        {{"-w", "-5"}, "'-5' is no option and no value of one (-w takes no value)" + example},
        {{"-nof", "other.ini"}, "'other.ini' is no option and no value of one (-nof takes no value)" + example},
        {{"-c", "a.ini", "b.ini"}, "'b.ini' is no option and no value of one (-c takes one value, 'a.ini')" + example},
        {{"-g", "7", "-5"}, "'-5' is no option and no value of one (-g takes one value, '7')" + example},
        // Options without their value.
        {{"-c"}, "-c needs a configuration file right after it"},
        {{"-o"}, "-o needs a base name for the output files right after it"},
        {{"-g"}, "-g needs a number of parameter sets right after it"},
        {{"-s"}, "-s needs a number of parameter sets per file right after it"},
        {{"-r"}, "-r needs a parameter-set file (<name>_a_in.csv) right after it"},
        {{"-nof", "-c", ""}, "-c needs a configuration file right after it"},
        {{"-c", "-w", "b.ini"}, "-c needs a configuration file right after it, not the option -w"},
        {{"-g", "-r", "sets_a_in.csv"}, "-g needs a number of parameter sets right after it, not the option -r"},
        // Options with a value given twice (flags: BtCommandLine.FlagsInAnyOrder).
        {{"-c", "a.ini", "-c", "b.ini"}, "-c is given twice ('a.ini', then 'b.ini'): each option with a value is given once"},
        {{"-c", "a.ini", "-nof", "-c", "a.ini"}, "-c is given twice ('a.ini', then 'a.ini'): each option with a value is given once"},
        {{"-o", "x", "-o", "y"}, "-o is given twice ('x', then 'y'): each option with a value is given once"},
        {{"-g", "7", "-s", "2", "-g", "9"}, "-g is given twice ('7', then '9'): each option with a value is given once"},
        {{"-r", "a_a_in.csv", "-r", "b_a_in.csv"}, "-r is given twice ('a_a_in.csv', then 'b_a_in.csv'): each option with a value is given once"},
        {{"-nof", "-s", "2", "-nof", "-s", "2"}, "-s is given twice ('2', then '2'): each option with a value is given once"},
        // Sets per file below 1.
        {{"-g", "10", "-s", "0"}, "-s needs a number of parameter sets per file of 1 or more, not 0"},
        {{"-s", "-1", "-g", "10"}, "-s needs a number of parameter sets per file of 1 or more, not -1"},
        {{"-s", "0"}, "-s needs a number of parameter sets per file of 1 or more, not 0"},
        // -g with -r, in either order.
        {{"-r", "sets_a_in.csv", "-g", "100"},
         "-g and -r cannot be used together: -g only draws parameter sets and writes them, -r runs the sets of the "
         "file 'sets_a_in.csv'"},
        {{"-g", "3", "-r", "sets_a_in.csv"},
         "-g and -r cannot be used together: -g only draws parameter sets and writes them, -r runs the sets of the "
         "file 'sets_a_in.csv'"},
        // A base name that names no file, or a folder (its files would be hidden ones, "..zip").
        {{"-o", "runs/"}, "-o runs/ gives the base name 'runs/', which names a folder, not a file: give a name, such "
                          "as 'runs/vtbacktest'"},
        {{"-o", ".csv"}, "-o .csv gives the base name '', which names no file: give a name, such as 'runs/vtbacktest'"},
        {{"-r", "runs/_a_in.csv"}, "-r runs/_a_in.csv gives the base name 'runs/', which names a folder, not a file: "
                                   "give a name, such as 'runs/vtbacktest_a_in.csv'"},
        {{"-o", "."}, "-o . gives the base name '.', which names a folder, not a file: give a name, such as "
                      "'runs/vtbacktest'"},
        {{"-o", ".."}, "-o .. gives the base name '..', which names a folder, not a file: give a name, such as "
                       "'runs/vtbacktest'"},
        {{"-o", ".log"}, "-o .log gives the base name '', which names no file: give a name, such as 'runs/vtbacktest'"},
        {{"-o", "runs/."}, "-o runs/. gives the base name 'runs/.', which names a folder, not a file: give a name, "
                           "such as 'runs/vtbacktest'"},
        {{"-r", "._a_in.csv"}, "-r ._a_in.csv gives the base name '.', which names a folder, not a file: give a name, "
                               "such as 'runs/vtbacktest_a_in.csv'"},
    };
    // Every case must exit with status 2 and print exactly the reason framed by the fixed words.
    // The full usage text follows, for the name "vtbacktest" that parse puts first.
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(p.exit_status, 2) << name;
        EXPECT_EQ(p.console, "\nSorry, " + c.reason + ": nothing was run.\n" + usage_text("vtbacktest")) << name;
    }
    // As these words show, a word looks like an option when one or two dashes are followed by an
    // ASCII letter; what follows the letter does not matter ("-help2", "-Z9").
    for (const char* word : {"-x", "-C", "--nof", "-help2", "-Z9"}) EXPECT_TRUE(looks_like_option(word)) << word;
    // A dash inside a word, an empty word, numbers in any negative form, and an underscore or a
    // non-ASCII byte after the dash all fail, which is why "-5" can stand as a value. Lone and
    // doubled dashes also fail here, yet the cases above refuse them by their own rule.
    for (const char* word : {"-", "--", "-5", "-0.5", "-.5", "--5", "x-y", "", "-_x", "-\xc3\xa9"})
        EXPECT_FALSE(looks_like_option(word)) << word;
}

// The usage text is checked in pieces: its fixed opening with the invocation name inserted,
// phrases that must be present, words that must be absent, its closing sentence and its line
// width.
TEST(BtCommandLine, UsageText) {
    const std::string text = usage_text("./vtbacktest");
    // The given name "./vtbacktest" appears as written at the start of the synopsis, so the text
    // follows whatever name usage_text is given.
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
          "\t                   the base name comes from the -r file and -o is\n"
          "\t                   ignored with a warning\n",
          "parameter sets (0: [test] max_combinations); not\n\t                   together with -r\n",
          "\t-h:                print this help text (also --help or -help)\n",
          "\t-nof:              no output files (CSV and LOG) for each parameter set\n",
          "\t-dlo:              download only (exit after downloading candle data)\n",
          "\t-w:                write all caches to disk (with cache_enable = yes)\n"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    // None of these texts may appear. For instance, the interval letters are named a..g, so "a..e"
    // must not be there.
    for (const char* untrue : {"vtbacktest07.ini", "a..e", "can't use -o together with -r", "neccessary"})
        EXPECT_EQ(text.find(untrue), std::string::npos) << untrue;
    // The text must end exactly with this sentence, newline included, so nothing may follow it.
    EXPECT_TRUE(text.ends_with("An option with a value is given once, its value right after it; any other\n"
                               "word (also a lone '-' or '--') is refused before anything is read or written.\n"))
        << text;
    // No line is wider than 80 columns (a tab counts 8).
    std::size_t width = 0;
    // The width restarts at each newline and grows by 8 for a tab and by 1 for any other byte. A
    // line holding a tab and 72 more characters reaches exactly 80, the limit, and a character of
    // several bytes counts each of its bytes.
    for (char c : text) {
        width = c == '\n' ? 0 : width + (c == '\t' ? 8 : 1);
        EXPECT_LE(width, 80u) << text;
    }
}

}  // namespace
}  // namespace vt
