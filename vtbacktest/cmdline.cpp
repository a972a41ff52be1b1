#include "vtbacktest/cmdline.hpp"

#include <cctype>
#include <string_view>
#include <utility>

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

// The options without a value.
bool is_flag(const std::string& word) { return word == "-w" || word == "-nof" || word == "-dlo"; }

// What an option with a value takes, or nullptr for a word that is no such option.
const char* value_of(const std::string& word) {
    if (word == "-c") return "a configuration file";
    if (word == "-o") return "a base name for the output files";
    if (word == "-g") return "a number of parameter sets";
    if (word == "-s") return "a number of parameter sets per file";
    if (word == "-r") return "a parameter-set file (<name>_a_in.csv)";
    return nullptr;
}

// A typographic dash (as a word processor or a web page puts in place of "-"), UTF-8 encoded:
// hyphen, non-breaking hyphen, figure dash, en dash, em dash, horizontal bar, minus sign.
bool starts_with_typographic_dash(const std::string& word) {
    for (const char* dash : {"\u2010", "\u2011", "\u2012", "\u2013", "\u2014", "\u2015", "\u2212"})
        if (word.starts_with(dash)) return true;
    return false;
}

// A word that can only be meant as an option: one that looks like one, a lone "-" or "--", or
// one that begins with a typographic dash. None of them is ever a value.
bool dash_word(const std::string& word) {
    return looks_like_option(word) || word == "-" || word == "--" || starts_with_typographic_dash(word);
}

std::string dash_hint(const std::string& word) {
    return starts_with_typographic_dash(word) ? " (it begins with a typographic dash, not with '-')" : "";
}

// Refuses the command line: the reason, the usage text, status 2. Nothing has been read or
// written at this point.
[[noreturn]] void refuse(const std::string& progname, const std::string& reason) {
    print(format("\nSorry, {}: nothing was run.", reason));
    console() << usage_text(progname) << std::flush;
    throw ProgramExit(2, "command line refused");
}

// A base name must name files: not empty, and not a folder alone ("runs/", ".", "runs/.."), which
// would give names such as "..zip" and "._end_out.csv" (hidden files) or "runs/_end_out.csv".
void refuse_base_name(const std::string& progname, const char* option, const std::string& value,
                      const std::string& base) {
    const std::size_t slash = base.rfind('/');
    const std::string_view last = std::string_view(base).substr(slash == std::string::npos ? 0 : slash + 1);
    if (last.empty() || last == "." || last == "..")
        refuse(progname, format("{} {} gives the base name '{}', which names {}: give a name, such as "
                                "'runs/vtbacktest{}'",
                                option, value, base, base.empty() ? "no file" : "a folder, not a file",
                                option == std::string_view("-r") ? "_a_in.csv" : ""));
}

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
        "\t                   the base name comes from the -r file and -o is",
        "\t                   ignored with a warning",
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
        "\t-g <no_of_combinations>  generate only the parameter file with this many",
        "\t                   parameter sets (0: [test] max_combinations); not",
        "\t                   together with -r",
        "",
        "\t-s <size>:         split parameter file in many smaller files",
        "\t                   with <size> combinations each file (1 or more)",
        "\t                   Use only with option -g!",
        "",
        "\t-w:                write all caches to disk (with cache_enable = yes)",
        "",
        "An option with a value is given once, its value right after it; any other",
        "word (also a lone '-' or '--') is refused before anything is read or written.",
    };
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

