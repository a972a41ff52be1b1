#pragma once
// The backtest program's command line:
//
//   vtbacktest [-h] [-c <configfile>] [-o <outfile>] [-w] [-nof] [-dlo] [-r <file>_a_in.csv]
//              [-g <no_of_combinations> [-s <size>]]
//
// Options are whole words, matched exactly. "-h", "--help" and "-help" print the usage text
// wherever they stand. A value stands right after its option (-c, -o, -g, -s, -r) and is never
// an option or a word that looks like one ("-" or "--" and a letter, a lone "-" or "--", a word
// that begins with a typographic dash); a negative number is a value ("-g -5" is refused for its
// number). An option with a value is given once; a flag (-w, -nof, -dlo) given again changes
// nothing. Every other word, an option without its value, an option with a value given twice, -s
// below 1 and -g together with -r are refused before anything is read or written, so that a typo
// never starts a run over the results of an earlier one.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vt {

// A value of -g or -s that is no whole number.
class CommandLineError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What the command line sets, with the values it starts from.
struct CommandLine {
    std::string BacktestConfig = "vtbacktest.ini";        // configuration file (-c)
    std::string outfile = "vtbacktest";                   // base name of every output file (-o, -r)
    std::string prgmode = "backtestall";                  // "backtestall", "generateonly" (-g), "runinput" (-r)
    std::string paramsfile_out = "vt_backtest_a_in.csv";  // the parameter-set file given with -r
    std::int64_t no_gen = 0;                              // sets to generate (-g); 0 = as configured
    std::int64_t no_split = 0;                            // sets per generated file (-s); 0 = one file
    std::string start_testinterval = "a";                 // first test interval to run
    int write_cache = 0;                                  // -w: load all caches once and write them
    int use_csvlogfiles = 1;                              // -nof: 0, no run protocols and run logs
    bool flag_downloadonly = false;                       // -dlo: end once the candles are there
};

// True when a word after the invocation name asks for the usage text: "-h", "--help" or "-help".
bool wants_usage(const std::vector<std::string>& argv);

// True for a word that looks like an option: "-" or "--" followed by a letter ("-x", "--nof"),
// not a negative number ("-5") or a lone "-".
bool looks_like_option(const std::string& word);

// The usage text as printed, `progname` in its first lines.
std::string usage_text(const std::string& progname);

// Reads the arguments (the invocation name first). Prints the warning for -o with -r (the base
// name comes from the -r file). A command line refused as told above (its "\nSorry, ..." message
// names the word and is followed by the usage text), a -r value that does not end with
// "_a_in.csv", a base name that names no file (empty, or a folder: "runs/", ".", "runs/.."), a
// negative -g count and -s without -g or -r print their "\nSorry, ..." message and end the program
// (vt::ProgramExit 2); a value of -g or -s that is no whole number throws CommandLineError.
CommandLine parse_command_line(const std::vector<std::string>& argv);

}  // namespace vt
