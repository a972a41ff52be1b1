// The MA3 buy decision: coin limits and budget, the screening of the candidates, their coin
// range, filters and conditions, the sizing of the chosen coins, the BTC top-up and the buy
// orders.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/text/format.hpp"
#include "platform/thread/threadowned.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_ma3/ma3_conditions.hpp"
#include "vtstrat_tools/console.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt {

namespace {

// Passed to the ma3 helpers as the name shown in their error messages.
constexpr std::string_view kWho = "strat_execute_buy";

// The settings of the buy decision, read and converted in this order at every call; the ones
// without a member are required and converted, but take no part.
struct BuySettings {
    // Market thresholds compared against trend_all_long in the order bull, side, bear. A trend
    // below bear_trend leaves both coin limits at 0.
    double bull_trend;
    double side_trend;
    double bear_trend;
    // The most new buys allowed in one call for each market class.
    std::int64_t bull_maxcoins;
    std::int64_t side_maxcoins;
    std::int64_t bear_maxcoins;
    // The most coins, BTC included, that may be held in each market class. The buy count is capped
    // by the places still left under this limit.
    std::int64_t bull_allcoins;
    std::int64_t side_allcoins;
    std::int64_t bear_allcoins;
    // A coin whose long and short trends both reach this value, with enough short-trend r2, is
    // classed moon and isn't bought.
    double coin_moon_trend;
    double coin_moon_min_r2;
    double coin_bull_trend;
    double coin_bull_min_r2;
    // Factors on the mean absolute price change. _b is used when range_cur >= 1 and _s when
    // range_cur <= 0.
    double coin_bull_maxatr_b;
    double coin_bull_maxatr_s;
    // The number of price changes averaged for the price-jump test. It must be 1 or more.
    std::int64_t coin_bull_candlecount_b;
    std::int64_t coin_bull_candlecount_s;
    // Selects rsi, stoch or stochrsi values through ma3::osc_key; any other text throws
    // StratConfigError.
    std::string bull_osctype;
    double bull_osc_buy;
    // A condition type from the ma3 rule table. An unknown one ends the program when a bull coin
    // is judged.
    std::string bull_osc_buy_type;
    double coin_side_trend;
    std::string side_osctype;
    // A percent of the band width above bb_lo, passed to ma3::band_condition.
    double side_bblow_buyval;
    double side_osc_buy;
    std::string side_osc_buy_type;
    bool use_vfi;
    bool use_oscfilter;
    // A fraction, not a percent: a setting of 1.5 becomes 0.015.
    double side_below_min;
    // Holdings worth no more than this in USDT don't count as coins. It is also the smallest BTC
    // top-up.
    double dustlimit_usdt;

