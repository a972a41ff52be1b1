#include "vtbacktest/cmdline.hpp"

#include "platform/core/exit.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbacktest/internal.hpp"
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

}  // namespace

bool wants_usage(const std::vector<std::string>& argv) { return argv.size() == 2 && argv[1] == "-h"; }

std::string usage_text(const std::string& progname) {
    // One row per console output; each is followed by a line end.
    const std::vector<std::string> rows = {
        "\nUsage:\n" + progname + " [-c <configfile>] [-o <outfile>] [-w]\n",
        "",
        format("Backtest for Veltrane {} ...", VTBotVersion),
        "",
        "",
        "This backtests gets the parameters and all other parameters needed for the",
        "test from a backtest config file.",
        "",
        "The default config file is 'vtbacktest07.ini', but you can override this",
        "by using '-c <configfile>'",
        "",
        "The default protocol files are written to 'vtbacktest_[t]_[i].csv' and",
        "'vtbacktest_[t]_[i].log' ([t] stands for current test time interval a..e",
        "and [i] stands for current backtest number within test time interval).",
        "override this by using '-o <outfile>'",
        "",
        "",
        "\t-h:                print this help text",
        "",
        "",
        "\t-c <configfile>:   use another config file (INI format)",
        "",
        "\t-o <outfile>:      use another base name for all output files",
        "\t                   Hint: You can't use -o together with -r!",
        "",
        "\t-nof:              no output files (CSV and LOG) for each parameter set",
        "",
        "\t-dlo:              download only (exit after downloading candle data)",
        "",
        "",
        "\t-r <filename>      start backtest with input file <filename>",
        "\t                   Because of <filename> using -o <outfile> is not neccessary!",
        "",
        "",
        "\t-g <no_of_combinations>  generate only the parameter file",
        "",
        "\t-s <size>:         split parameter file in many smaller files",
        "\t                   with <size> combinations each file",
        "\t                   Use only with option -g!",
        "",
        "\t-w:                write all caches to disk",
        "",
    };
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

CommandLine parse_command_line(const std::vector<std::string>& argv) {
    CommandLine cl;
    cl.BacktestConfig = BacktestConfig;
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
                        cl.outfile = replace_all(replace_all(onearg, ".csv", ""), ".log", "");
                    else
                        print("\nWarning - -o ignored because of using -r\n");
                    break;
                case ValueMode::generate:
                    cl.no_gen = whole_value("-g", onearg);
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
                    cl.outfile = replace_all(onearg, "_a_in.csv", "");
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
