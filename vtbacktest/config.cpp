// Stage 2 of the backtest program: the configuration file and the test intervals.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/driver_internal.hpp"
#include "vtbacktest/internal.hpp"
#include "vtbacktest/optimizer.hpp"
#include "vtbacktest/strategies.hpp"
#include "vthelper/strattimetable.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt {
namespace {

using btdetail::fail_after_pause;
using btdetail::print;

bool all_digits(std::string_view text, std::size_t min_len, std::size_t max_len) {
    if (text.size() < min_len || text.size() > max_len) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Seconds of a candle length, or 0 for a text that names none.
std::int64_t candle_seconds(const std::string& period) {
    return is_candle_length(period) ? timetext_seconds(period).value_or(0) : 0;
}

// Where a value holds a '#' or ';': that it belongs to the value (the INI reader takes a comment
// only on a line of its own); "" otherwise.
std::string comment_note(const std::string& value) {
    const std::size_t at = value.find_first_of("#;");
    if (at == std::string::npos) return "";
    return format("a '{}' after a value belongs to the value: only a line that begins with '#' or ';' is a comment",
                  std::string(1, value[at]));
}
// The same in parentheses after a blank.
std::string comment_hint(const std::string& value) {
    const std::string note = comment_note(value);
    return note.empty() ? note : " (" + note + ")";
}

// A setting that makes no sense: the section, the key, the value as written, the file and what it
// needs.
[[noreturn]] void setting_refused(const BacktestRun& run, const std::string& section, const std::string& key,
                                  const std::string& needs) {
    const std::string& value = run.cfg(section, key);
    fail_after_pause(format("\nError - [{}] {} = {} in '{}': {}{}.\n", section, key, shown_text(value),
                            run.cl.BacktestConfig, needs, comment_hint(value)));
}
[[noreturn]] void setting_refused(const BacktestRun& run, const std::string& key, const std::string& needs) {
    setting_refused(run, "test", key, needs);
}

// A fault of the strategy section, with the section and the file.
[[noreturn]] void section_refused(const BacktestRun& run, const std::string& fault) {
    fail_after_pause(format("\nError - [{}] in '{}': {}.\n", run.strategy, run.cl.BacktestConfig, fault));
}

// A warning of the configuration: one console line.
void warn(const std::string& text) { print("Warning - " + text); }

// The decimal of [test] key, refused unless it lies within lowest .. highest (nan never does).
double test_decimal(const BacktestRun& run, const std::string& key, double lowest, double highest,
                    const std::string& needs) {
    const double value = run.cfg_double("test", key);
    if (!(value >= lowest && value <= highest)) setting_refused(run, key, needs);
    return value;
}

// The candidates of a configuration value that the optimizer draws from: every word but the
// empty one and "-" (the optimizer's own refusals), each once.
std::vector<std::string> drawable_candidates(const std::string& value) {
    std::vector<std::string> out;
    for (std::string& candidate : split_candidates(value))
        if (!candidate.empty() && candidate != "-" && std::find(out.begin(), out.end(), candidate) == out.end())
            out.push_back(std::move(candidate));
    return out;
}

// The fault of one candidate of `key = value` as its strategy tells it ("sl_usage is #: a switch
// takes yes or no"), with the value as written where it holds more than that candidate: "sl_usage
// is # (a candidate of sl_usage = yes # note; ...): ...".
std::string candidate_fault(const std::string& key, const std::string& value, const std::string& candidate,
                            std::string fault) {
    const std::string hint = comment_hint(value), note = comment_note(value);
    if (value == candidate) return fault + hint;
    const std::string written =
        format("a candidate of {} = {}{}", key, shown_text(value), note.empty() ? "" : "; " + note);
    const std::string head = format("{} is {}", key, shown_text(candidate));
    if (fault.starts_with(head) && (fault.size() == head.size() || fault[head.size()] == ':')) {
        fault.insert(head.size(), " (" + written + ")");
        return fault;
    }
    return format("{} = {}, its candidate {}: {}{}", key, shown_text(value), shown_text(candidate), fault, hint);
}

// The values as written of the keys that `lists` names, where a value is more than the candidate
// tried, for the message of a combination that cannot run: "len_max = 120 168, sl_candlecount =
// 24 500"; "" where none is.
std::string written_values(const IniSection& section,
                           const std::vector<std::pair<std::string, std::vector<std::string>>>& lists) {
    std::string text;
    for (const auto& [key, candidates] : lists) {
        const std::string& value = section.at(key);
        if (value == candidates.front()) continue;
        text += format("{}{} = {}", text.empty() ? "" : ", ", key, shown_text(value));
    }
    return text;
}

// The candidates that a judgement of keys together tries (see CandidatePick).
std::vector<std::string> picked_candidates(std::vector<std::string> candidates, CandidatePick pick) {
    if (pick == CandidatePick::each || candidates.empty()) return candidates;
    std::optional<std::int64_t> best;
    std::string chosen;
    for (const std::string& candidate : candidates) {
        std::int64_t number = 0;
        try {
            number = parse_int(candidate);
        } catch (const ParseError&) {
            return {candidate};  // its reader tells it
        }
        if (!best || (pick == CandidatePick::most ? number > *best : number < *best)) {
            best = number;
            chosen = candidate;
        }
    }
    return {chosen};
}

// The keys that the strategy judges together, with every combination of their candidates that
// can make the judgement fail: each one the optimizer could draw into a set that cannot run (a
// count beyond the candles a pair holds with the shortest look-back, sl_candlecount under
// sl_usage yes, ...) is refused with its keys and values before any set is drawn.
void check_candidate_combinations(const BacktestRun& run, const TradeAbstractStrategy& strat,
                                  const IniSection& section) {
    for (const JointKeys& group : strat.strat_jointkeys()) {
        std::vector<std::pair<std::string, std::vector<std::string>>> lists;
        bool drawn = false;  // some key of the group has more than one candidate
        for (const JointKey& joint : group) {
            const auto it = section.find(std::string(joint.key));
            if (it == section.end()) continue;
            std::vector<std::string> candidates = drawable_candidates(it->second);
            drawn = drawn || candidates.size() > 1;
            candidates = picked_candidates(std::move(candidates), joint.pick);
            if (!candidates.empty()) lists.emplace_back(std::string(joint.key), std::move(candidates));
        }
        if (lists.empty()) continue;
        std::vector<std::size_t> at(lists.size(), 0);
        for (;;) {
            StratConfig probe;
            for (std::size_t k = 0; k < lists.size(); ++k)
                probe.insert_or_assign(lists[k].first, ConfigValue(lists[k].second[at[k]]));
            const std::string fault =
                join_faults(strat.strat_configfault(probe), strat.strat_candlefault(probe, CandleHolder::backtest));
            if (!fault.empty()) {
                const std::string written = written_values(section, lists);
                if (drawn)
                    section_refused(run, fault + " (the optimizer can draw these candidates into one set" +
                                             (written.empty() ? "" : ": " + written) + ")");
                section_refused(run, fault + (written.empty() ? "" : " (as written: " + written + ")"));
            }
            std::size_t k = 0;
            while (k < lists.size() && ++at[k] == lists[k].second.size()) at[k++] = 0;
            if (k == lists.size()) break;
        }
    }
}

// The keys of the section that the strategy reads in every run (or where its stop loss runs,
// with a candidate sl_usage of yes) and the section lacks: the parameter file cannot hold a
// set without them, and a run would stop at its first reading.
void check_missing_keys(const BacktestRun& run, const TradeAbstractStrategy& strat, const IniSection& section) {
    StratConfig probe = to_stratconfig(section);
    if (const auto usage = section.find("sl_usage"); usage != section.end()) {
        const std::vector<std::string> candidates = drawable_candidates(usage->second);
        if (std::find(candidates.begin(), candidates.end(), "yes") != candidates.end())
            probe.insert_or_assign("sl_usage", ConfigValue("yes"));
    }
    const std::string fault = strat.strat_missingfault(probe, CandleHolder::backtest);
    if (!fault.empty()) section_refused(run, fault);
}

// The candidates of reinvest below 0 or above 50 per cent, which its readers hold at 0 or 50, told
// once.
void warn_reinvest_held(const BacktestRun& run, const TradeAbstractStrategy& strat, const IniSection& section) {
    const auto it = section.find("reinvest");
    if (it == section.end()) return;
    ReinvestHeld held;
    for (const std::string& candidate : drawable_candidates(it->second)) held.add(strat.strat_configkeys(), candidate);
    if (held.empty()) return;
    warn(format("[{}] reinvest in '{}': {}.", run.strategy, run.cl.BacktestConfig, held.text()));
}

// Every candidate value of the strategy section, judged by the strategy as it reads such a value,
// before any candle is loaded or any set is drawn: a count, length or share that makes no sense,
// a switch other than yes or no and a number that is none are refused with the section, the file,
// the key and the value; so is a section that lacks a key that every run reads. Where sets are
// drawn from the candidates (not with -r), the keys judged together are judged for every
// combination that can be drawn. A strategy this backtester does not hold (`strat` none) is told
// later.
void check_strategy_candidates(const BacktestRun& run, const TradeAbstractStrategy* strat) {
    const auto section = run.config.find(run.strategy);
    if (!strat || section == run.config.end()) return;
    for (const auto& [key, value] : section->second)
        for (const std::string& candidate : drawable_candidates(value)) {
            const StratConfig probe{{key, ConfigValue(candidate)}};
            const std::string fault = join_faults(strat->strat_configfault(probe), strat->strat_backtestfault(probe));
            if (!fault.empty()) section_refused(run, candidate_fault(key, value, candidate, fault));
        }
    if (!run.runinput()) check_candidate_combinations(run, *strat, section->second);
    check_missing_keys(run, *strat, section->second);
    warn_reinvest_held(run, *strat, section->second);
}

// The candidate lists of the strategy section as the optimizer takes them, told with the section
// and the file at load: an empty candidate (two blanks in a row) or "-" ends the program here,
// not after every candle has been loaded.
void check_candidate_lists(const BacktestRun& run) {
    const auto section = run.config.find(run.strategy);
    if (section == run.config.end()) return;
    for (const auto& [key, value] : section->second) {
        const std::string note = comment_note(value);
        refuse_wrong_candidate(key, split_candidates(value),
                               format(" (section [{}] of '{}'{})", run.strategy, run.cl.BacktestConfig,
                                      note.empty() ? "" : "; " + note));
    }
}

// The letters of the test intervals.
constexpr const char* kIntervalLetters[] = {"a", "b", "c", "d", "e", "f", "g"};

// The keys of [test], [common] and [debug] that the program reads, each with whether a run needs
// it and whether generate-only mode reads it (it stops after the test intervals and the
// parameter sets).
struct ProgramKey {
    const char* section;
    const char* key;
    bool required;
    bool generate;
};
constexpr ProgramKey kProgramKeys[] = {
    {"test", "strategy", true, true},
    {"test", "max_combinations", true, true},
    {"test", "volume_min", true, true},
    {"test", "price_min", true, true},
    {"test", "strat_firststratcheck", false, false},
    {"test", "zip_logcsv", false, false},
    {"test", "zip_prg", false, false},
    {"test", "zip_args", false, false},
    {"test", "dustlimit_usdt", true, false},
    {"test", "startbalance_usdt", true, false},
    {"test", "fees", true, false},
    {"test", "spread", true, false},
    {"test", "cryptocompare_key", true, false},
    {"test", "cryptocompare_apiurl", false, false},
    {"test", "filter_keep_best", true, true},
    {"test", "test_abort_at_maxdd", true, true},
    {"common", "pairslist", true, false},
    {"common", "rangelist", true, false},
    {"common", "backtest_list", false, false},
    {"debug", "debug_vtbacktest", true, true},
    {"debug", "debug_vthelper", true, false},
};

// The keys the program reads from `section` ([test], [common], [debug] or the strategy's).
std::vector<std::string> known_keys(const BacktestRun& run, const TradeAbstractStrategy* strat,
                                    const std::string& section) {
    std::vector<std::string> known;
    if (section == run.strategy) {
        if (strat)
            for (const ConfigKey& entry : strat->strat_configkeys()) known.emplace_back(entry.key);
        return known;
    }
    for (const ProgramKey& entry : kProgramKeys)
        if (section == entry.section) known.emplace_back(entry.key);
    if (section == "test")
        for (const char* t : kIntervalLetters) {
            known.push_back(format("{}_startdate", t));
            known.push_back(format("{}_enddate", t));
        }
    // The chosen strategy's debug key is read; the others may stand in a configuration shared by
    // several strategies.
    if (section == "debug")
        for (const char* strategy : kBacktestStrategies) known.push_back(format("debug_vtstrat_{}", strategy));
    return known;
}

// A key that nothing reads, in a section that the program reads, is told in one line with the
// known key nearest to it; it is not refused. In the strategy's section, where the sets are drawn
// (not with -r), such a key is a column of every set and takes a draw of each: the line says so.
// `strat`: the chosen strategy, none where this backtester does not hold it.
void warn_unknown_keys(const BacktestRun& run, const TradeAbstractStrategy* strat) {
    for (const std::string& name : {std::string("test"), std::string("common"), std::string("debug"), run.strategy}) {
        const auto section = run.config.find(name);
        if (section == run.config.end() || (name == run.strategy && !strat)) continue;
        const std::vector<std::string> known = known_keys(run, strat, name);
        const std::vector<std::string_view> known_views(known.begin(), known.end());
        for (const auto& [key, value] : section->second) {
            if (std::find(known.begin(), known.end(), key) != known.end()) continue;
            const std::optional<std::string_view> nearest = nearest_key(key, known_views);
            const bool drawn = name == run.strategy && !run.runinput();
            std::string what = "nothing reads this key";
            std::vector<std::string> notes;  // in one pair of parentheses
            if (drawn) {
                what += ", yet it is a column of every parameter set and takes a draw of its own for each set, so "
                        "the draw takes other sets than without it";
                if (const std::size_t n = drawable_candidates(value).size(); n > 1)
                    notes.push_back(
                        format("its {} candidates make sets that differ in this key alone and run alike", n));
            }
            if (nearest)
                notes.push_back(format("did you mean {}?", *nearest));
            else if (!drawn)
                notes.emplace_back("it is ignored");
            std::string noted;
            for (const std::string& note : notes) noted += (noted.empty() ? " (" : "; ") + note;
            warn(format("[{}] {} in '{}': {}{}.", name, shown_text(key), run.cl.BacktestConfig, what,
                        noted.empty() ? noted : noted + ")"));
        }
    }
}

// The keys that a run needs, refused at load where they are missing, not after the candles.
void check_required_keys(const BacktestRun& run) {
    for (const ProgramKey& entry : kProgramKeys)
        if (entry.required && (entry.generate || !run.generateonly())) (void)run.cfg(entry.section, entry.key);
    if (!run.generateonly()) (void)run.cfg("debug", "debug_vtstrat_" + run.strategy);
}

// A debug level: a whole number that an int holds.
void check_debug_level(const BacktestRun& run, const std::string& key) {
    if (!run.has("debug", key)) return;
    const std::optional<std::int64_t> level = read_int(run.cfg("debug", key));
    if (!level || *level < std::numeric_limits<int>::min() || *level > std::numeric_limits<int>::max())
        setting_refused(run, "debug", key,
                        format("a debug level needs a whole number from {} to {}", std::numeric_limits<int>::min(),
                               std::numeric_limits<int>::max()));
}

// The range coins that the pair list does not hold: the strategies judge the market range
// without them (a warning, no refusal).
void warn_range_outside_pairs(const BacktestRun& run) {
    if (!run.has("common", "rangelist") || !run.has("common", "pairslist")) return;
    std::vector<std::string> pairs = {"BTC/USDT"};
    for (const std::string& word : split_candidates(to_upper(run.cfg("common", "pairslist"))))
        if (!word.empty()) pairs.push_back(word);
    std::vector<std::string> outside;
    for (const std::string& word : split_candidates(to_upper(run.cfg("common", "rangelist"))))
        if (!word.empty() && std::find(pairs.begin(), pairs.end(), word) == pairs.end() &&
            std::find(outside.begin(), outside.end(), word) == outside.end())
            outside.push_back(shown_text(word));
    if (outside.empty()) return;
    warn(format("[common] rangelist in '{}' names {}, which [common] pairslist does not hold: the market range is "
                "judged without {}.",
                run.cl.BacktestConfig, listed(outside), outside.size() == 1 ? "it" : "them"));
}

// The date of [test] key as epoch seconds; an error names the key and the file.
double date_of(const BacktestRun& run, const std::string& key) {
    try {
        return parse_local_date(run.cfg("test", key));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(format("[test] {} in '{}': {}", key, run.cl.BacktestConfig, e.what()));
    }
}

// "quadreg, ma3, rebal and new"
std::string strategy_names() {
    return listed(std::vector<std::string>(std::begin(kBacktestStrategies), std::end(kBacktestStrategies)));
}

const char* banner_of(const std::string& strategy) {
    if (strategy == "quadreg") return "Backtesting QuadReg with {} candles\n";
    if (strategy == "ma3") return "Backtesting MovingAverages3 with {} candles\n";
    if (strategy == "rebal") return "Backtesting Rebalancing with {} candles\n";
    return "Backtesting new ideas with {} candles\n";
}

}  // namespace

void btdetail::fail_after_pause(const std::string& message) {
    print(message);
    current_clock().sleep(3);
    throw ProgramExit(1, "self-reported error");
}

const std::string& BacktestRun::cfg(const std::string& section, const std::string& key) const {
    auto sec = config.find(section);
    if (sec == config.end())
        throw std::out_of_range(format("the configuration file '{}' has no section [{}]", cl.BacktestConfig, section));
    auto it = sec->second.find(key);
    if (it == sec->second.end())
        throw std::out_of_range(
            format("the configuration file '{}' has no key '{}' in section [{}]", cl.BacktestConfig, key, section));
    return it->second;
}

bool BacktestRun::has(const std::string& section, const std::string& key) const {
    auto sec = config.find(section);
    return sec != config.end() && sec->second.contains(key);
}

std::int64_t BacktestRun::cfg_int(const std::string& section, const std::string& key) const {
    const std::string& text = cfg(section, key);
    try {
        return parse_int(text);
    } catch (const ParseError&) {
        throw std::invalid_argument(format("[{}] {} = '{}' in '{}' is no whole number{}", section, key,
                                           shown_text(text), cl.BacktestConfig, comment_hint(text)));
    }
}

double BacktestRun::cfg_double(const std::string& section, const std::string& key) const {
    const std::string& text = cfg(section, key);
    try {
        return parse_double(text);
    } catch (const ParseError&) {
        throw std::invalid_argument(format("[{}] {} = '{}' in '{}' is no decimal number{}", section, key,
                                           shown_text(text), cl.BacktestConfig, comment_hint(text)));
    }
}

double parse_local_date(const std::string& text) {
    const std::size_t d1 = text.find('-');
    const std::size_t d2 = d1 == std::string::npos ? d1 : text.find('-', d1 + 1);
    const auto bad = [&] {
        return std::invalid_argument(format("'{}' is no date of the form day-month-year (31-12-2024)", shown_text(text)));
    };
    if (d2 == std::string::npos) throw bad();
    const std::string_view day(text.data(), d1), month(text.data() + d1 + 1, d2 - d1 - 1),
        year(text.data() + d2 + 1, text.size() - d2 - 1);
    if (!all_digits(day, 1, 2) || !all_digits(month, 1, 2) || !all_digits(year, 4, 4)) throw bad();
    std::tm tm{};
    tm.tm_mday = static_cast<int>(parse_int(day));
    tm.tm_mon = static_cast<int>(parse_int(month)) - 1;
    tm.tm_year = static_cast<int>(parse_int(year)) - 1900;
    tm.tm_isdst = -1;  // the system decides daylight saving
    const int want_mday = tm.tm_mday, want_mon = tm.tm_mon;
    if (want_mday < 1 || want_mon < 0 || want_mon > 11) throw bad();
    const std::time_t t = std::mktime(&tm);
    // mktime rolls 31-02 over into March: such a day is no date.
    if (tm.tm_mday != want_mday || tm.tm_mon != want_mon) throw bad();
    return static_cast<double>(t);
}

namespace {

// The file read into run.config, the program's debug level set, and the strategy named; every
// debug level a value the modules take.
void read_configuration_file(BacktestRun& run) {
    const std::string& file = run.cl.BacktestConfig;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) fail_after_pause(format("\nError - couldn't find config file '{}'.\n", file));