    explicit BuySettings(const StratConfig& c) {
        bull_trend = cfg_float(c, "market_bull_trend");
        side_trend = cfg_float(c, "market_side_trend");
        bear_trend = cfg_float(c, "market_bear_trend");
        bull_maxcoins = cfg_int(c, "bull_maxcoins");
        side_maxcoins = cfg_int(c, "side_maxcoins");
        bear_maxcoins = cfg_int(c, "bear_maxcoins");
        bull_allcoins = cfg_int(c, "bull_allcoins");
        side_allcoins = cfg_int(c, "side_allcoins");
        bear_allcoins = cfg_int(c, "bear_allcoins");
        coin_moon_trend = cfg_float(c, "coin_moon_trend");
        coin_moon_min_r2 = cfg_float(c, "coin_moon_min_r2");
        coin_bull_trend = cfg_float(c, "coin_bull_trend");
        coin_bull_min_r2 = cfg_float(c, "coin_bull_min_r2");
        coin_bull_maxatr_b = cfg_float(c, "coin_bull_maxatr_b");
        coin_bull_maxatr_s = cfg_float(c, "coin_bull_maxatr_s");
        coin_bull_candlecount_b = cfg_int(c, "coin_bull_candlecount_b");
        coin_bull_candlecount_s = cfg_int(c, "coin_bull_candlecount_s");
        (void)cfg_int(c, "ma3_long");
        (void)cfg_int(c, "ma3_short");
        bull_osctype = cfg_text(c, "coin_bull_osc_type");
        bull_osc_buy = cfg_float(c, "bull_osc_buy");
        bull_osc_buy_type = cfg_text(c, "bull_osc_buy_type");
        coin_side_trend = cfg_float(c, "coin_side_trend");
        (void)cfg_float(c, "coin_side_min_r2");
        side_osctype = cfg_text(c, "coin_side_osc_type");
        side_bblow_buyval = cfg_float(c, "side_bblow_buyval");
        side_osc_buy = cfg_float(c, "side_osc_buy");
        side_osc_buy_type = cfg_text(c, "side_osc_buy_type");
        // Read through required, so a missing key throws std::out_of_range before cfgval_isyes
        // sees it.
        use_vfi = cfgval_isyes(required(c, "use_vfi"));
        (void)cfg_int(c, "vfi_signal");
        (void)cfg_float(c, "vfi_mingrow");
        (void)cfg_int(c, "vfi_growcount");
        use_oscfilter = cfg_isyes(c, "use_oscfilter");
        // The only optional setting here. When it is absent it is 0, so a side coin then needs a
        // price strictly below bb_mid.
        side_below_min = c.find("side_below_min") != c.end() ? cfg_float(c, "side_below_min") / 100.0 : 0.0;
        (void)cfg_float(c, "buyshare");
        dustlimit_usdt = cfg_float(c, "dustlimit_usdt");
    }

    // Gives the raw value of key, or throws std::out_of_range with the key named in the message.
    static const ConfigValue& required(const StratConfig& c, const char* key) {
        const auto it = c.find(key);
        if (it == c.end()) throw std::out_of_range(format("missing configuration key '{0:s}'", key));
        return it->second;
    }
};

// One coin chosen for a buy.
struct BuyCandidate {
    std::string name;
    // In coin units: the USDT share for this coin divided by its USDT price.
    double amount;
    // Used to add up the BTC the coin orders need and to set each order's BTC cost.
    double price_btc;
    double price_usdt;
};

// How a candidate is judged: its coin range (2 moon, 1 bull, 0 side, -1 bear) with the oscillator
// values, condition type and limit of that range and its buy reason.
struct BuyJudgement {
    // The default is bear, which has no oscillator values, condition type "off" and no buy reason.
    int range_coin = -1;
    ma3::OscTriple osc;
    std::string_view buy_type = "off";
    double osc_buy = 0.0;
    // Stored on the pair through setbuyinfo when the coin is bought.
    std::string_view s_buyinfo;
};

}  // namespace

