// The information texts of the quadratic-regression strategy (common trend, best pairs, price
// changes, pair switch) and its parameter listing, made with the strategies' report toolkit.
#include <array>
#include <string>

#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_tools/reports.hpp"
#include "vtstrat_tools/strattrends.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

namespace vt {

namespace {

using reports::param_heading;
using reports::param_if_found;
using reports::param_key;
namespace blocks = reports::paramblocks;

// The parameter listing, line by line. The bear block's first line shows side_trend.
constexpr auto kQuadRegParamLines = reports::param_lines(
    blocks::base("quadreg"), blocks::trend_windows, blocks::skip_candles,
    std::array{
        param_key("- sell_all_at_dump    = {}\n", "sell_all_at_dump"),
        param_if_found("- reinvest            = {}\n", "reinvest"),
    },
    blocks::market_ranges,
    std::array{
        param_heading("Parameters for Bull:\n"),
        param_key("- bull above trend    : {}\n", "bull_trend"),
        param_key("- maxcoins            = {}\n", "bull_maxcoins"),
        param_key("- trend_min_r2        = {}\n", "bull_trend_min_r2"),
        param_key("- trend_buy           = {}\n", "bull_trend_buy"),
        param_key("- trend_sell          = {}\n", "bull_trend_sell"),
        param_key("- difftrend_btc       = {}\n", "bull_difftrend_btc"),
        param_key("- difftrend_pair      = {}\n", "bull_difftrend_pair"),
        param_heading("Parameters for Side:\n"),
        param_key("- side above trend    : {}\n", "side_trend"),
        param_key("- maxcoins            = {}\n", "side_maxcoins"),
        param_key("- trend_min_r2        = {}\n", "side_trend_min_r2"),
        param_key("- trend_buy           = {}\n", "side_trend_buy"),
        param_key("- trend_sell          = {}\n", "side_trend_sell"),
        param_key("- difftrend_btc       = {}\n", "side_difftrend_btc"),
        param_key("- difftrend_pair      = {}\n", "side_difftrend_pair"),
        param_heading("Parameters for Bear:\n"),
        param_key("- bear below trend    : {}\n", "side_trend"),
        param_heading("- maxcoins            = ---\n"),
        param_key("- trend_sell          = {}\n", "bear_trend_sell"),
    },
    blocks::stoploss);

}  // namespace

namespace quadreg {

// Maps the market trend to a range word and the buy, sell and r2 limits the reports use. The short
// trend is checked first, so a falling short trend overrides whatever the long trend says.
ReportRange report_range(const StratConfig& config, double trend_all, double trend_all_short,
                         double trend_short_drop_limit, double bear_trend) {
    const double bull_trend = cfg_float(config, "bull_trend");
    const double side_trend = cfg_float(config, "side_trend");
    // A short trend below the drop limit (or not a number) leaves only the last row.
    const std::string word = trend_all_short >= trend_short_drop_limit
                                 ? reports::range_word(trend_all, bull_trend, side_trend, bear_trend)
                                 : "badbear";
    // Badbear is shown as plain "bear", with the bear sell trend and the fixed values 99.9 and 1.0
    // in place of read limits.
    if (word == "badbear") return {"bear", 99.9, cfg_float(config, "bear_trend_sell"), 1.0};
    // Any word other than bull, including bear, takes its limits from the side keys.
    const std::string keys = word == "bull" ? "bull" : "side";
    ReportRange range{word};
    range.trend_buy = cfg_float(config, keys + "_trend_buy");
    range.trend_sell = cfg_float(config, keys + "_trend_sell");
    range.trend_min_r2 = cfg_float(config, keys + "_trend_min_r2");
    return range;
}

// A null pointer shows "None". Pair names are HTML-escaped because they go inside <pre> tags.
std::string pairswitch_text(const std::string& candletime, const VTPair* best_pair, const VTPair* badest_pair,
                            const std::string& s_range_cur) {
    const std::string s_bestpair = best_pair ? html_escape(best_pair->getpairname()) : "None";
    const std::string s_badestpair = badest_pair ? html_escape(badest_pair->getpairname()) : "None";
    return format("INFO MESSAGE\n\n<pre>Pairs Switch ({})</pre>\n\n<pre>Best suitable of unowned pairs:   {}</pre>\n"
                  "<pre>Best suitable of owned pairs:     {}</pre>\n<pre>Range:               {}</pre>",
                  candletime, s_bestpair, s_badestpair, s_range_cur);
}

}  // namespace quadreg

StratInfoResult TradeQuadRegStrategy::strat_getinfo(const std::string& infotype) {
    return reports::strategy_info(*this, infotype, StratNames{"QuadReg", "Trading by quadratic regression curves"});
}

// Order matters: info_run supplies the candle time and range trends, calc_trends_quad must fill
// trend_q before sorting and before report_range's limits are applied, and every later text uses
// the same range word.
void TradeQuadRegStrategy::strat_createinfos(PairDict& pairdict) {
    const double bear_trend = cfg_float(config, "market_bear_trend");
    // Read as a float and passed on as the first limit of the best-pairs list.
    const double len_min = cfg_float(config, "len_min");
    const double trend_short_drop_limit = cfg_float(config, "trend_short_drop_limit");
    const double coin_bull_trend = cfg_float(config, "bull_trend");

    const reports::InfoRun run = reports::info_run(*this, pairdict, trend_short_drop_limit);
    const std::string& candletime = run.candletime;
    calc_trends_quad(pairdict);
    PairList sorted_pairs = vt_sorttrends(pairdict, strat_getallpairdata());
    quadreg::ReportRange range =
        quadreg::report_range(config, run.trend_all, run.trends.trend_all_short, trend_short_drop_limit, bear_trend);

    reports::add_commontrend_info(*this, run, range.s_range_cur);
    if (reports::report_switch(config, "show_bestpairs")) {
        // The trends are recomputed and the list re-sorted, and the pair switch further down uses
        // this newer order.
        calc_trends_quad(pairdict);
        sorted_pairs = vt_sorttrends(pairdict, strat_getallpairdata());
        // The list asks for a better fit than any range, and so does the pair switch after it.
        range.trend_min_r2 = 0.8;
        const std::int64_t len_short_min = trend_bound(config, "len_short_min");
        const std::int64_t len_short_max = trend_bound(config, "len_short_max");
        // Captures config and the short-window bounds by reference; bestpairs_text calls it per
        // pair.
        const reports::ShortTrendFn short_trend = [&](const VTPair& onepair) {
            return quadreg::checktrend_quad(onepair, config, strat_coincache(*this, onepair.getpairname()),
                                            len_short_min, len_short_max);
        };
        strat_addinfo("show_bestpairs",
                      reports::bestpairs_text(candletime, sorted_pairs, strat_getallpairdata(),
                                              {len_min, coin_bull_trend, range.trend_min_r2}, short_trend));
    }
    reports::add_prices_info(*this, pairdict, run, range.s_range_cur);
    if (cfg_isyes(config, "show_pairswitch")) {
        // In bear the candidates are computed and then dropped, so the text shows None for both
        // pairs.
        SwitchPairs candidates = get_switch_pairs(sorted_pairs, range.trend_buy, range.trend_sell, range.trend_min_r2);
        if (range.s_range_cur == "bear") candidates = SwitchPairs{};
        strat_addinfo("show_pairswitch", quadreg::pairswitch_text(candletime, candidates.best_pair.get(),
                                                                  candidates.badest_pair.get(), range.s_range_cur));
    }
}

std::int64_t TradeQuadRegStrategy::strat_infocandles() const {
    // The candle count the show_prices text asks for, derived from the candle length in seconds.
    return reports::prices_candles_wanted(config, "show_prices", timetable.candleseconds);
}

void TradeQuadRegStrategy::strat_printparams(std::ostream& filehandle) {
    reports::write_paramlisting(filehandle, config, kQuadRegParamLines);
}

}  // namespace vt
