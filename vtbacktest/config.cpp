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
    static const std::pair<const char*, std::int64_t> lengths[] = {{"1d", 86400}, {"4h", 14400}, {"2h", 7200},
                                                                   {"1h", 3600},  {"30m", 1800}, {"15m", 900},
                                                                   {"5m", 300},   {"1m", 60}};
    for (const auto& [text, seconds] : lengths)
        if (period == text) return seconds;
    return 0;
}

// A setting of [test] that makes no sense: the key, the value as written and what it needs.
[[noreturn]] void setting_refused(const BacktestRun& run, const std::string& key, const std::string& needs) {
    fail_after_pause(format("\nError - [test] {} = {}: {}.\n", key, shown_text(run.cfg("test", key)), needs));
}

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
            if (!fault.empty())
                fail_after_pause(format("\nError - [{}] {}{}.\n", run.strategy, fault,
                                        drawn ? " (the optimizer can draw these candidates into one set)" : ""));
            std::size_t k = 0;
            while (k < lists.size() && ++at[k] == lists[k].second.size()) at[k++] = 0;
            if (k == lists.size()) break;
        }
    }
}

// Every candidate value of the strategy section, judged by the strategy as it reads such a value,
// before any candle is loaded or any set is drawn: a count, length or share that makes no sense
// is refused with its key and value. Where sets are drawn from the candidates (not with -r),
// the keys judged together are judged for every combination that can be drawn. A strategy this
// backtester does not hold is told later.
void check_strategy_candidates(const BacktestRun& run) {
    const std::unique_ptr<TradeAbstractStrategy> strat = create_backtest_strategy(run.strategy);
    const auto section = run.config.find(run.strategy);
    if (!strat || section == run.config.end()) return;
    for (const auto& [key, value] : section->second)
        for (const std::string& candidate : drawable_candidates(value)) {
            const std::string fault = strat->strat_configfault(StratConfig{{key, ConfigValue(candidate)}});
            if (!fault.empty()) fail_after_pause(format("\nError - [{}] {}.\n", run.strategy, fault));
        }
    if (!run.runinput()) check_candidate_combinations(run, *strat, section->second);
}

// The candidate lists of the strategy section as the optimizer takes them, told with the section
// and the file at load: an empty candidate (two blanks in a row) or "-" ends the program here,
// not after every candle has been loaded.
void check_candidate_lists(const BacktestRun& run) {
    const auto section = run.config.find(run.strategy);
    if (section == run.config.end()) return;
    const std::string where = format(" (section [{}] of '{}')", run.strategy, run.cl.BacktestConfig);
    for (const auto& [key, value] : section->second) refuse_wrong_candidate(key, split_candidates(value), where);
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
    std::string names;
    const std::size_t n = std::size(kBacktestStrategies);
    for (std::size_t i = 0; i < n; ++i)
        names += std::string(i == 0 ? "" : i + 1 == n ? " and " : ", ") + kBacktestStrategies[i];
    return names;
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
        throw std::invalid_argument(format("[{}] {} = '{}' is no whole number", section, key, shown_text(text)));
    }
}

