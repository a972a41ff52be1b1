#include "vtbacktest/cmdline.hpp"

#include <cctype>
#include <set>

#include "platform/core/exit.hpp"
#include "platform/text/console.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbacktest/internal.hpp"
#include "vtbacktest/results.hpp"
#include "vthelper/common.hpp"

namespace vt {
namespace {

using btdetail::print;

// What the words after an option with a value are taken for.
enum class ValueMode { none, config, outfile, generate, split, runinput };

std::int64_t whole_value(const std::string& option, const std::string& value) {
    try {
        return parse_int(value);
    } catch (const ParseError&) {
        throw CommandLineError(format("the value '{}' of {} is no whole number", value, option));
    }
}

// The base name that -o gives: the word without the ".csv" and ".log" at its end, so that
// "result.csv" and "run.log.csv" name the files "result_..." and "run_...". A ".csv" elsewhere
// stays ("my.csvdata").
std::string base_name_of(const std::string& word) {
    std::string name = word;
    while (name.ends_with(".csv") || name.ends_with(".log")) name.resize(name.size() - 4);
    return name;
}

}  // namespace

bool wants_usage(const std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (argv[i] == "-h" || argv[i] == "--help" || argv[i] == "-help") return true;
    return false;
}

bool looks_like_option(const std::string& word) {
    const auto letter = [&](std::size_t i) {
        return i < word.size() && std::isalpha(static_cast<unsigned char>(word[i])) != 0;
    };
    return word.starts_with("-") && (letter(1) || (word.starts_with("--") && letter(2)));
}

std::string usage_text(const std::string& progname) {
    // One row per console output; each is followed by a line end.
    const std::string indent(progname.size() + 1, ' ');
    const std::vector<std::string> rows = {
        "\nUsage:\n" + progname + " [-h] [-c <configfile>] [-o <outfile>] [-w] [-nof] [-dlo]",
        indent + "[-r <name>_a_in.csv] [-g <no_of_combinations> [-s <size>]]\n",
        "",
        format("Backtest for Veltrane {} ...", VTBotVersion),
        "",
        "",
        "This backtest gets the parameters to test and all other settings needed for",
        "the test from a backtest config file.",
        "",
        format("The default config file is '{}', but you can override this", BacktestConfig),
        "by using '-c <configfile>'.",
        "",
        "The output files are named from the base name 'vtbacktest': the parameter",
        "sets 'vtbacktest_a_in.csv', the results after each test interval",
        "'vtbacktest_[t]_out.csv', the final results 'vtbacktest_end_out.csv' and",
        "the protocol files of each run 'vtbacktest__[t]_[i].csv' and",
        "'vtbacktest__[t]_[i].log' ([t] stands for the test time interval a..g",
        "and [i] for the number (idx) of the parameter set, at least four digits).",
        "Override the base name by using '-o <outfile>'.",
        "",
        "",
        "\t-h:                print this help text (also --help or -help)",
        "",
        "",
        "\t-c <configfile>:   use another config file (INI format)",
        "",
        "\t-o <outfile>:      use another base name for all output files",
        "\t                   (a '.csv' or '.log' at its end is removed); with -r",
        "\t                   the base name comes from the -r file: -o before -r",
        "\t                   is replaced, -o after -r is ignored with a warning",
        "",
        "\t-nof:              no output files (CSV and LOG) for each parameter set",
        "",
        "\t-dlo:              download only (exit after downloading candle data)",
        "",
        "",
        "\t-r <filename>      start backtest with input file <filename>, a name",
        "\t                   ending in '_a_in.csv': '<name>_a_in.csv' gives the",
        "\t                   base name '<name>'",
        "",
        "",
        "\t-g <no_of_combinations>  generate only the parameter file, with this",
        "\t                   number of parameter sets (0: [test] max_combinations)",
        "",
        "\t-s <size>:         split parameter file in many smaller files",
        "\t                   with <size> combinations each file",
        "\t                   Use only with option -g!",
        "",
        "\t-w:                write all caches to disk (with cache_enable = yes)",
        "",
        "A word that starts with '-' and a letter and is no option is refused",
        "before anything is read or written.",
    };
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

CommandLine parse_command_line(const std::vector<std::string>& argv) {
    CommandLine cl;
    cl.BacktestConfig = BacktestConfig;
    // A mistyped option would otherwise be taken for a value, or ignored, and start a whole run
    // over the results of an earlier one.
    static const std::set<std::string> options = {"-c", "-o", "-g", "-s", "-r", "-w", "-nof", "-dlo"};
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (looks_like_option(argv[i]) && !options.contains(argv[i])) {
            print(format("\nSorry, '{}' is no option of this program: nothing was run.", argv[i]));
            console() << usage_text(argv.empty() ? std::string("vtbacktest") : argv[0]) << std::flush;
            throw ProgramExit(2, "unknown option");
        }
    ValueMode argmode = ValueMode::none;
    bool runinput_file = false;  // a -r value was taken
    for (const std::string& onearg : argv) {
        if (onearg == "-c") {
            argmode = ValueMode::config;
        } else if (onearg == "-o") {
            argmode = ValueMode::outfile;
        } else if (onearg == "-g") {
            argmode = ValueMode::generate;
            cl.prgmode = "generateonly";
        } else if (onearg == "-s") {
            argmode = ValueMode::split;
        } else if (onearg == "-r") {
            argmode = ValueMode::runinput;
            cl.prgmode = "runinput";
        } else if (onearg == "-w") {
            cl.write_cache = 1;
        } else if (onearg == "-nof") {
            cl.use_csvlogfiles = 0;
        } else if (onearg == "-dlo") {
            cl.flag_downloadonly = true;
        } else {
            // Any other word is a value of the last option that takes one.
            switch (argmode) {
                case ValueMode::none:
                    break;
                case ValueMode::config:
                    cl.BacktestConfig = onearg;
                    break;
                case ValueMode::outfile:
                    if (cl.prgmode != "runinput")
                        cl.outfile = base_name_of(onearg);
                    else
                        print("\nWarning - -o ignored because of using -r\n");
                    break;
                case ValueMode::generate:
                    cl.no_gen = whole_value("-g", onearg);
                    if (cl.no_gen < 0) {
                        print(format("\nSorry, -g needs a number of parameter sets of 0 or more (0: as many as [test] "
                                     "max_combinations), not {}.",
                                     onearg));
                        throw ProgramExit(2, "negative number of parameter sets");
                    }
                    break;
                case ValueMode::split:
                    cl.no_split = whole_value("-s", onearg);
                    break;
                case ValueMode::runinput:
                    cl.paramsfile_out = onearg;
                    if (!onearg.ends_with("_a_in.csv")) {
                        print("\nSorry, only files ending with 'a_in.csv' are supported!");
                        throw ProgramExit(2, "parameter file name refused");
                    }
                    cl.start_testinterval = "a";
                    cl.outfile = with_ending(onearg, "_a_in.csv", "");
                    runinput_file = true;
                    break;
            }
        }
    }
    // -g after -r would write the new sets under the name of the given file, over the user's sets.
    if (cl.prgmode == "generateonly" && runinput_file) {
        print(format("\nSorry, -g cannot follow -r: the generated parameter sets would overwrite the parameter file "
                     "'{}'. Use -r to run that file, or -g (with -o for another name) to generate new sets.",
                     cl.paramsfile_out));
        throw ProgramExit(2, "-g after -r refused");
    }
    if (cl.prgmode == "backtestall" && cl.no_split > 0) {
        print("\nSorry, you can use split option -s for generation (option -g) only!");
        throw ProgramExit(2, "split option refused");
    }
    return cl;
}

}  // namespace vt
