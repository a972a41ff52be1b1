// The strategy run of the quadratic-regression strategy: the run driver with its market range and
// buy budget, and the sell decision.
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "platform/text/format.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/console.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_tools/reports.hpp"
#include "vtstrat_quadreg/internal.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

namespace vt {

namespace {

// The settings of the sell decision in one market range.
struct SellSet {
    // Bear keeps 0, and its trend_min_r2 stays 0, so any BTC fit passes the BTC-switch r2 test.
    std::int64_t maxcoins = 0;
    double trend_sell = 0.0;
    double trend_buy = 0.0;  // not used in bear and badbear
    double trend_min_r2 = 0.0;
    double difftrend_btc = 0.0;
    double difftrend_pair = 0.0;
    const char* s_sellinfo = "sell_bear";
};

// The settings of bull or side from their keys "<range>_maxcoins", "<range>_trend_sell",
// "<range>_trend_buy", "<range>_trend_min_r2", "<range>_difftrend_btc" and
// "<range>_difftrend_pair", read in this order.
SellSet read_sellset(const StratConfig& config, const std::string& range, const char* s_sellinfo) {
    // Reads every key even when the sell rules only need some of them.
    SellSet set;
    set.maxcoins = cfg_int(config, range + "_maxcoins");
    set.trend_sell = cfg_float(config, range + "_trend_sell");
    set.trend_buy = cfg_float(config, range + "_trend_buy");
    set.trend_min_r2 = cfg_float(config, range + "_trend_min_r2");
    set.difftrend_btc = cfg_float(config, range + "_difftrend_btc");
    set.difftrend_pair = cfg_float(config, range + "_difftrend_pair");
    set.s_sellinfo = s_sellinfo;
    return set;
}

}  // namespace

// ---- Run driver ----

std::optional<TradeOrderList> TradeQuadRegStrategy::strat_execute(PairDict& pairdict, const std::string& strattype,
                                                                  std::ostream* logfile) {
    // Module-wide: s_range and range_cur carry over to the next run.
    quadreg::ModuleState& module = quadreg::module_state();
    if (dbg_module >= 3) strat_say("\nDBG  strat_execute: startup");
    quadreg::logger().info("strat_execute: startup");

    // Looks up the BTC pair before anything else; its newest timestamp only feeds the debug line.
    const std::int64_t newest = std::get<0>(btcpair_of(pairdict, "strat_execute").getlastprices());
    if (dbg_module >= 2) strat_say(format("\n{} - check strategy 'quadreg'", quadreg::date_text(newest)));

    const bool flag_buy = true;
    TradeOrderList orderlist;

    // ---- Run values ----
    const double equity = cfg_float(config, "equity");
    // Changed by the sell and buy steps and written back into the configuration at the end.
    double balance_usdt = cfg_float(config, "balance_usdt");
    const double trend_short_drop_limit = cfg_float(config, "trend_short_drop_limit");
    const bool sell_all_at_dump = cfg_isyes(config, "sell_all_at_dump");
    const std::int64_t bull_maxcoins = cfg_int(config, "bull_maxcoins");
    const std::int64_t side_maxcoins = cfg_int(config, "side_maxcoins");
    const double bull_trend = cfg_float(config, "market_bull_trend");
    const double side_trend = cfg_float(config, "market_side_trend");
    const double bear_trend = cfg_float(config, "market_bear_trend");
    const double startbalance_usdt = cfg_float(config, "startbalance_usdt");
    const double reinvest = reinvest_fraction(config);

    // The statistics of earlier runs, or new ones (stored only by a backtest run).
    std::shared_ptr<BuySellStats> info_buysell_ptr = info_buysell(strat_getoneinfo("buysell"));
    if (!info_buysell_ptr) info_buysell_ptr = std::make_shared<BuySellStats>();
    BuySellStats& info_buysell = *info_buysell_ptr;

    if (dbg_module >= 4) {
        strat_say("\nDBG - strat_excute:");
        strat_say(format("      strat_type:         {}", strattype));
        strat_say(format("      equity:             {}", equity));
        strat_say(format("      balance_usdt:       {}", balance_usdt));
        strat_say(format("      startbalance_usdt:  {}", startbalance_usdt));
        strat_say(format("      reinvest factor:    {}%", reinvest * 100.0));
    }

    // ---- Trends and market range ----
    if (dbg_module >= 4) strat_say("\nDBG - strat_execute: calculating the trends of all coins ...");
    // Must run before trend_q_of, which throws std::out_of_range for a pair without "trend_q".
    calc_trends_quad(pairdict);
    VTPair& btcpair = btcpair_of(pairdict, "strat_execute");
    const TrendQuad btc_q = quadreg::trend_q_of(*this, "BTC/USDT", "strat_execute");
    const double trend_btc = btc_q.trend;
    const std::int64_t trend_btc_len = btc_q.len;

    const RangeTrends means = calc_rangetrends(pairdict);
    const double trend_all_short = means.trend_all_short;
    // report_trend picks the trend used for classifying from the range means and the drop limit.
    const double trend_all = reports::report_trend(means, trend_short_drop_limit);

    // Example with market thresholds 1.0, 0.0 and -1.0: a trend of 0.4 gives side with
    // side_maxcoins. A trend of -2.5 gives badbear, range -2 and no coins.
    int range_new = -2;
    std::int64_t maxcoins_tmp = 0;
    if (trend_all >= bull_trend) {
        range_new = 1;
        module.s_range = "bull";
        maxcoins_tmp = bull_maxcoins;
    } else if (trend_all >= side_trend) {
        range_new = 0;
        module.s_range = "side";
        maxcoins_tmp = side_maxcoins;
    } else if (trend_all >= bear_trend) {
        range_new = -1;
        module.s_range = "bear";
    } else {
        module.s_range = "badbear";
    }
    // Recorded before the steps because the sell step reads the range back with strat_getrange.
    strat_setrange(range_new, module.s_range, means);
    // The comparison only decides the "Switching range" message; s_range was already overwritten
    // above.
    if (module.range_cur != range_new) {
        if (dbg_module >= 2) strat_say(format("Switching range from {} to {}", module.range_cur, module.s_range));
        module.range_cur = range_new;
    }

    // All three must hold. Example: trend_all -0.3, a short trend below the drop limit and
    // sell_all_at_dump set make the sell step sell every coin above dust.
    const bool flag_sell_all = trend_all < 0.0 && trend_all_short < trend_short_drop_limit && sell_all_at_dump;
    if (dbg_module >= 2)
        strat_say(format("--- range {0:s}, all trend {1:4.2f}/{2:4.2f}, btc trend {3:4.2f} (len {4:d}) "
                         "--------------------",
                         module.s_range, trend_all, trend_all_short, trend_btc, trend_btc_len));

    // ---- Buy budget ----
    double buybalance_usdt = 0.0;
    // Only bull and side get a budget. Example: startbalance 1000 and 4 coins give 250; with
    // reinvest 0.5 and equity 1440, the growth is 1.44 and the budget becomes 250 * 1.2 = 300.
    if (maxcoins_tmp > 0) {
        const double share = startbalance_usdt / static_cast<double>(maxcoins_tmp);
        buybalance_usdt = share;
        if (reinvest > 0.0) {
            // Checked only when reinvest is on; a zero startbalance with reinvest 0 gives a share
            // of 0.
            if (startbalance_usdt == 0.0)
                throw std::domain_error("strat_execute: float division by zero (startbalance_usdt is 0)");
            const double growth = equity / startbalance_usdt;
            // A negative base raised to a fractional power has no real result, so this is reported
            // as an error instead.
            if (growth < 0.0)
                throw std::domain_error(format("strat_execute: math domain error (equity / startbalance_usdt is {} "
                                               "and cannot be raised to the reinvest share)",
                                               growth));
            buybalance_usdt = buybalance_usdt * std::pow(growth, reinvest);
        }
        if (dbg_module >= 4)
            strat_say(format("Reinvest: factor {0:2.0f}, buybalance {1:4.1f}, new buybalance {2:4.1f}",
                             reinvest * 100.0, share, buybalance_usdt));
    }

    // ---- Sell and buy ----
    const double btcamount_save = btcpair.getamount();
    // Sell runs before buy, so buy works with the balance the sell step returns.
    if (strattype_has(strattype, "sell")) {
        if (dbg_module >= 4) strat_say("DBG  strat_execute: checking for coin selling");
        balance_usdt = strat_execute_sell(pairdict, balance_usdt, btcamount_save, orderlist, flag_sell_all,
                                          info_buysell, logfile)
                           .balance_usdt;
    }
    if (strattype_has(strattype, "buy")) {
        if (dbg_module >= 4) strat_say("DBG  strat_execute: checking for coin buying");
        balance_usdt =
            strat_execute_buy(pairdict, balance_usdt, btcamount_save, buybalance_usdt, flag_buy, orderlist, logfile)
                .balance_usdt;
    }

    // ---- Closing ----
    config.insert_or_assign("balance_usdt", ConfigValue(balance_usdt));
    btcpair.setamount(btcamount_save);
    // Stored only in a backtest; other runs update the counts but do not store them.
    if (strattype_has(strattype, "backtest")) strat_addinfo("buysell", info_buysell_ptr);
    if (log::Logger& logger = quadreg::logger(); logger.enabled_for(log::INFO))
        logger.info(format("strat_execute: finished with {} orders", orderlist.size()));
    if (dbg_module >= 3) {
        strat_say(format("DBG  strat_execute: order queue has {} entries", orderlist.size()));
        strat_say("DBG  strat_execute: finished");
    }
    return orderlist;
}

// ---- Sell decision ----

SellResult TradeQuadRegStrategy::strat_execute_sell(PairDict& pairdict, double balance_usdt, double /*balance_btc*/,
                                                    TradeOrderList& orderlist, bool flag_sell_all,
                                                    BuySellStats& info_buysell, std::ostream* /*logfile*/) {
    // Reads all bull and side keys before deciding anything.
    const double dustlimit_usdt = cfg_float(config, "dustlimit_usdt");
    const SellSet bull = read_sellset(config, "bull", "sell_bull");
    const SellSet side = read_sellset(config, "side", "sell_side");
    // Bear and badbear: their own sell trend, no least r2, the side margins, no coin limit.
    SellSet bear;
    bear.trend_sell = cfg_float(config, "bear_trend_sell");
    bear.difftrend_btc = side.difftrend_btc;
    bear.difftrend_pair = side.difftrend_pair;

    VTPair& btcpair = btcpair_of(pairdict, "strat_execute_sell");
    const TrendQuad btc_q = quadreg::trend_q_of(*this, "BTC/USDT", "strat_execute_sell");
    const double trend_btc_r2 = btc_q.r2;
    // Without a newest BTC price the BTC trend says nothing, so the BTC switch rests.
    const bool btc_priced = quadreg::has_newest_price(btcpair);
    // Only the debug lines show the time (from level 2 on).
    const std::int64_t newest = std::get<0>(btcpair.getlastprices());
    // The date text is built only when a debug line will show it.
    const std::string mydate = dbg_module >= 2 ? quadreg::date_text(newest) : std::string();
    const StratRange range = strat_getrange();
    const int range_cur = range.i_range;
    const SellSet& set = range_cur == 1 ? bull : range_cur == 0 ? side : bear;

    // ---- Pair order and switch candidates ----
    const PairList sorted_pairs = vt_sorttrends(pairdict, strat_getallpairdata());
    // Stays empty unless computed below; empty pointers keep sell_cond4 false.
    SwitchPairs switch_pairs;
    if (!(range_cur <= -1 || set.maxcoins > 0))
        switch_pairs = get_switch_pairs(sorted_pairs, set.trend_buy, set.trend_sell, set.trend_min_r2);
    const std::shared_ptr<VTPair>& best_pair = switch_pairs.best_pair;
    const std::shared_ptr<VTPair>& badest_pair = switch_pairs.badest_pair;

    if (dbg_module >= 2 && range_cur > -1) {
        strat_say("\nPossible Pairs Switch?");
        if (!best_pair)
            strat_say(format("best of unowned pairs ({0:s}): trend {1:s}, amount {2:f}", "---", "---", 0.0));
        else
            strat_say(format("best of unowned pairs ({0:9s}): trend {1:4.2f}, amount {2:f}", best_pair->getpairname(),
                             switch_pairs.best_trend, best_pair->getamount()));
        if (!badest_pair)
            strat_say(format("lowest of owned pairs ({0:s}): trend {1:s}, amount {2:f}", "---", "---", 0.0));
        else
            strat_say(format("lowest of owned pairs ({0:9s}): trend {1:4.2f}, amount {2:f}",
                             badest_pair->getpairname(), switch_pairs.badest_trend, badest_pair->getamount()));
    }
    // Lists at most the first 10 pairs of the sorted order.
    if (dbg_module >= 2) {
        strat_say(format("\nDBG  {} - range {} - Best 10 pairs:", mydate, range.s_range));
        int listed = 0;
        for (const auto& onepair : sorted_pairs) {
            const TrendQuad trend_q = quadreg::trend_q_of(*this, onepair->getpairname(), "strat_execute_sell");
            strat_say(format("DBG  - {0:10s}:  trend {1:5.2f}, len {2:3d}, r2 {3:5.2f}  (amount {4:f}, allow {5})",
                             onepair->getpairname(), trend_q.trend, trend_q.len, trend_q.r2, onepair->getamount(),
                             onepair->allowbuy()));
            if (++listed == 10) break;
        }
        strat_say("\n");
    }

    // ---- Coin loop ----
    double btc_got = 0.0;
    // Walks the pair dictionary itself, not the sorted list.
    for (const auto& [name_coin, onepair] : pairdict) {
        const double amount_coin = onepair->getamount();
        const auto [ts_coin, price_coin_btc, price_coin_usdt] = onepair->getlastprices();
        (void)ts_coin;
        // A coin worth exactly the dust limit is not sold here, and the buy step will not buy it
        // either.
        if (amount_coin * price_coin_usdt <= dustlimit_usdt) continue;
        if (name_coin == "BTC/USDT") continue;

        const TrendQuad trend_q = quadreg::trend_q_of(*this, onepair->getpairname(), "strat_execute_sell");
        const double trend_coin = trend_q.trend;
        const double trend_coin2 = trend_q.trend2;
        // A price without any movement.
        if (trend_coin == 0.0 && trend_q.r2 == 1.0) continue;

        // cond1 fires when the trend is at or below the sell trend. cond2 fires when the trend is
        // still above it but trend2 has already dropped below: with trend_sell 0.5, trend 0.7 and
        // trend2 0.4 trigger it.
        const bool sell_cond1 = trend_coin <= set.trend_sell;
        const bool sell_cond2 = trend_coin >= set.trend_sell && trend_coin2 < set.trend_sell;
        // BTC switch: with a good enough BTC fit, BTC 2.0, coin 0.5 and difftrend_btc 1.0, the gap
        // of 1.5 sells the coin.
        const bool sell_cond3 = btc_priced && quadreg::has_newest_price(*onepair) &&
                                trend_btc_r2 >= set.trend_min_r2 && (btc_q.trend - trend_coin) > set.difftrend_btc;
        // Pair switch: only the weakest held pair, and only while the best unowned pair leads it
        // by more than difftrend_pair.
        const bool sell_cond4 = best_pair && badest_pair && onepair == badest_pair &&
                                (switch_pairs.best_trend - switch_pairs.badest_trend) > set.difftrend_pair;
        if (dbg_module >= 4) {
            if (sell_cond3 && !sell_cond1) strat_say(format("- btc switch with pair {}!", name_coin));
            if (sell_cond4) strat_say(format("- pair switch (sell {}, buy {})!", name_coin, best_pair->getpairname()));
        }
        if (!(flag_sell_all || sell_cond1 || sell_cond2 || sell_cond3 || sell_cond4)) continue;

        // Priced in BTC; the proceeds are collected in btc_got for the BTC exit below.
        quadreg::vt_addorder(orderlist,
                             TradeOrder(name_coin, "sell", amount_coin, price_coin_btc, -1, TradeOrder::NOTHING));
        btc_got = btc_got + amount_coin * price_coin_btc;
        const std::string line = format("- [tr={0:4.2f}] selling {1:7.5f} {2:s} at {3:6.2f}, got {4:7.5f} btc",
                                        trend_coin, amount_coin, name_coin, amount_coin * price_coin_usdt,
                                        amount_coin * price_coin_btc);
        if (dbg_module >= 1) strat_say(line);
        quadreg::logger().info(line);

        onepair->setsellinfo(set.s_sellinfo);
        // The pair's buy info, a comma, then the sell info, such as "buy_bull,sell_side".
        const std::string key = onepair->getbuysellinfo().first + "," + set.s_sellinfo;
        info_buysell[key] += 1;
    }

    // ---- BTC exit ----
    if (btc_got > 0 || btcpair.getamount() > 0.0) {
        const double trend_btc = quadreg::trend_q_of(*this, btcpair.getpairname(), "strat_execute_sell").trend;
        if (trend_btc <= set.trend_sell) {
            const std::string& name_coin = btcpair.getpairname();
            const double price_coin_usdt = std::get<2>(btcpair.getlastprices());
            btc_got = btc_got + btcpair.getamount();
            // The dust check covers the combined BTC. Below it, the BTC is neither sold nor added
            // to the amount.
            if (btc_got * price_coin_usdt > dustlimit_usdt) {
                quadreg::vt_addorder(orderlist,
                                     TradeOrder(name_coin, "sell", btc_got, price_coin_usdt, -1, TradeOrder::NOTHING));
                // Zeroed for the buy step of this run; strat_execute restores the saved amount
                // afterwards.
                btcpair.setamount(0.0);
                balance_usdt = balance_usdt + btc_got * price_coin_usdt;
                const std::string line =
                    format("- [tr={0:4.2f}] [got btc] selling {1:7.5f} {2:s} (price {3:8.2f} usdt) at {4:6.2f} usdt",
                           trend_btc, btc_got, name_coin, price_coin_usdt, btc_got * price_coin_usdt);
                if (dbg_module >= 1) strat_say("\n" + line + "\n");
                quadreg::logger().info(line);
            } else if (dbg_module >= 6) {
                strat_say(format("DBG  don't sell btc: btc amount {0:8.2} below dustlevel", btc_got));
            }
        } else {
            const std::string line =
                format("- keeping {0:7.5f} btc because of btc_trend {1:5.2f}", btc_got, trend_btc);
            if (dbg_module >= 1) strat_say(line + "\n");
            quadreg::logger().info(line);
            // The larger amount raises the buy step's budget in this same run.
            btcpair.setamount(btcpair.getamount() + btc_got);
        }
    }
    return {balance_usdt, orderlist, info_buysell};
}

}  // namespace vt
