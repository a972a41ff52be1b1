// The MA3 sell decision: the coin range of every held coin, the oscillator filter, the range sell
// rule with the oscillator and band conditions, the sell orders and the BTC rule.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock/clock.hpp"
#include "platform/text/format.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_ma3/ma3_conditions.hpp"
#include "vtstrat_tools/console.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt {

namespace {

// Passed as the caller's name to btcpair_of and to each ma3 lookup helper below.
constexpr std::string_view kWho = "strat_execute_sell";

// The settings of the sell decision, read in this order at every call.
struct SellSettings {
    double coin_moon_trend;
    double coin_moon_min_r2;
    double coin_bull_trend;
    double coin_bull_min_r2;
    std::string coin_bull_osc_type;
    double bull_osc_sell;
    std::string bull_osc_sell_type;
    double coin_side_trend;
    std::string coin_side_osc_type;
    double side_bbhigh_sellval;
    double side_osc_sell;
    std::string side_osc_sell_type;
    double dustlimit_usdt;
    bool use_oscfilter;

    explicit SellSettings(const StratConfig& c)
        : coin_moon_trend(cfg_float(c, "coin_moon_trend")),
          coin_moon_min_r2(cfg_float(c, "coin_moon_min_r2")),
          coin_bull_trend(cfg_float(c, "coin_bull_trend")),
          coin_bull_min_r2(cfg_float(c, "coin_bull_min_r2")),
          coin_bull_osc_type(cfg_text(c, "coin_bull_osc_type")),
          bull_osc_sell(cfg_float(c, "bull_osc_sell")),
          bull_osc_sell_type(cfg_text(c, "bull_osc_sell_type")),
          coin_side_trend(cfg_float(c, "coin_side_trend")),
          coin_side_osc_type(cfg_text(c, "coin_side_osc_type")),
          side_bbhigh_sellval(cfg_float(c, "side_bbhigh_sellval")),
          side_osc_sell(cfg_float(c, "side_osc_sell")),
          side_osc_sell_type(cfg_text(c, "side_osc_sell_type")),
          dustlimit_usdt(cfg_float(c, "dustlimit_usdt")),
          use_oscfilter(cfg_isyes(c, "use_oscfilter")) {}
};

// How a coin is judged: its coin range (2 moon, 1 bull, 0 side, -1 bear) with the oscillator
// values, condition type and limit of that range.
struct SellJudgement {
    // A coin that passes none of the three trend tests in the loop keeps this -1 (bear), which
    // case -1 of the range sell rule sells unconditionally. A moon coin sets only this field, so
    // it also keeps the "off" type and the limit 0.
    int range_coin = -1;
    ma3::OscTriple osc;
    std::string_view sell_type = "off";
    double osc_sell = 0.0;
};

}  // namespace