CommandLine parse_command_line(const std::vector<std::string>& argv) {
    CommandLine cl;
    cl.BacktestConfig = BacktestConfig;
    const std::string progname = argv.empty() ? std::string("vtbacktest") : argv[0];

    // The words as options and their values, before any value is used: a word that is neither
    // would otherwise be dropped or taken for something the user did not write, and start a whole
    // run over the results of an earlier one.
    std::vector<std::pair<std::string, std::string>> given;  // option, value ("" for a flag)
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& word = argv[i];
        if (is_flag(word)) {
            // A flag given again changes nothing (a wrapper may add -nof to the user's options).
            given.emplace_back(word, std::string());
            continue;
        }
        const char* what = value_of(word);
        if (!what) {
            if (dash_word(word)) refuse(progname, format("'{}' is no option of this program{}", word, dash_hint(word)));
            std::string where;  // what the word follows
            if (i > 1 && is_flag(argv[i - 1]))
                where = format(" ({} takes no value)", argv[i - 1]);
            else if (i > 2 && value_of(argv[i - 2]))
                where = format(" ({} takes one value, '{}')", argv[i - 2], argv[i - 1]);
            refuse(progname, format("'{}' is no option and no value of one{}. A value stands right after its "
                                    "option, as in -c my.ini",
                                    word, where));
        }
        if (i + 1 == argv.size() || argv[i + 1].empty())
            refuse(progname, format("{} needs {} right after it", word, what));
        const std::string& value = argv[i + 1];
        if (is_flag(value) || value_of(value))
            refuse(progname, format("{} needs {} right after it, not the option {}", word, what, value));
        if (dash_word(value)) refuse(progname, format("'{}' is no option of this program{}", value, dash_hint(value)));
        for (const auto& [option, earlier] : given)
            if (option == word)
                refuse(progname, format("{} is given twice ('{}', then '{}'): each option with a value is given once",
                                        word, earlier, value));
        given.emplace_back(word, value);
        ++i;
    }

    bool has_generate = false;
    const std::string* outfile_value = nullptr;  // the value of -o
    for (const auto& [option, value] : given) {
        if (option == "-w") {
            cl.write_cache = 1;
        } else if (option == "-nof") {
            cl.use_csvlogfiles = 0;
        } else if (option == "-dlo") {
            cl.flag_downloadonly = true;
        } else if (option == "-c") {
            cl.BacktestConfig = value;
        } else if (option == "-o") {
            outfile_value = &value;
        } else if (option == "-g") {
            has_generate = true;
            cl.no_gen = whole_value("-g", value);
            if (cl.no_gen < 0) {
                print(format("\nSorry, -g needs a number of parameter sets of 0 or more (0: as many as [test] "
                             "max_combinations), not {}.",
                             value));
                throw ProgramExit(2, "negative number of parameter sets");
            }
        } else if (option == "-s") {
            cl.no_split = whole_value("-s", value);
            if (cl.no_split < 1)
                refuse(progname, format("-s needs a number of parameter sets per file of 1 or more, not {}", value));
        } else if (option == "-r") {
            cl.prgmode = "runinput";
            cl.paramsfile_out = value;
            if (!value.ends_with("_a_in.csv")) {
                print("\nSorry, only files ending with 'a_in.csv' are supported!");
                throw ProgramExit(2, "parameter file name refused");
            }
            cl.start_testinterval = "a";
            cl.outfile = with_ending(value, "_a_in.csv", "");
            refuse_base_name(progname, "-r", value, cl.outfile);
        }
    }
    // -g draws sets and ends; -r runs the sets of a file: together one of them would be dropped
    // (and -g after -r would write the new sets over the user's file).
    if (has_generate && cl.prgmode == "runinput")
        refuse(progname, format("-g and -r cannot be used together: -g only draws parameter sets and writes them, -r "
                                "runs the sets of the file '{}'",
                                cl.paramsfile_out));
    if (has_generate) cl.prgmode = "generateonly";
    if (outfile_value) {
        if (cl.prgmode == "runinput") {
            print("\nWarning - -o ignored because of using -r\n");
        } else {
            cl.outfile = base_name_of(*outfile_value);
            refuse_base_name(progname, "-o", *outfile_value, cl.outfile);
        }
    }
    if (cl.prgmode == "backtestall" && cl.no_split > 0) {
        print("\nSorry, you can use split option -s for generation (option -g) only!");
        throw ProgramExit(2, "split option refused");
    }
    return cl;
}

}  // namespace vt