double BacktestRun::cfg_double(const std::string& section, const std::string& key) const {
    const std::string& text = cfg(section, key);
    try {
        return parse_double(text);
    } catch (const ParseError&) {
        throw std::invalid_argument(format("[{}] {} = '{}' is no decimal number", section, key, shown_text(text)));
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

void load_configuration(BacktestRun& run) {
    const std::string& file = run.cl.BacktestConfig;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) fail_after_pause(format("\nError - couldn't find config file '{}'.\n", file));

    print(format("Loading backtest config from file '{}' ...\n", file));
    run.config = read_ini_file(file);

    vt_setdebug(run.cfg("debug", "debug_vtbacktest"));

    run.strategy = run.cfg("test", "strategy");
    if (strategy_titles(run.strategy).empty())
        fail_after_pause(format("\nError - unknown strategy '{}' ([test] strategy in '{}'; the strategies are {})",
                                run.strategy, file, strategy_names()));

    run.max_combinations = run.cfg_int("test", "max_combinations");
    // No set gives no result: every interval and the final ranking would be empty.
    if (run.max_combinations < 1)
        setting_refused(run, "max_combinations", "the number of parameter sets needs 1 or more (no set gives no result)");
    run.no_combinations = static_cast<double>(run.max_combinations);
    if (run.cl.no_split > 0 && static_cast<double>(run.cl.no_split) > run.no_combinations) {
        run.max_combinations = run.cl.no_split;
        run.no_combinations = static_cast<double>(run.cl.no_split);
    }

    if (!run.has("test", "volume_min") || !run.has("test", "price_min"))
        fail_after_pause("\nError - section [test] misses fields 'volume_min' or/and 'price_min'.\n");
    // The median tests pass a pair whose medians lie above the limits: any finite limit means
    // something (a negative one lets candles without volume or price pass).
    const double most = std::numeric_limits<double>::max();
    run.medianvolume = test_decimal(run, "volume_min", -most, most, "the least median volume needs a finite number");
    run.medianprice = test_decimal(run, "price_min", -most, most, "the least median price needs a finite number");

    // Test intervals: the letters from a on whose two dates are given.
    const bool quiet = run.generateonly();
    run.maxstartdate = -1.0;
    run.maxenddate = -1.0;
    if (!quiet) print("Checking test intervals");
    std::vector<std::string> kept;
    for (const std::string& t : run.list_testintervals) {
        if (!run.has("test", t + "_startdate") || !run.has("test", t + "_enddate")) break;
        const std::string& start_text = run.cfg("test", t + "_startdate");
        const std::string& end_text = run.cfg("test", t + "_enddate");
        const double start = date_of(run, t + "_startdate");
        if (run.maxstartdate == -1.0 || start < run.maxstartdate) run.maxstartdate = start;
        const double end = date_of(run, t + "_enddate");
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

    // The filter settings, read (and required) when the optimizer is set up, in every mode.
    if (run.has("test", "filter_keep_best"))
        test_decimal(run, "filter_keep_best", -most, most,
                     "the share of sets kept after each interval needs a finite number of per cent (held within 60 "
                     ".. 100)");
    if (run.has("test", "test_abort_at_maxdd"))
        test_decimal(run, "test_abort_at_maxdd", 0.0, most,
                     "the drawdown limit needs a finite fraction of the all-time high of 0 or more (0.5 for 50 per "
                     "cent; from 1 on no run is aborted)");
    check_candidate_lists(run);
    check_strategy_candidates(run);
    if (quiet) return;

    run.testtime_offset = 0;
    if (run.has("test", "strat_firststratcheck")) {
        const std::string text = replace_all(run.cfg("test", "strat_firststratcheck"), "h", "");
        try {
            run.testtime_offset = parse_int(text);
        } catch (const ParseError&) {
            throw std::invalid_argument(format("[test] strat_firststratcheck = '{}' is no whole number of candles "
                                               "(optionally followed by h)",
                                               run.cfg("test", "strat_firststratcheck")));
        }
    }

    run.period = run.cfg(run.strategy, "candle_length");
    run.period_secs = candle_seconds(run.period);
    if (run.period_secs == 0) {
        print(format("\nError - unknown period '{}' - expected 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d ([{}] candle_length "
                     "in '{}')",
                     run.period, run.strategy, file));
        throw ProgramExit(1, "unknown candle length");
    }

    run.zip_use = run.has("test", "zip_logcsv") && run.cfg("test", "zip_logcsv") == "yes" ? 1 : 0;

    print(format(banner_of(run.strategy), run.period));

    run.dustlimit_usdt = test_decimal(run, "dustlimit_usdt", 0.0, most, "the dust limit needs a number of USDT of 0 or more");
    run.startbalance_usdt = test_decimal(run, "startbalance_usdt", std::nextafter(0.0, 1.0), most,
                                         "the start balance needs a number of USDT above 0");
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
    if (run.has(run.strategy, "cache_enable") && run.cfg(run.strategy, "cache_enable") == "yes") {
        run.cache_enable = 1;
        print("Cache enabled.\n");
    }
}

}  // namespace vt