// Returns balance_usdt lowered only by the cost of a BTC top-up, because the coin orders are paid
// in BTC. Every exit before the orders returns the inputs unchanged.
TradeMA3Strategy::BuyResult TradeMA3Strategy::strat_execute_buy(PairDict& pairdict, double balance_usdt,
                                                                double /*balance_btc*/, double buybalance_usdt,
                                                                TradeOrderList& orderlist, std::ostream* /*logfile*/) {
    const BuySettings s(config);
    log::Logger& logger = ma3::logger();

    VTPair& btcpair = btcpair_of(pairdict, kWho);
    // The BTC pair's newest time stamp is used to look up every candidate's indicator records.
    const std::int64_t nowtime = std::get<0>(btcpair.getlastprices());
    std::vector<BuyCandidate> coins_to_buy;
    double btc_needed = 0.0;
    std::int64_t no_coins_to_buy = 0;

    // Coin limits of the market class.
    const StratRange range = strat_getrange();
    // Without range trends no market class can be chosen.
    if (!range.o_range)
        throw std::invalid_argument(format("{}: the market range holds no range trends", kWho));
    const int range_cur = range.i_range;
    const double trend_all_long = range.o_range->trend_all_long;
    std::int64_t maxcoins = 0;
    std::int64_t allcoins = 0;
    // Example: bull 0.5, side 0 and bear -0.5. A trend of 0.2 takes the side limits; a trend of
    // -0.8 takes none, so the call returns below.
    if (trend_all_long >= s.bull_trend) {
        maxcoins = s.bull_maxcoins;
        allcoins = s.bull_allcoins;
    } else if (trend_all_long >= s.side_trend) {
        maxcoins = s.side_maxcoins;
        allcoins = s.side_allcoins;
    } else if (trend_all_long >= s.bear_trend) {
        maxcoins = s.bear_maxcoins;
        allcoins = s.bear_allcoins;
    }

    // Held coins (BTC counts like a coin) and the places left.
    std::int64_t coincount = 0;
    // Counts a pair only if it has an amount and that amount is worth more than the dust limit at
    // its USDT price.
    for (const auto& [name, pairptr] : pairdict) {
        const double amount = pairptr->getamount();
        if (amount == 0.0) continue;
        if (amount * std::get<2>(pairptr->getlastprices()) <= s.dustlimit_usdt) continue;
        ++coincount;
    }
    std::int64_t places = 0;
    // Example: allcoins 5, 3 coins held and maxcoins 4 give places 2, so maxcoins becomes 2. A
    // negative or overflowing result allows no buys.
    if (__builtin_sub_overflow(allcoins, coincount, &places)) places = 0;
    maxcoins = std::min(maxcoins, std::max<std::int64_t>(places, 0));

    // Budget: the free USDT and 98 % of the BTC held.
    const double trend_btc = ma3::trend_long_of(*this, ma3::kBtcUsdt, kWho).trend;
    const auto [newts, btc_price_btc, btc_price_usdt] = btcpair.getlastprices();
    (void)btc_price_btc;
    // Example: 100 USDT plus 0.01 BTC at 30000 gives 100 + 294 = 394 USDT. The 2 % held back
    // leaves room for costs.
    double balance_usdt_possible = balance_usdt + (btcpair.getamount() * 0.98) * btc_price_usdt;
    if (dbg_module >= 4)
        strat_say(format("DBG  possible usdt balance to buy: {0:8.2} usdt (max_coins: {1:d})", balance_usdt_possible,
                         maxcoins));
    // Only the debug lines show the time (from level 3 on).
    const std::string date_now = dbg_module >= 3 ? local_time_text(newts, "%Y%m%d_%H:%M:%S") : std::string();

    // No buys are allowed in a market range of -2 or below, or when no place is left.
    if (!(range_cur > -2 && maxcoins > 0)) return {balance_usdt, orderlist};

    // Pairs are tried in the order pairdict iterates them, so earlier pairs take the places first.
    for (const auto& [name_coin, pairptr] : pairdict) {
        if (no_coins_to_buy >= maxcoins) break;
        VTPair& onepair = *pairptr;
        const double amount_coin = onepair.getamount();
        const auto [ts_coin, price_coin_btc, price_coin_usdt] = onepair.getlastprices();
        (void)ts_coin;
        if (dbg_module >= 6)
            strat_say(format("DBG   {0:10s}: amount {1:7.5f}, allow {2:b}", name_coin, amount_coin, onepair.allowbuy()));
        // Skips a coin already held at or above the dust limit, and any pair that doesn't allow
        // buys.
        if (amount_coin * price_coin_usdt >= s.dustlimit_usdt || !onepair.allowbuy()) {
            if (dbg_module >= 4)
                strat_say(format("DBG   {0:10s}: owning amount {1:7.5f}, no need to buy", name_coin, amount_coin));
            continue;
        }
        // A missing price (-1.0) or one not above 0 buys nothing: neither the amount nor the
        // costs of the order would be sound.
        if (!(price_coin_usdt > 0.0) || !(price_coin_btc > 0.0)) {
            if (dbg_module >= 4)
                strat_say(format("DBG   {0:10s}: no valid price, only {1}", name_coin,
                                 price_coin_usdt > 0.0 ? price_coin_btc : price_coin_usdt));
            continue;
        }
        // Example: a per-buy size of 50 USDT stops the search once 25 USDT or less is left.
        if (balance_usdt_possible <= 0.5 * buybalance_usdt) {
            if (dbg_module >= 3) strat_say("DBG   no more money to buy ...\n");
            break;
        }

        // The candidate's trends, and its records at the newest BTC/USDT candle and the two before.
        const StratPairDataPtr data = ma3::pairdata_of(*this, name_coin, kWho);
        const TrendLin& trend_long = ma3::trend_of(data->trend_l, "trend_l", name_coin, kWho);
        const TrendLin& trend_short = ma3::trend_of(data->trend_s, "trend_s", name_coin, kWho);
        const double pair_trend_long = trend_long.trend;
        const double pair_r2_long = trend_long.r2;
        const double pair_trend_short = trend_short.trend;
        const double pair_r2_short = trend_short.r2;
        // Throws if the record at nowtime or at either of the two earlier candle times is missing.
        const ma3::CoinRecords records = ma3::records_at(*data, nowtime, candleseconds, name_coin, kWho);
        const ma3::OscTriple bull_osc =
            ma3::osc_triple(records, ma3::osc_key(s.bull_osctype, true, "coin_bull_osc_type"), name_coin, kWho);
        const ma3::OscTriple side_osc =
            ma3::osc_triple(records, ma3::osc_key(s.side_osctype, false, "coin_side_osc_type"), name_coin, kWho);
        // Reads one field of a record, throwing with the coin and key named if it isn't set.
        auto value = [&](const IndicatorRecord& record, ma3::IndiField field, std::string_view key) {
            return ma3::value_of(record, {field, key}, name_coin, kWho);
        };
        const double ma3_now = value(*records.now, &IndicatorRecord::ma3_ma3, "ma3_ma3");
        const double ema_now = value(*records.now, &IndicatorRecord::ema_long, "ema_long");
        const double bb_mid = value(*records.now, &IndicatorRecord::bb_sma, "bb_sma");
        const double bb_stddev = value(*records.now, &IndicatorRecord::bb_stddev, "bb_stddev");
        // Bollinger bands at two standard deviations around the SMA.
        const double bb_hi = bb_mid + 2.0 * bb_stddev;
        const double bb_lo = bb_mid - 2.0 * bb_stddev;

        // Coin range. A side market's coin whose short trend reaches the bull level is classed
        // moon (and not bought).
        const BuyJudgement bull_coin{1, bull_osc, s.bull_osc_buy_type, s.bull_osc_buy, "buy_bull"};
        const BuyJudgement side_coin{0, side_osc, s.side_osc_buy_type, s.side_osc_buy, "buy_side"};
        const BuyJudgement moon_coin{2, {}, "off", 0.0, {}};
        const BuyJudgement bear_coin{-1, {}, "off", 0.0, {}};
        // Stays bear when no branch matches. That includes a long-bull coin whose short trend is
        // below coin_side_trend.
        BuyJudgement judged = bear_coin;
        // Moon is checked first, so a coin meeting both the moon and the bull levels is never
        // bought.
        if (range_cur >= 0 && pair_trend_long >= s.coin_moon_trend && pair_trend_short >= s.coin_moon_trend &&
            pair_r2_short >= s.coin_moon_min_r2) {
            judged = moon_coin;
        } else if (range_cur >= 0 && pair_trend_long >= s.coin_bull_trend && pair_r2_long >= s.coin_bull_min_r2) {
            if (pair_trend_short >= s.coin_bull_trend)
                judged = bull_coin;
            else if (pair_trend_short >= s.coin_side_trend)
                judged = side_coin;
        } else if (range_cur == 0 && pair_trend_long >= s.coin_side_trend) {
            // Applies only in a side market and only after the moon and bull tests have failed.
            judged = pair_trend_short < s.coin_bull_trend ? side_coin : moon_coin;
        }
        const ma3::OscTriple& osc = judged.osc;

        // Oscillator filter: a falling oscillator below its mean skips the candidate.
        if (s.use_oscfilter && osc.osc_new < osc.osc_old && osc.osc_old < osc.osc_old2 && osc.osc_sma > osc.osc_new) {
            if (dbg_module >= 3)
                strat_say(format("{0:s} - {1:<10s}: skipping coin buy because of osc_filter", date_now, name_coin));
            continue;
        }

        // Range buy rule.
        bool buy_cond0 = false;
        std::string_view s_buy_cond0 = ma3::kNoText;
        // A bull coin first needs ma3 above the long EMA; only then is the price-jump test run.
        if (judged.range_coin == 1) {
            buy_cond0 = ma3_now > ema_now;
            if (buy_cond0) {
                // Price jump: the newest change of the USDT price against the mean absolute change
                // over the last n changes.
                const bool bull_market = range_cur >= 1;
                const std::int64_t n = bull_market ? s.coin_bull_candlecount_b : s.coin_bull_candlecount_s;
                const char* n_key = bull_market ? "coin_bull_candlecount_b" : "coin_bull_candlecount_s";
                if (n < 1)
                    throw StratConfigError(format("{} is {}: the price-jump mean needs 1 or more candles", n_key, n));
                // In storage kept per thread: the test runs at every buy check.
                struct LastCandles {
                    CoinArray rows;
                };
                // The same CoinArray is reused for every candidate and call in a thread, and each
                // fill overwrites it.
                CoinArray& lastcandles = thread_owned<LastCandles>().rows;
                // n changes need n+1 candles. When the pair holds n or fewer, the array is emptied
                // so that the check below rejects the coin.
                if (n < onepair.coinarraysize())
                    onepair.getlastcandles(n + 1, lastcandles);
                else
                    lastcandles.assign(0, 0);
                // A coin with too short a history is skipped with a warning rather than an
                // exception.
                if (lastcandles.rows() <= n) {
                    const std::string text =
                        format("{}: {} has {} candles, the price-jump test needs {} - not bought", kWho, name_coin,
                               onepair.coinarraysize(), n + 1);
                    if (dbg_module >= 3) strat_say(text);
                    logger.warning(text);
                    continue;
                }
                // Example: n = 3 and prices 10, 11, 10.5, 12 give changes 1, 0.5 and 1.5, a mean
                // of 1, and a last change of 1.5. With a factor of 1.2, 1.5 > 1.2 blocks the buy.
                double coin_atr = 0.0;
                for (std::int64_t i = 0; i < n; ++i)
                    coin_atr += std::fabs(lastcandles(i + 1, coincol::price_usdt) - lastcandles(i, coincol::price_usdt));
                coin_atr = coin_atr / static_cast<double>(n);
                const double coinpricediff =
                    lastcandles(n, coincol::price_usdt) - lastcandles(n - 1, coincol::price_usdt);
                // The change keeps its sign, so only a rise can block a buy, never a fall.
                if (range_cur >= 1 && coinpricediff > s.coin_bull_maxatr_b * coin_atr) {
                    buy_cond0 = false;
                    s_buy_cond0 = "coin jump above bull_maxatr, NO BUY";
                } else if (range_cur <= 0 && coinpricediff > s.coin_bull_maxatr_s * coin_atr) {
                    buy_cond0 = false;
                    s_buy_cond0 = "coin jump above side_maxatr, NO BUY";
                }
                if (buy_cond0) s_buy_cond0 = "coin range bull, short_trend bull, ma3 above ema, pricediff ok, buy";
            }
        } else if (judged.range_coin == 0) {
            // Example: bb_mid 102 and price 100 give 0.02, which passes a side_below_min of 0.015.
            buy_cond0 = (bb_mid - price_coin_usdt) / price_coin_usdt > s.side_below_min;
            s_buy_cond0 = buy_cond0 ? "coin range side, coin sufficiently below bb_mid, buy"
                                    : "coin range side, coin NOT sufficiently below bb_mid";
        } else if (judged.range_coin == 2) {
            s_buy_cond0 = "coin range moon, NO BUY";
        } else {
            s_buy_cond0 = "coin range BEAR";
        }

        // Oscillator, band and volume flow conditions.
        const std::optional<ma3::Condition> cond1 =
            ma3::osc_condition(ma3::Side::buy, judged.buy_type, judged.osc_buy, osc);
        // This throws, so the dereferences of cond1 below are only reached when it holds a value.
        if (!cond1) ma3::unknown_osc_condition(judged.buy_type);
        const ma3::Condition cond2 =
            ma3::band_condition(ma3::Side::buy, judged.range_coin, price_coin_usdt, bb_hi, bb_lo, s.side_bblow_buyval);
        bool buy_cond3 = true;
        // The VFI test applies only to bull and moon coins, and needs vfi_signal to rise from the
        // previous record to the newest one.
        if (s.use_vfi && judged.range_coin > 0)
            buy_cond3 = value(*records.now, &IndicatorRecord::vfi_signal, "vfi_signal") >
                        value(*records.old, &IndicatorRecord::vfi_signal, "vfi_signal");

        if (dbg_module >= 3) {
            strat_say(format("  - {0:>10s}: range_common {1:d} / range_coin {2:d} - trend {3:4.2f}/{4:4.2f}, buy_cond0 "
                             "{5}, buy_cond1 {6}, buy_cond2 {7}, buy_cond3 {8}",
                             name_coin, range_cur, judged.range_coin, pair_trend_short, pair_trend_long, buy_cond0,
                             cond1->holds, cond2.holds, buy_cond3));
            strat_say(format("                ({} / {})", s_buy_cond0, cond1->text));
            if (judged.range_coin == 0) {
                strat_say(format("  - {0:10s}: bb_mid {1:8.6f}, price {2:8.6f}, diff {3:4.2f}%", name_coin, bb_mid,
                                 price_coin_usdt, 100 * (bb_mid - price_coin_usdt) / price_coin_usdt));
                strat_say(format("  - {0:10s}: buy_type '{1:s}' (osc_limit {2:4.2f}), osc_new {3:4.2f}, osc_old "
                                 "{4:4.2f}, osc_old2 {5:4.2f}",
                                 name_coin, judged.buy_type, judged.osc_buy, osc.osc_new, osc.osc_old, osc.osc_old2));
            }
        }
        // All four conditions must hold for the coin to be chosen.
        if (!(buy_cond0 && cond1->holds && cond2.holds && buy_cond3)) continue;

        // The chosen coin: labelled and sized against the budget.
        onepair.setbuyinfo(std::string(judged.s_buyinfo));
        onepair.setbuyrange(judged.range_coin);
        // Example: 40 USDT left and a per-buy size of 50 give a buy of 0.98 × 40 = 39.2 USDT.
        const double buybalance =
            buybalance_usdt >= balance_usdt_possible ? 0.98 * balance_usdt_possible : buybalance_usdt;
        const std::string trying =
            format("trying to buy {0:s}: osc_new {1:4.2f}, osc_old {2:4.2f} [limit: {3:4.2f}, type {4:s}]", name_coin,
                   osc.osc_new, osc.osc_old, judged.osc_buy, judged.buy_type);
        const std::string conditions =
            format("  buy conditions: '{}'  AND  '{}'  AND  '{}'", s_buy_cond0, cond1->text, cond2.text);
        if (dbg_module >= 1) {
            strat_say("  " + trying);
            strat_say(conditions);
        }
        logger.info(trying);
        logger.info(conditions);
        if (dbg_module >= 5)
            strat_say(format("- possible usdt balance to buy: {0:8.2} usdt, buybalance: {1:6.2f} usdt",
                             balance_usdt_possible, buybalance_usdt));
        const double buyamount = buybalance / price_coin_usdt;
        coins_to_buy.push_back({name_coin, buyamount, price_coin_btc, price_coin_usdt});
        if (dbg_module >= 5) {
            strat_say(format("- remembering to buy {} {} at price {} btc (sum {} btc)", buyamount, name_coin,
                             price_coin_btc, buyamount * price_coin_btc));
            strat_say(format("                         at price {} usdt (sum {} usdt)", price_coin_usdt,
                             buyamount * price_coin_usdt));
        }
        // Adds up the BTC the coin orders will spend, for the top-up below.
        btc_needed += buyamount * price_coin_btc;
        // Reduces the budget that the next candidate's check at the money limit sees.
        balance_usdt_possible -= buybalance;
        if (dbg_module >= 5)
            strat_say(format("- [tr={0:4.2f}] buying {1:7.5f} {2:s} at {3:6.2f}, balance now {4:7.2f}", pair_trend_long,
                             buyamount, name_coin, buybalance_usdt, balance_usdt));
        ++no_coins_to_buy;
    }

    // BTC top-up and buy orders.
    if (dbg_module >= 4)
        strat_say(format("DBG  strat_execute: need to have {} btc to buy {} coins?", btc_needed, no_coins_to_buy));
    // With no coin chosen, no BTC is bought and no order is added.
    if (!(no_coins_to_buy > 0)) return {balance_usdt, orderlist};
    const double btc_held = btcpair.getamount();
    const std::string needing = format("- we need {0:7.5f} btc to do {1:d} buys (having {2:7.5f} btc already)",
                                       btc_needed, no_coins_to_buy, btc_held);
    if (dbg_module >= 1) strat_say("\n" + needing);
    logger.info(needing);
    // Example: need 0.010 BTC and hold 0.004 BTC. The shortfall 0.006 × 1.005 = 0.00603 BTC is
    // about 181 USDT at 30000, which is more than a 10 USDT dust limit.
    if (btc_held < btc_needed) {
        double btcbuyamount = (btc_needed - btc_held) * 1.005;
        const double btcprice = std::get<2>(btcpair.getlastprices());
        if (btcprice > 0.0 && btcbuyamount * btcprice < s.dustlimit_usdt) btcbuyamount = s.dustlimit_usdt / btcprice;
        // Without a BTC price above 0 (0.0 without candles, -1.0 for a missing one) the top-up
        // has no sound amount: the buys it would pay for are dropped.
        if (!(btcprice > 0.0) || !std::isfinite(btcbuyamount) || !(btcbuyamount > 0.0)) {
            const std::string text = format(
                "ERROR: no valid BTC/USDT price ({}) for the BTC top-up - dropping the buys of {} coins", btcprice,
                no_coins_to_buy);
            strat_say(text);
            logger.error(text);
            return {balance_usdt, orderlist};
        }
        // The BTC order goes into orderlist before every coin order.
        ma3::vt_addorder(orderlist, TradeOrder(ma3::kBtcUsdt, "buy", btcbuyamount, btcprice, -1, TradeOrder::NOTHING));
        // Only the top-up reduces the returned USDT balance.
        balance_usdt = balance_usdt - btcbuyamount * btcprice;
        const std::string buying = format("- [tr={0:4.2f}] buying {1:7.5f} {2:s} (price {3:8.2} usdt) at {4:6.2f} usdt",
                                          trend_btc, btcbuyamount, ma3::kBtcUsdt, btcprice, btcbuyamount * btcprice);
        if (dbg_module >= 1) strat_say(buying + "\n");
        logger.info(buying);
    }
    if (dbg_module >= 4) strat_say(format("DBG  strat_execute: now buy {} coins", no_coins_to_buy));
    // The BTC/USDT pair is skipped here, because its need is already covered by the top-up.
    for (const BuyCandidate& coin : coins_to_buy) {
        if (coin.name == ma3::kBtcUsdt) continue;
        // The amount is given as -1, and the order carries its BTC cost of amount × price_btc.
        ma3::vt_addorder(orderlist, TradeOrder(coin.name, "buy", -1, coin.price_btc, coin.amount * coin.price_btc,
                                               TradeOrder::NOTHING));
        const std::string buying =
            format("- buying {0:7.5f} {1:s} at {2:6.2f} usd", coin.amount, coin.name, coin.amount * coin.price_usdt);
        if (dbg_module >= 1) strat_say(buying);
        logger.info(buying);
    }
    return {balance_usdt, orderlist};
}

}  // namespace vt