TradeMA3Strategy::SellResult TradeMA3Strategy::strat_execute_sell(PairDict& pairdict, double balance_usdt,
                                                                  double /*balance_btc*/, TradeOrderList& orderlist,
                                                                  BuySellStats& info_buysell,
                                                                  std::ostream* /*logfile*/) {
    const SellSettings s(config);
    log::Logger& logger = ma3::logger();

    VTPair& btcpair = btcpair_of(pairdict, kWho);
    // Only the debug lines show the time (from level 3 on).
    const std::int64_t newest = std::get<0>(btcpair.getlastprices());
    // The text is built only from debug level 3, the only level whose lines print it.
    const std::string date_now = dbg_module >= 3 ? local_time_text(newest, "%Y%m%d_%H:%M:%S") : std::string();
    // Every coin range test below requires range_cur >= 0. With a negative market range every held
    // coin stays bear. Below -1 the oscillator filter is skipped too, so every held coin above the
    // dust limit is sold.
    const int range_cur = strat_getrange().i_range;
    double btc_got = 0.0;

    for (const auto& [name_coin, pairptr] : pairdict) {
        VTPair& onepair = *pairptr;
        const double amount_coin = onepair.getamount();
        const auto [nowtime, price_coin_btc, price_coin_usdt] = onepair.getlastprices();
        // A holding worth at most the dust limit is left alone: 0.5 coins at 20 USDT are 10 USDT,
        // skipped with dustlimit_usdt 10. BTC/USDT is left to the BTC rule after the loop.
        if (amount_coin * price_coin_usdt <= s.dustlimit_usdt) continue;
        if (name_coin == ma3::kBtcUsdt) continue;

        // The coin's trends and its records at its own newest candle and the two before.
        const StratPairDataPtr data = ma3::pairdata_of(*this, name_coin, kWho);
        const TrendLin& trend_long = ma3::trend_of(data->trend_l, "trend_l", name_coin, kWho);
        const TrendLin& trend_short = ma3::trend_of(data->trend_s, "trend_s", name_coin, kWho);
        const ma3::CoinRecords records = ma3::records_at(*data, nowtime, candleseconds, name_coin, kWho);
        const ma3::OscTriple bull_osc = ma3::osc_triple(
            records, ma3::osc_key(s.coin_bull_osc_type, true, "coin_bull_osc_type"), name_coin, kWho);
        const ma3::OscTriple side_osc = ma3::osc_triple(
            records, ma3::osc_key(s.coin_side_osc_type, false, "coin_side_osc_type"), name_coin, kWho);

        // Coin range.
        SellJudgement judged;
        // Only the mean of the side oscillator is copied here. A moon or bear coin keeps the other
        // values as a default OscTriple holds them, and the filter reads those.
        judged.osc.osc_sma = side_osc.osc_sma;
        double ma3_now = 0.0;
        double ema_now = 0.0;
        const double pair_trend_long = trend_long.trend;
        const double pair_r2_long = trend_long.r2;
        const double pair_trend_short = trend_short.trend;
        // Moon is tested first, so a coin that would also meet the bull test is judged moon. Each
        // later test is reached only when the earlier ones fail.
        if (range_cur >= 0 && pair_trend_long >= s.coin_moon_trend && pair_r2_long >= s.coin_moon_min_r2 &&
            pair_trend_short >= s.coin_bull_trend) {
            judged.range_coin = 2;
        } else if (range_cur >= 0 && pair_trend_long >= s.coin_bull_trend && pair_r2_long >= s.coin_bull_min_r2) {
            // Only a bull coin reads its MA3 and EMA, because only case 1 of the range sell rule
            // compares them.
            judged = {1, bull_osc, s.bull_osc_sell_type, s.bull_osc_sell};
            ma3_now = ma3::value_of(*records.now, {&IndicatorRecord::ma3_ma3, "ma3_ma3"}, name_coin, kWho);
            ema_now = ma3::value_of(*records.now, {&IndicatorRecord::ema_long, "ema_long"}, name_coin, kWho);
        } else if (range_cur >= 0 && pair_trend_long >= s.coin_side_trend) {
            judged = {0, side_osc, s.side_osc_sell_type, s.side_osc_sell};
        }
        const ma3::OscTriple& osc = judged.osc;

        // Oscillator filter: a rising oscillator above its mean holds the coin.
        if (range_cur >= -1 && s.use_oscfilter && osc.osc_new > osc.osc_old && osc.osc_old > osc.osc_old2 &&
            osc.osc_new > osc.osc_sma) {
            if (dbg_module >= 3)
                strat_say(format("{0:s} - {1:<10s}: skipping coin sell because of osc_filter", date_now, name_coin));
            continue;
        }

        // Range sell rule.
        bool sell_cond0 = false;
        std::string_view s_sell_cond0 = ma3::kNoText;
        std::string_view s_sellinfo;
        switch (judged.range_coin) {
            case 1:
                s_sellinfo = "sell_bull";
                // A bull coin already has its long trend at the bull level, so this test turns on
                // the short trend alone. With a short trend below bull, the coin sells when MA3 is
                // below EMA.
                if (pair_trend_short >= s.coin_bull_trend && pair_trend_long >= s.coin_bull_trend) {
                    s_sell_cond0 = "coin range bull, both coin trends bull, don't sell";
                } else {
                    sell_cond0 = ma3_now < ema_now;
                    s_sell_cond0 = "coin range bull, ma3 below ema, sell";
                }
                break;
            case 2:
                s_sellinfo = "sell_moon";
                s_sell_cond0 = "coin range moon, both coin trends moon, don't sell";
                break;
            case -1:
                s_sellinfo = "sell_bear";
                sell_cond0 = true;
                s_sell_cond0 = "coin range bear, sell";
                break;
            default:
                s_sellinfo = "sell_side";
                s_sell_cond0 = "coin range side, don't sell";
                break;
        }

        // Oscillator and band conditions.
        const std::optional<ma3::Condition> cond1 =
            ma3::osc_condition(ma3::Side::sell, judged.sell_type, judged.osc_sell, osc);
        // unknown_osc_condition runs for an empty cond1 before cond1 is dereferenced at the sell
        // test and in the report lines.
        if (!cond1) ma3::unknown_osc_condition(judged.sell_type);
        const double bb_mid = ma3::value_of(*records.now, {&IndicatorRecord::bb_sma, "bb_sma"}, name_coin, kWho);
        const double bb_stddev =
            ma3::value_of(*records.now, {&IndicatorRecord::bb_stddev, "bb_stddev"}, name_coin, kWho);
        // The bands lie two deviations from the middle line: bb_sma 280 and bb_stddev 10 give 300
        // and 260.
        const double bb_hi = bb_mid + 2.0 * bb_stddev;
        const double bb_lo = bb_mid - 2.0 * bb_stddev;
        const ma3::Condition cond2 = ma3::band_condition(ma3::Side::sell, judged.range_coin, price_coin_usdt, bb_hi,
                                                         bb_lo, s.side_bbhigh_sellval);

        // A coin sells when its range rule says so, or when the oscillator and band conditions
        // both hold.
        if (!(sell_cond0 || (cond1->holds && cond2.holds))) continue;

        // The sale of the whole holding into BTC, at the newest prices.
        const auto [ts_sale, price_btc, price_usdt] = onepair.getlastprices();
        (void)ts_sale;
        // The whole holding is sold at the newest BTC price. btc_got sums the BTC of every sale
        // for the BTC rule below.
        ma3::vt_addorder(orderlist, TradeOrder(name_coin, "sell", amount_coin, price_btc, -1, TradeOrder::NOTHING));
        btc_got += amount_coin * price_btc;
        const std::string selling = format("- selling {0:7.5f} {1:s} at {2:6.2f}, got {3:7.5f} btc", amount_coin,
                                           name_coin, amount_coin * price_usdt, amount_coin * price_btc);
        if (dbg_module >= 1) {
            strat_say(selling);
            strat_say(format("  sell conditions: '{}'  OR  ('{}'  and  '{}')", s_sell_cond0, cond1->text, cond2.text));
        }
        logger.info(selling);
        logger.info(format("  sell conditions: '{}'  OR  ('{}'  AND  '{}')", s_sell_cond0, cond1->text, cond2.text));
        onepair.setsellinfo(std::string(s_sellinfo));
        // The key joins the buy info stored with the pair and this sale's info, e.g.
        // "buy_bull,sell_bear". A new key starts its count at 1.
        const std::string key = onepair.getbuysellinfo().first + "," + std::string(s_sellinfo);
        auto counted = info_buysell.find(key);
        if (counted == info_buysell.end())
            info_buysell.insert({key, 1});
        else
            counted.value() += 1;
    }

    // BTC rule: all BTC into USDT while the BTC trend is not rising, else the BTC of the sales
    // stays on the BTC pair.
    if (btc_got > 0.0 || btcpair.getamount() > 0.0) {
        const double trend_btc = ma3::trend_long_of(*this, ma3::kBtcUsdt, kWho).trend;
        if (trend_btc <= 0.0) {
            const std::string btcname = btcpair.getpairname();
            const double price_usdt = std::get<2>(btcpair.getlastprices());
            btc_got += btcpair.getamount();
            if (btc_got * price_usdt > s.dustlimit_usdt) {
                ma3::vt_addorder(orderlist, TradeOrder(btcname, "sell", btc_got, price_usdt, -1, TradeOrder::NOTHING));
                // The BTC pair is emptied as soon as its sale is queued.
                btcpair.setamount(0);
                balance_usdt += btc_got * price_usdt;
                const std::string selling =
                    format("- [got btc] selling {0:7.5f} {1:s} (price {2:8.2f} usdt) at {3:6.2f} usdt", btc_got,
                           btcname, price_usdt, btc_got * price_usdt);
                if (dbg_module >= 1) strat_say("\n" + selling + "\n");
                logger.info(selling);
            } else if (dbg_module >= 6) {
                strat_say(format("DBG  don't sell btc: btc amount {0:8.2} below dustlevel", btc_got));
            }
        } else {
            if (dbg_module >= 1 || logger.enabled_for(log::INFO)) {
                const std::string keeping =
                    format("- keeping {0:7.5f} btc because of btc_trend {1:5.2f}", btc_got, trend_btc);
                if (dbg_module >= 1) strat_say(keeping + "\n");
                logger.info(keeping);
            }
            // With a rising trend, the BTC of this run's sales is added to the BTC pair's amount.
            btcpair.setamount(btcpair.getamount() + btc_got);
        }
    }
    return {balance_usdt, orderlist, info_buysell};
}

}  // namespace vt
