// MA3 information answers and texts (common trend, best pairs, price changes) and the MA3
// parameter listing.
#include <array>
#include <cstdint>
#include <string>

#include "platform/text/format.hpp"

#include "vtstrat_tools/console.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_tools/reports.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt {

namespace {

using reports::param_heading;
using reports::param_if_found;
using reports::param_key;
namespace blocks = reports::paramblocks;

// The MA3 parameter listing, line by line.
constexpr auto kMA3ParamLines = reports::param_lines(
    blocks::base("ma3"), blocks::skip_candles, blocks::trend_windows,
    std::array{
        param_key("- buyshare            = {}\n", "buyshare"),
        param_if_found("- reinvest            = {}\n", "reinvest"),
    },
    blocks::market_ranges,
    std::array{
        param_key("- bull_allcoins       = {}\n", "bull_allcoins"),
        param_key("- bull_maxcoins       = {}\n", "bull_maxcoins"),
        param_key("- side_allcoins       = {}\n", "side_allcoins"),
        param_key("- side_maxcoins       = {}\n", "side_maxcoins"),
        param_key("- bear_allcoins       = {}\n", "bear_allcoins"),
        param_key("- bear_maxcoins       = {}\n", "bear_maxcoins"),
        param_heading("Parameters needed for moon and bull (coin):\n"),
        param_key("- ma3_long            = {}\n", "ma3_long"),
        param_key("- ma3_short           = {}\n", "ma3_short"),
        param_key("- ema_long            = {}\n", "ema_long"),
        param_key("- bb_sma              = {}\n", "bb_sma"),
        param_heading("Parameters for moon (coin):\n"),
        param_key("- coin_moon_trend     : {}\n", "coin_moon_trend"),
        param_key("- coin_moon_min_r2    = {}\n", "coin_moon_min_r2"),
        param_heading("Parameters for bull (coin):\n"),
        param_key("- coin_bull_trend     : {}\n", "coin_bull_trend"),
        param_key("- coin_bull_min_r2    = {}\n", "coin_bull_min_r2"),
        param_key("- coin_bull_osc_type  = {}\n", "coin_bull_osc_type"),
        param_key("- bull_osc_buy        = {}\n", "bull_osc_buy"),
        param_key("- bull_osc_buy_type   = {}\n", "bull_osc_buy_type"),
        param_key("- bull_osc_sell       = {}\n", "bull_osc_sell"),
        param_key("- bull_osc_sell_type  = {}\n", "bull_osc_sell_type"),
        param_key("- bull_osc_candles    = {}\n", "bull_osc_candles"),
        param_heading("Parameters for side (coin):\n"),
        param_key("- coin_side_trend     : {}\n", "coin_side_trend"),
        param_key("- coin_side_osc_type  = {}\n", "coin_side_osc_type"),
        param_key("- side_bblow_buyval   = {}\n", "side_bblow_buyval"),
        param_key("- side_osc_buy        = {}\n", "side_osc_buy"),
        param_key("- side_osc_buy_type   = {}\n", "side_osc_buy_type"),
        param_key("- side_bbhigh_sellval = {}\n", "side_bbhigh_sellval"),
        param_key("- side_osc_sell       = {}\n", "side_osc_sell"),
        param_key("- side_osc_sell_type  = {}\n", "side_osc_sell_type"),
        param_key("- side_osc_candles    = {}\n", "side_osc_candles"),
    },
    blocks::stoploss);

}  // namespace

// The answer is built by the shared report code under the strategy's short name and title.
StratInfoResult TradeMA3Strategy::strat_getinfo(const std::string& infotype) {
    return reports::strategy_info(*this, infotype, StratNames{"MA3", "Trading by Moving Averages V3"});
}

// Adds the common trend, best pairs and prices entries in that order, printing as it goes.
void TradeMA3Strategy::strat_createinfos(PairDict& pairdict) {
    const double market_bull_trend = cfg_float(config, "market_bull_trend");
    const double market_side_trend = cfg_float(config, "market_side_trend");
    const double market_bear_trend = cfg_float(config, "market_bear_trend");
    // Read as a float because the best pairs text takes it together with coin_bull_trend.
    const double len_min = cfg_float(config, "len_min");
    const double trend_short_drop_limit = cfg_float(config, "trend_short_drop_limit");
    const double coin_bull_trend = cfg_float(config, "coin_bull_trend");

    // One shared pass gives the mean trend and candle time that all entries use.
    const reports::InfoRun run = reports::info_run(*this, pairdict, trend_short_drop_limit);
    // Uses the same three limits as the market range switch of a run, here applied to the info
    // pass's mean trend.
    const std::string s_range_cur =
        reports::range_word(run.trend_all, market_bull_trend, market_side_trend, market_bear_trend);

    strat_say("\nstrat_createinfos:");
    reports::add_commontrend_info(*this, run, s_range_cur);
    if (reports::report_switch(config, "show_bestpairs")) {
        const std::int64_t len_short_min = trend_bound(config, "len_short_min");
        // Too short a len_short_min leaves the best pairs out rather than failing.
        if (len_short_min >= kBestPairsShortMin) {
            // The quadratic trends are worked out only on this path, just before the sort that
            // gets all pair data.
            calc_trends_quad(pairdict);
            const PairList sorted_pairs = vt_sorttrends(pairdict, strat_getallpairdata());
            strat_addinfo("show_bestpairs", reports::bestpairs_text(run.candletime, sorted_pairs,
                                                                    strat_getallpairdata(), {len_min, coin_bull_trend}));
        } else if (!bestpairs_leftout_said_) {
            // The flag is set first, so the explanation is printed, logged and added only once per
            // strategy object. Later calls add no show_bestpairs entry at all.
            bestpairs_leftout_said_ = true;
            const std::string why = format("len_short_min is {}, the best pairs need {} or more (their short quadratic "
                                           "trend searches windows of half the short lengths, from 4 candles on)",
                                           len_short_min, kBestPairsShortMin);
            strat_say("- show_bestpairs left out: " + why);
            ma3::logger().warning("strat_createinfos: show_bestpairs left out: " + why);
            // The entry keeps the best pairs heading with the candle time and gives the reason in
            // place of the list.
            strat_addinfo("show_bestpairs",
                          format("INFO MESSAGE\n\n<pre>Best Pairs (guessed by quadratic regression, {})</pre>\n"
                                 "\n<pre>--- left out: {}</pre>",
                                 run.candletime, why));
        }
    }
    // The prices entry comes last and shares the range word with the common trend entry.
    reports::add_prices_info(*this, pairdict, run, s_range_cur);
    strat_say("\n");
}

std::int64_t TradeMA3Strategy::strat_infocandles() const {
    // How many candles the prices report asks for, from its switch and the candle length of the
    // time table.
    return reports::prices_candles_wanted(config, "show_prices", timetable.candleseconds);
}

void TradeMA3Strategy::strat_printparams(std::ostream& filehandle) {
    // Writes the MA3 listing line by line in its fixed order. Lines built with param_if_found,
    // such as reinvest, appear only when their key is set.
    reports::write_paramlisting(filehandle, config, kMA3ParamLines);
}

}  // namespace vt