    print(format("Loading backtest config from file '{}' ...\n", file));
    run.config = read_ini_file(file);

    check_debug_level(run, "debug_vtbacktest");
    vt_setdebug(run.cfg("debug", "debug_vtbacktest"));

    run.strategy = run.cfg("test", "strategy");
    if (strategy_titles(run.strategy).empty())
        fail_after_pause(format("\nError - unknown strategy '{}' ([test] strategy in '{}'; the strategies are {})",
                                run.strategy, file, strategy_names()));

    for (const char* strategy : kBacktestStrategies) check_debug_level(run, format("debug_vtstrat_{}", strategy));
    check_debug_level(run, "debug_vthelper");
}

// The number of parameter sets to draw (at least those of one file of a split).
void read_set_count(BacktestRun& run) {
    run.max_combinations = run.cfg_int("test", "max_combinations");
    // No set gives no result: every interval and the final ranking would be empty.
    if (run.max_combinations < 1)
        setting_refused(run, "max_combinations", "the number of parameter sets needs 1 or more (no set gives no result)");
    run.no_combinations = static_cast<double>(run.max_combinations);
    if (run.cl.no_split > 0 && static_cast<double>(run.cl.no_split) > run.no_combinations) {
        run.max_combinations = run.cl.no_split;
        run.no_combinations = static_cast<double>(run.cl.no_split);
    }
}

// The limits of the daily median test.
void read_median_limits(BacktestRun& run) {
    if (!run.has("test", "volume_min") || !run.has("test", "price_min"))
        fail_after_pause("\nError - section [test] misses fields 'volume_min' or/and 'price_min'.\n");
    // The median tests pass a pair whose medians lie above the limits: any finite limit means
    // something (a negative one lets candles without volume or price pass).
    constexpr double most = std::numeric_limits<double>::max();
    run.medianvolume = test_decimal(run, "volume_min", -most, most, "the least median volume needs a finite number");
    run.medianprice = test_decimal(run, "price_min", -most, most, "the least median price needs a finite number");
}

// The test intervals: the letters from a on whose two dates are given, and the earliest start
// and latest end; told as they are found (not in generate-only mode).
void read_test_intervals(BacktestRun& run) {
    const std::string& file = run.cl.BacktestConfig;
    const bool quiet = run.generateonly();
    run.maxstartdate = -1.0;
    run.maxenddate = -1.0;
    if (!quiet) print("Checking test intervals");
    std::vector<std::string> kept;
    std::optional<std::string> left_out;  // the first letter without dates
    for (const std::string& t : run.list_testintervals) {
        const std::string start_key = t + "_startdate";
        const std::string end_key = t + "_enddate";
        const bool has_start = run.has("test", start_key);
        const bool has_end = run.has("test", end_key);
        // A date without the other, or an interval after a letter left out, would not be tested.
        if (has_start != has_end)
            fail_after_pause(format("\nError - [test] {} in '{}' has no {}: a test interval needs both dates.\n",
                                    has_start ? start_key : end_key, file, has_start ? end_key : start_key));
        if (!has_start) {
            if (!left_out) left_out = t;
            continue;
        }
        if (left_out)
            fail_after_pause(format("\nError - [test] {} and {} in '{}' follow no {}_startdate and {}_enddate: the "
                                    "test intervals run from a on without a letter left out, so interval {} would "
                                    "not be tested.\n",
                                    start_key, end_key, file, *left_out, *left_out, t));
        const std::string& start_text = run.cfg("test", start_key);
        const std::string& end_text = run.cfg("test", end_key);
        const double start = date_of(run, start_key);
        if (run.maxstartdate == -1.0 || start < run.maxstartdate) run.maxstartdate = start;
        const double end = date_of(run, end_key);
        if (run.maxenddate == -1.0 || end > run.maxenddate) run.maxenddate = end;
        // The end day itself is not tested: an interval must end after the day it starts.
        if (!(end > start))
            fail_after_pause(format("\nError - test interval {}: its end date {} is {} its start date {}, so it holds "
                                    "no day to test (the end day itself is not tested).\n",
                                    t, shown_text(end_text), end < start ? "before" : "the same as",
                                    shown_text(start_text)));
        if (!quiet) print(format("- found teststartdate = {}, testenddate = {}", start_text, end_text));
        kept.push_back(t);
    }
    run.list_testintervals = kept;
    if (kept.empty())
        fail_after_pause(
            "\nError - no test interval found: section [test] needs a_startdate and a_enddate (then b_startdate and "
            "b_enddate and so on up to g).\n");
    if (!quiet)
        print(format("Enclosing time interval:\n- maxstartdate = {}, maxenddate = {}\n",
                     local_time_text(static_cast<std::int64_t>(run.maxstartdate), "%d-%m-%Y"),
                     local_time_text(static_cast<std::int64_t>(run.maxenddate), "%d-%m-%Y")));
}

// The settings of the filter and the archive, judged in every mode.
void check_filter_settings(const BacktestRun& run) {
    constexpr double most = std::numeric_limits<double>::max();
    // The filter settings, read (and required) when the optimizer is set up, in every mode.
    if (run.has("test", "filter_keep_best"))
        test_decimal(run, "filter_keep_best", -most, most,
                     "the share of sets kept after each interval needs a finite number of per cent (held within 60 "
                     ".. 100)");
    if (run.has("test", "test_abort_at_maxdd"))
        test_decimal(run, "test_abort_at_maxdd", 0.0, most,
                     "the drawdown limit needs a finite fraction of the all-time high of 0 or more (0.5 for 50 per "
                     "cent; from 1 on no run is aborted)");
    // A switch takes yes or no in every mode: what it switches is then what the user wrote.
    if (run.has("test", "zip_logcsv") && !read_yesno(run.cfg("test", "zip_logcsv")))
        setting_refused(run, "zip_logcsv", format("a switch takes {}", kYesNoWords));
}

// The keys and values of the strategy's section are texts of every parameter set, which its files
// hold as UTF-8 and its checks and run logs show: a byte that is not UTF-8 in one of them is
// refused with the section, the key and the file.
void check_section_utf8(const BacktestRun& run) {
    const auto section = run.config.find(run.strategy);
    if (section == run.config.end()) return;
    for (const auto& [key, value] : section->second) {
        const std::optional<std::size_t> in_key = utf8_fault_at(key);
        const std::optional<std::size_t> in_value = in_key ? in_key : utf8_fault_at(value);
        if (!in_value) continue;
        const auto byte = static_cast<unsigned char>(in_key ? key[*in_key] : value[*in_value]);
        fail_after_pause(format("\nError - [{}] {} = {} in '{}': the {} holds a byte that is not UTF-8 (shown as "
                                "\\x{:02X}): save the file as UTF-8 text.\n",
                                run.strategy, shown_bytes(key), shown_bytes(value), run.cl.BacktestConfig,
                                in_key ? "key" : "value", byte));
    }
}

// The strategy's section: its keys, its candidate lists and the candle length, judged as the
// strategy reads them; a key that nothing reads is told.
void check_strategy_section(BacktestRun& run) {
    const std::string& file = run.cl.BacktestConfig;
    check_section_utf8(run);
    // The chosen strategy, made once for the judgements of its section.
    const std::unique_ptr<TradeAbstractStrategy> strat = create_backtest_strategy(run.strategy);
    warn_unknown_keys(run, strat.get());
    check_required_keys(run);
    check_candidate_lists(run);
    // One candle length for every set, told before the values that are judged with it (also in
    // generate-only mode: its sets could never run).
    run.period = run.cfg(run.strategy, "candle_length");
    run.period_secs = candle_seconds(run.period);
    if (run.period_secs == 0) {
        print(format("\nError - unknown period '{}' - expected 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d ([{}] candle_length "
                     "in '{}')",
                     run.period, run.strategy, file));
        throw ProgramExit(1, "unknown candle length");
    }
    check_strategy_candidates(run, strat.get());
}

// What the runs share: the test-time offset, the archive, the dust limit, the start balance, the
// costs of a fill and the trend caches.
void read_run_settings(BacktestRun& run) {
    const std::string& file = run.cl.BacktestConfig;
    constexpr double most = std::numeric_limits<double>::max();
    run.testtime_offset = 0;
    if (run.has("test", "strat_firststratcheck")) {
        const std::string text = replace_all(run.cfg("test", "strat_firststratcheck"), "h", "");
        try {
            run.testtime_offset = parse_int(text);
        } catch (const ParseError&) {
            throw std::invalid_argument(format("[test] strat_firststratcheck = '{}' in '{}' is no whole number of "
                                               "candles (optionally followed by h)",
                                               shown_text(run.cfg("test", "strat_firststratcheck")), file));
        }
    }


    run.zip_use = run.has("test", "zip_logcsv") && read_yesno(run.cfg("test", "zip_logcsv")) == true ? 1 : 0;

    print(format(banner_of(run.strategy), run.period));

    run.dustlimit_usdt = test_decimal(run, "dustlimit_usdt", 0.0, most, "the dust limit needs a number of USDT of 0 or more");
    run.startbalance_usdt = test_decimal(run, "startbalance_usdt", std::nextafter(0.0, 1.0), most,
                                         "the start balance needs a number of USDT above 0");
    // The final ranking multiplies the end balances of the intervals (rank_bal): with room for each
    // to grow a millionfold the product must stay a finite number.
    const std::size_t intervals = run.list_testintervals.size();
    const double largest_start =
        std::pow(10.0, std::floor(std::log10(most) / static_cast<double>(intervals)) - 6.0);
    if (run.startbalance_usdt > largest_start)
        setting_refused(run, "startbalance_usdt",
                        format("the final ranking multiplies the end balances of the {} test interval{} (rank_bal), "
                               "which must stay a finite number where each grows a millionfold, so the start balance "
                               "can be {} USDT at most",
                               intervals, intervals == 1 ? "" : "s", largest_start));
    run.equity = run.startbalance_usdt;
    // A fill keeps (1 - fees - spread) of the amount: each a cost of 0 or more per cent, together
    // below 100.
    const char* cost = "a cost in per cent needs a number of 0 or more, fees and spread together below 100";
    const double fees = test_decimal(run, "fees", 0.0, most, cost);
    const double spread = test_decimal(run, "spread", 0.0, most, cost);
    if (!(fees + spread < 100.0)) setting_refused(run, fees >= spread ? "fees" : "spread", cost);
    run.fees = fees / 100.0;
    run.spread = spread / 100.0;

    run.cache_enable = 0;
    if (run.has(run.strategy, "cache_enable") && read_yesno(run.cfg(run.strategy, "cache_enable")) == true) {
        run.cache_enable = 1;
        print("Cache enabled.\n");
    } else if (run.cl.write_cache == 1 && !run.cl.flag_downloadonly) {
        // -w writes the caches that the runs keep, and without cache_enable = yes they keep none.
        warn(format("-w writes no trend cache: [{}] in '{}' {} (the runs keep and -w writes the trend caches only "
                    "with cache_enable = yes).",
                    run.strategy, file,
                    run.has(run.strategy, "cache_enable")
                        ? format("has cache_enable = {}", shown_text(run.cfg(run.strategy, "cache_enable")))
                        : std::string("has no cache_enable")));
    }
}

}  // namespace

void load_configuration(BacktestRun& run) {
    read_configuration_file(run);
    read_set_count(run);
    read_median_limits(run);
    read_test_intervals(run);
    check_filter_settings(run);
    check_strategy_section(run);
    if (run.generateonly()) return;
    warn_range_outside_pairs(run);
    read_run_settings(run);
}

}  // namespace vt
