/*
 * Builds the strategies' report answers and texts and writes their parameter listings. An
 * information run first takes the candle time (which needs the time table's candleseconds), then
 * the range trends, then the report trend; add_commontrend_info and add_prices_info each ask their
 * switch, which prints a console line, before building a text and storing it with strat_addinfo.
 * The price text walks the requested names, maps "/USDT" names to the BTC pairs, and reads one
 * column of each pair's newest candles. The helpers of the unnamed namespace turn missing pair
 * data or a missing time table into exceptions.
 */
#include "vtstrat_tools/reports.hpp"

#include <cmath>
#include <ios>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "platform/clock/clock.hpp"
#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/console.hpp"

namespace vt::reports {

namespace {

// The pair data of a listed pair, or std::out_of_range.
const StratPairData& pairdata_of(const PairDataMap& pairdata, const std::string& pairname) {
    const auto it = pairdata.find(pairname);
    // A null entry is treated like a missing one.
    if (it == pairdata.end() || !it->second)
        throw std::out_of_range("best pairs: no strategy pair data for " + pairname);
    return *it->second;
}

const TrendQuad& trend_of(const std::optional<TrendQuad>& trend, const char* key, const std::string& pairname) {
    if (!trend) throw std::out_of_range(format("best pairs: no {} in the strategy pair data of {}", key, pairname));
    return *trend;
}

// A name padded as written by `pattern` ("{0:10s}"), then made safe for Telegram HTML.
std::string html_name(std::string_view pattern, const std::string& name) { return html_escape(format(pattern, name)); }

void require_candleseconds(std::int64_t candleseconds) {
    // Guards the fmod and the integer divisions by the candle length below.
    if (candleseconds <= 0)
        throw std::logic_error("information texts: the strategy has no time table yet (strat_getcrontab)");
}

}  // namespace

// ---- Information answers ----

StratInfoResult strategy_info(TradeAbstractStrategy& strat, const std::string& infotype, const StratNames& names) {
    if (infotype == "names") return names;
    if (infotype == "buysell") {
        std::shared_ptr<BuySellStats> stats = info_buysell(strat.strat_getoneinfo("buysell"));
        // The empty statistics keep the overview text valid; they are not stored back into the
        // strategy.
        if (!stats) stats = std::make_shared<BuySellStats>();
        return BuySellOverview{buysell_overview_text(*stats), stats};
    }
    if (infotype == "show") return StratInfoResult(strat.stratinfo);
    // Any other info type gives the default-constructed, empty result.
    return {};
}

// ---- Frame of an information run ----

double candle_start(double now, std::int64_t candleseconds) {
    require_candleseconds(candleseconds);
    const double period = static_cast<double>(candleseconds);
    double rest = std::fmod(now, period);
    // fmod keeps the sign of `now`, so a negative remainder is moved up into 0 .. period: now -10
    // with period 60 gives a rest of 50 and a start of -60.
    if (rest < 0.0) rest += period;
    return now - rest;
}

std::string candle_time_text(double now, std::int64_t candleseconds) {
    const double start = candle_start(now, candleseconds);
    // floor before the cast rounds a fractional start downwards, where the cast alone would round
    // towards zero.
    return local_time_text(static_cast<std::int64_t>(std::floor(start)), "%Y%m%d_%H:%M");
}

InfoRun info_run(TradeAbstractStrategy& strat, PairDict& pairdict, double trend_short_drop_limit) {
    InfoRun run;
    // The candle time is taken before calc_rangetrends runs.
    run.candletime = candle_time_text(current_clock().now(), strat.timetable.candleseconds);
    run.trends = strat.calc_rangetrends(pairdict);
    run.trend_all = report_trend(run.trends, trend_short_drop_limit);
    return run;
}

double report_trend(const RangeTrends& trends, double trend_short_drop_limit) {
    // A short mean of -0.5 against a drop limit of -0.3 is taken whatever the two r2 values are.
    if (trends.trend_all_short < trend_short_drop_limit) return trends.trend_all_short;
    // Equal r2 values go to the long mean.
    if (trends.trend_all_short_r2 > trends.trend_all_long_r2) return trends.trend_all_short;
    return trends.trend_all_long;
}

std::string range_word(double trend_all, double bull_trend, double side_trend, double bear_trend) {
    return market_range(trend_all, bull_trend, side_trend, bear_trend).s_range;
}

std::string config_value_text(const ConfigValue& value) {
    switch (value.type()) {
        case ConfigValue::value_t::string: return value.get<std::string>();
        case ConfigValue::value_t::number_integer: return str(value.get<std::int64_t>());
        case ConfigValue::value_t::number_unsigned: return str(value.get<std::uint64_t>());
        case ConfigValue::value_t::number_float: return repr(value.get<double>());
        case ConfigValue::value_t::boolean: return repr(value.get<bool>());
        case ConfigValue::value_t::null: return repr(None);
        // Lists, dictionaries and any other type fall back to the JSON dump.
        default: return value.dump();
    }
}

bool report_switch(const StratConfig& config, const std::string& key) {
    const auto it = config.find(key);
    if (it == config.end()) return false;
    // Anything cfgval_isyes does not accept, "no" included, prints the setting and leaves the
    // report off.
    if (!cfgval_isyes(it->second)) {
        strat_say(format("- setting for {}: {}", key, config_value_text(it->second)));
        return false;
    }
    strat_say("- create info for: " + key);
    return true;
}

// ---- Texts ----

std::string commontrend_text(const std::string& candletime, double trend_all_long, double trend_all_short,
                             const std::string& s_range_cur) {
    return format(
        "INFO MESSAGE\n\n<pre>Current Market Trend ({0})</pre>\n\n<pre>Common trend (longterm)  {1:6.3f}</pre>\n"
        "<pre>Common trend (shortterm) {2:6.3f}</pre>\n<pre>Range:        {3:s}</pre>",
        candletime, trend_all_long, trend_all_short, s_range_cur);
}

std::string bestpairs_text(const std::string& candletime, const PairList& sorted_pairs, const PairDataMap& pairdata,
                           const BestPairsLimits& limits, const ShortTrendFn& short_trend) {
    std::string textpairs = format("INFO MESSAGE\n\n<pre>Best Pairs (guessed by quadratic regression, {})</pre>\n",
                                   candletime);
    int no = 0;
    for (const auto& onepair : sorted_pairs) {
        const std::string& pairname = onepair->getpairname();
        const StratPairData& data = pairdata_of(pairdata, pairname);
        const TrendQuad& q = trend_of(data.trend_q, "trend_q", pairname);
        // r2 equal to trend_min_r2 fails; the comparisons are all false for a value that is not a
        // number, so such a value passes.
        if (q.trend < 0.0 || q.r2 <= limits.trend_min_r2 || static_cast<double>(q.len) < limits.len_min ||
            q.curvature < 0.0 || !onepair->allowbuy())
            continue;
        // The short window is only looked at after the long-window tests pass, so "trend_qs" is
        // needed only for those pairs.
        const TrendQuad qs = short_trend ? short_trend(*onepair) : trend_of(data.trend_qs, "trend_qs", pairname);
        // The short window is judged by trend2, not by trend.
        if (qs.trend2 < limits.coin_bull_trend || qs.curvature < 0.0) continue;
        textpairs += "\n<pre>" + html_name("{0:10s}", pairname) +
                     format(":  amount {0:8.6f}</pre>", onepair->getamount());
        textpairs += format("\n<pre>   -   long trend {0:5.3f}, len {1:3d}, r2 {2:5.3f}</pre>", q.trend, q.len, q.r2);
        // The count rises only for a listed pair; after the tenth, the remaining pairs are not
        // looked up, so their missing pair data cannot throw.
        if (++no == 10) break;
    }
    // The same line appears when the pairs failed any of the other tests.
    if (no == 0) textpairs += "\n<pre>--- (no pair above the min_r2 limit)</pre>";
    return textpairs;
}

bool prices_switch(const StratConfig& config, const std::string& key) {
    const auto it = config.find(key);
    if (it == config.end()) return false;
    // The value is printed as written, only the comparison is done in lower case.
    const std::string value = cfgval_text(it->second, key);
    if (to_lower(value) == "none") {
        strat_say(format("- setting for {}: {}", key, value));
        return false;
    }
    strat_say("- create info for: " + key);
    return true;
}

std::int64_t prices_candles_needed(std::int64_t candleseconds) {
    require_candleseconds(candleseconds);
    // 3600 seconds gives 25 rows, 900 gives 97, daily candles 2, and a candle longer than a day 1.
    return 86400 / candleseconds + 1;
}

std::int64_t prices_candles_wanted(const StratConfig& config, const std::string& key, std::int64_t candleseconds) {
    const auto it = config.find(key);
    // Without a time table the answer is 0 instead of the logic_error of prices_candles_needed.
    if (candleseconds <= 0 || it == config.end()) return 0;
    // A value that is not text counts as on here, where prices_switch would throw for it.
    if (it->second.is_string() && to_lower(it->second.get_ref<const std::string&>()) == "none") return 0;
    return prices_candles_needed(candleseconds);
}

std::string price_text(double price) {
    // The limits are strict: a price of exactly 10.0 takes the three-decimal format below.
    if (price > 10.0) return format("{0:5.2f}", price);
    if (price > 1.0) return format("{0:5.3f}", price);
    if (price > 0.1) return format("{0:6.4f}", price);
    if (price > 0.01) return format("{0:7.5f}", price);
    if (price > 0.001) return format("{0:8.6f}", price);
    if (price > 0.0001) return format("{0:9.7f}", price);
    if (price > 0.00001) return format("{0:10.8f}", price);
    if (price > 0.000001) return format("{0:11.9f}", price);
    return format("{0:10.8f}", price);
}

std::string change_text(double pricediff) {
    // Only a change of 0 or more gets the sign added; a negative one carries its own "-": 2.345
    // gives "+2.3", -0.04 gives "-0.0".
    return format("{0:s}{1:3.1f}", pricediff >= 0.0 ? "+" : "", pricediff);
}

std::string prices_text(const std::string& candletime, const std::string& show_prices, const PairDict& pairdict,
                        std::int64_t candleseconds, const StratConfig& config, const std::string& s_range_cur) {
    require_candleseconds(candleseconds);
    // Upper-casing lets the names match in any letter case they were written in.
    const std::string coinsstring = to_upper(show_prices);
    std::string textcoins = format("INFO MESSAGE\n\n<pre>Price Changes ({})</pre>\n\n", candletime);
    // Integer divisions: 900-second candles give 96 candles per day and 24 per six hours.
    const std::int64_t no24_candles = 86400 / candleseconds;
    const std::int64_t no6_candles = 21600 / candleseconds;
    const std::int64_t needed = no24_candles + 1;
    // The 6 h and 24 h changes are shown only when the candle length divides them exactly: 3600
    // qualifies for both, 14400 only for 24 h.
    const bool with_6h = candleseconds < 21600 && 21600 % candleseconds == 0;
    const bool with_24h = candleseconds < 86400 && 86400 % candleseconds == 0;

    // The entries between single blanks, empty ones included.
    std::size_t from = 0;
    // Splitting at each single blank means a leading, trailing or doubled blank yields an empty
    // name, which is listed as missing.
    for (;;) {
        const std::size_t blank = coinsstring.find(' ', from);
        std::string onecoin = coinsstring.substr(from, blank == std::string::npos ? std::string::npos : blank - from);
        bool flag_usdt = onecoin == "BTC/USDT";
        // Any other "/USDT" name is looked up as its "/BTC" pair and shown in USDT; BTC/USDT keeps
        // its own name.
        if (!flag_usdt && onecoin.ends_with("/USDT")) {
            flag_usdt = true;
            onecoin = replace_all(onecoin, "/USDT", "/BTC");
        }

        const auto it = pairdict.find(onecoin);
        if (it == pairdict.end()) {
            textcoins += "<pre>" + html_name("{0:9s}", onecoin) + ": --- (coin pair not in used pairs)</pre>\n";
        } else {
            const VTPair& onepair = *it->second;
            const std::string& coinname = onepair.getcoinname();
            const CoinArray coincandles = onepair.getlastcandles(needed);
            const CoinArray::Index rows = coincandles.rows();
            // Short arrays are reported here, which also keeps the row indices of change_from at 0
            // or above.
            if (rows < needed) {
                textcoins += "<pre>" + html_name("{0:9s}", onecoin) +
                             format(": --- (not enough candles: {} of {})</pre>\n", rows, needed);
            } else {
                const CoinArray::Index k = flag_usdt ? coincol::price_usdt : coincol::price_btc;
                const double coinprice_now = coincandles(rows - 1, k);
                auto change_from = [&](std::int64_t back) {
                    const double base = coincandles(rows - 1 - back, k);
                    // A base price of 0.0 gives inf or nan, which change_text prints as it stands.
                    return 100.0 * (coinprice_now - base) / base;
                };
                // Read once per pair found, so a missing or non-text candle_length throws only
                // when some pair is found.
                const std::string candle_length = cfg_text(config, "candle_length");
                // A found pair is listed under its coin name, a missing one under the name as
                // requested.
                textcoins += "<pre>" + html_name("{0:9s}", coinname) + ": " + (flag_usdt ? "$" : "") +
                             price_text(coinprice_now) + (flag_usdt ? "" : "btc") + "</pre>\n<pre>" +
                             change_text(change_from(1)) + "% (" + candle_length + ")";
                if (with_6h) textcoins += ", " + change_text(change_from(no6_candles)) + "% (6h)";
                if (with_24h) textcoins += ", " + change_text(change_from(no24_candles)) + "% (24h)";
                textcoins += "</pre>\n";
            }
        }
        if (blank == std::string::npos) break;
        from = blank + 1;
    }
    textcoins += format("<pre>Range:      {0:s}</pre>", s_range_cur);
    return textcoins;
}

void add_commontrend_info(TradeAbstractStrategy& strat, const InfoRun& run, const std::string& s_range_cur) {
    // The switch prints its console line even when it turns the report off.
    if (report_switch(strat.config, "show_commontrend"))
        strat.strat_addinfo("show_commontrend", commontrend_text(run.candletime, run.trends.trend_all_long,
                                                                 run.trends.trend_all_short, s_range_cur));
}

void add_prices_info(TradeAbstractStrategy& strat, const PairDict& pairdict, const InfoRun& run,
                     const std::string& s_range_cur) {
    // The value is read twice: by prices_switch for the switch and by cfg_text for the names to
    // list.
    if (prices_switch(strat.config, "show_prices"))
        strat.strat_addinfo("show_prices", prices_text(run.candletime, cfg_text(strat.config, "show_prices"), pairdict,
                                                       strat.timetable.candleseconds, strat.config, s_range_cur));
}

// ---- Parameter listing ----

void write_paramlisting(std::ostream& filehandle, const StratConfig& config, std::span<const ParamLine> lines) {
    for (const ParamLine& entry : lines) {
        std::string value;
        switch (entry.kind) {
            case ParamLine::Kind::text:
                // Text lines skip the substitution, so a "{}" in them is written as it is.
                filehandle << entry.line;
                if (!filehandle) throw std::ios_base::failure("parameter listing: the run log cannot be written");
                continue;
            case ParamLine::Kind::fixed: value = entry.source; break;
            case ParamLine::Kind::key:
            case ParamLine::Kind::if_found: {
                const auto it = config.find(entry.source);
                if (it == config.end()) {
                    // An if_found line with a missing key is left out without writing anything.
                    if (entry.kind == ParamLine::Kind::if_found) continue;
                    throw std::out_of_range("missing configuration key '" + std::string(entry.source) + "'");
                }
                value = config_value_text(it->second);
                break;
            }
        }
        // Only the first "{}" is replaced: "- len_min = {}\n" with 20 gives "- len_min = 20\n".
        // Without "{}" the substr up to npos keeps the whole line and the value is dropped.
        const std::size_t slot = entry.line.find("{}");
        std::string line(entry.line.substr(0, slot));
        if (slot != std::string_view::npos) line.append(value).append(entry.line.substr(slot + 2));
        filehandle << line;
        // Lines written before a failing write stay written.
        if (!filehandle) throw std::ios_base::failure("parameter listing: the run log cannot be written");
    }
}

}  // namespace vt::reports
