// The MA3 indicator pass: per pair one indicator record per candle, computed once per candle from
// the candle rows and the records of the candles before it.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>

#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/coinrows.hpp"
#include "vtstrat_tools/trendmath.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt {

namespace {

[[noreturn]] void throw_division(const std::string& what) {
    throw std::domain_error("division by zero: " + what);
}

double checked_div(double a, double b, const char* what) {
    if (b == 0.0) throw_division(what);
    return a / b;
}

// The parameters of one pass and the coefficients made from them.
struct IndiParams {
    std::int64_t ma3_long, ma3_short, ema_long, bb_sma, bull_osc_candles, side_osc_candles;
    std::int64_t ar_candlecount, vfi_ma, roof_min, roof_max;
    double vfi_min, vfi_max;
    double bull_alpha;                       // the MA3 weight
    double je_alpha1, je_c1, je_c2, je_c3;   // roofing filter and super smoother
    double je_k;                             // (1 - je_alpha1 / 2)^2
    double f_ma3_long, f_ma3_short, f_ema_long, f_ar, f_vfi;  // factors 2 / (N + 1)
    bool periods_ok;                         // no factor divides by zero

    explicit IndiParams(const StratConfig& config) {
        ma3_long = cfg_int(config, "ma3_long");
        ma3_short = cfg_int(config, "ma3_short");
        ema_long = cfg_int(config, "ema_long");
        bb_sma = cfg_int(config, "bb_sma");
        (void)cfg_float(config, "bull_osc_sell");
        (void)cfg_float(config, "bull_osc_buy");
        bull_osc_candles = cfg_int(config, "bull_osc_candles");
        const double bull_lambda =
            checked_div(static_cast<double>(ma3_long), static_cast<double>(ma3_short), "ma3_long / ma3_short");
        bull_alpha = checked_div(bull_lambda * (static_cast<double>(ma3_long) - 1.0),
                                 static_cast<double>(ma3_long) - bull_lambda, "the MA3 weight");
        (void)cfg_float(config, "side_osc_sell");
        (void)cfg_float(config, "side_osc_buy");
        side_osc_candles = cfg_int(config, "side_osc_candles");
        ar_candlecount = cfg_int(config, "ar_candlecount");
        vfi_ma = cfg_int(config, "vfi_ma");
        vfi_min = cfg_float(config, "vfi_min");
        vfi_max = cfg_float(config, "vfi_max");
        (void)cfg_int(config, "vfi_signal");
        roof_min = cfg_int(config, "roof_min");
        roof_max = cfg_int(config, "roof_max");

        constexpr double pi = std::numbers::pi;
        const double x = checked_div(0.707 * pi, static_cast<double>(roof_max), "roof_max");
        je_alpha1 = checked_div(std::cos(x) + std::sin(x) - 1.0, std::cos(x), "the roofing filter");
        const double je_a1 = std::exp(checked_div(-1.414 * pi, static_cast<double>(roof_min), "roof_min"));
        const double je_b1 = 2.0 * je_a1 * std::cos(checked_div(1.414 * (pi / 2.0), static_cast<double>(roof_min), "roof_min"));
        je_c2 = je_b1;
        je_c3 = -je_a1 * je_a1;
        je_c1 = 1.0 - je_c2 - je_c3;
        je_k = (1.0 - je_alpha1 / 2.0) * (1.0 - je_alpha1 / 2.0);

        periods_ok = true;
        auto factor = [&](std::int64_t n) {
            if (static_cast<double>(n) + 1.0 == 0.0) {
                periods_ok = false;
                return 0.0;
            }
            return ema_factor(n);
        };
        f_ma3_long = factor(ma3_long);
        f_ma3_short = factor(ma3_short);
        f_ema_long = factor(ema_long);
        f_ar = factor(ar_candlecount);
        f_vfi = factor(vfi_ma);
    }
};

// First row of the window of length n that ends with row i (empty when n is 0 or less).
std::int64_t window_start(std::int64_t i, std::int64_t n) { return n <= 0 ? i + 1 : i - n + 1; }

// Stochastic of `value` against the window values: where it lies between their lowest and
// highest (the value itself included), 0.5 when they are all equal.
template <class Get>
double stochastic(double value, const std::vector<IndicatorRecord*>& recs, std::int64_t from, std::int64_t to, Get get) {
    double lo = value;
    double hi = value;
    for (std::int64_t r = from; r <= to; ++r) {
        const double x = get(*recs[static_cast<std::size_t>(r)]);
        if (x < lo) lo = x;
        if (x > hi) hi = x;
    }
    return hi != lo ? (value - lo) / (hi - lo) : 0.5;
}

void first_candle(IndicatorRecord& first, double c) {
    first.ma3_ma1 = c;
    first.ma3_ma2 = c;
    first.ma3_ma3 = c;
    first.ema_long = c;
    first.ar_close = 0.0;
    first.vfi_vol = 0.0;
    first.vfi = 0.0;
    first.vfi_signal = 0.0;
    first.bull_rsi = first.bull_stoch = first.bull_stochrsi = 0.5;
    first.side_rsi = first.side_stoch = first.side_stochrsi = 0.5;
    first.bb_sma = c;
    first.bb_stddev = 0.0;
    first.je_hp = 0.0;
    first.je_close = 0.0;
    first.lp_close = c;
}

// The record of row i (i >= 1) from the candle rows and the records of the rows before it
// (recs[0 .. i - 1], complete), written into *recs[i]. `window` holds room for the longest
// oscillator window.
void compute_candle(const IndiParams& p, const CoinRows& rows, const std::vector<IndicatorRecord*>& recs,
                    std::vector<double>& window, std::int64_t i) {
    if (!p.periods_ok) throw_division("a moving average of period -1");
    IndicatorRecord& cur = *recs[static_cast<std::size_t>(i)];
    const IndicatorRecord& prev = *recs[static_cast<std::size_t>(i - 1)];
    const double c = rows.close(i);
    const double c1 = rows.close(i - 1);
    const double v = rows.volume(i);

    // Moving averages.
    const double ma1 = ema_step(c, prev.ma3_ma1.value(), p.f_ma3_long);
    const double ma2 = ema_step(ma1, prev.ma3_ma2.value(), p.f_ma3_short);
    cur.ma3_ma1 = ma1;
    cur.ma3_ma2 = ma2;
    cur.ma3_ma3 = (1.0 + p.bull_alpha) * ma1 - p.bull_alpha * ma2;
    cur.ema_long = ema_step(c, prev.ema_long.value(), p.f_ema_long);
    const double ar_close = ema_step(std::fabs(c - c1), prev.ar_close.value(), p.f_ar);
    cur.ar_close = ar_close;

    // Defaults.
    cur.vfi_vol = 0.0;
    cur.vfi = prev.vfi.value();
    cur.vfi_signal = 0.0;
    cur.bull_rsi = cur.side_rsi = cur.bull_stoch = cur.side_stoch = 0.5;
    cur.bull_stochrsi = cur.side_stochrsi = 0.5;
    cur.bb_sma = c;
    cur.bb_stddev = 0.0;
    cur.je_hp = 0.0;
    cur.je_close = 0.0;
    cur.lp_close = c;

    // Roofing filter and super smoothers.
    if (i >= 2) {
        const IndicatorRecord& prev2 = *recs[static_cast<std::size_t>(i - 2)];
        const double c2 = rows.close(i - 2);
        const double hp = p.je_k * ((c - 2.0 * c1) + c2) + (2.0 * (1.0 - p.je_alpha1)) * prev.je_hp.value() -
                          p.je_k * prev2.je_hp.value();
        cur.je_hp = hp;
        cur.je_close = (p.je_c1 * (hp + prev.je_hp.value())) / 2.0 + p.je_c2 * prev.je_close.value() +
                       p.je_c3 * prev2.je_close.value();
        cur.lp_close =
            (p.je_c1 * (c + c1)) / 2.0 + p.je_c2 * prev.lp_close.value() + p.je_c3 * prev2.lp_close.value();
    }
    const double lp = cur.lp_close.value();

    // Relative strengths and stochastics of lp_close over the bull and the side window.
    auto rsi_of = [&](std::int64_t len) {
        std::size_t k = 0;
        for (std::int64_t r = window_start(i, len); r <= i; ++r)
            window[k++] = recs[static_cast<std::size_t>(r)]->lp_close.value();
        return ind_RSI(StridedView(window.data(), k, 1));
    };
    const bool bull = i >= p.bull_osc_candles;
    const bool side = i >= p.side_osc_candles;
    if (bull) cur.bull_rsi = rsi_of(p.bull_osc_candles);
    if (side) cur.side_rsi = rsi_of(p.side_osc_candles);
    auto lp_of = [](const IndicatorRecord& r) { return r.lp_close.value(); };
    if (bull) cur.bull_stoch = stochastic(lp, recs, window_start(i, p.bull_osc_candles), i, lp_of);
    if (side) cur.side_stoch = stochastic(lp, recs, window_start(i, p.side_osc_candles), i, lp_of);
    if (bull)
        cur.bull_stochrsi = stochastic(cur.bull_rsi.value(), recs, window_start(i, p.bull_osc_candles), i,
                                       [](const IndicatorRecord& r) { return r.bull_rsi.value(); });
    if (side)
        cur.side_stochrsi = stochastic(cur.side_rsi.value(), recs, window_start(i, p.side_osc_candles), i,
                                       [](const IndicatorRecord& r) { return r.side_rsi.value(); });

    // Volume flow and its signal line.
    const double vfi_vol = ema_step(v, prev.vfi_vol.value(), p.f_vfi);
    cur.vfi_vol = vfi_vol;
    double vfi = prev.vfi.value();
    if (std::fabs(c - c1) >= ar_close * p.vfi_min) {
        const double cap = p.vfi_max * vfi_vol;
        const double taken = v > cap ? cap : v;
        if (c - c1 > 0) vfi = prev.vfi.value() + taken;
        else if (c - c1 < 0) vfi = prev.vfi.value() - taken;
    }
    cur.vfi = vfi;
    cur.vfi_signal = ema_step(vfi, prev.vfi_signal.value(), p.f_ar);

    // Bollinger values: mean and sample deviation of the closes, in two passes.
    if (i >= p.bb_sma) {
        const std::int64_t from = window_start(i, p.bb_sma);
        double sum = 0.0;
        for (std::int64_t r = from; r <= i; ++r) sum += rows.close(r);
        const double mean = checked_div(sum, static_cast<double>(p.bb_sma), "bb_sma");
        double squares = 0.0;
        for (std::int64_t r = from; r <= i; ++r) {
            const double d = rows.close(r) - mean;
            squares += d * d;
        }
        cur.bb_sma = mean;
        cur.bb_stddev = std::sqrt(checked_div(squares, static_cast<double>(p.bb_sma) - 1.0, "bb_sma - 1"));
    }
}

// The complete records of the rows from .. to - 1 into recs, `it` left at the last one; false
// when one of them is missing or not complete.
bool known_records(IndicatorMap& indis, const CoinRows& rows, std::int64_t from, std::int64_t to,
                   std::vector<IndicatorRecord*>& recs, IndicatorMap::iterator& it) {
    it = indis.find(rows.ts(from));
    for (std::int64_t r = from; r < to; ++r) {
        if (r > from) {
            const std::int64_t t = rows.ts(r);
            const auto next = std::next(it);
            it = next != indis.end() && next->first == t ? next : indis.find(t);
        }
        if (it == indis.end() || !it->second.complete()) return false;
        recs[static_cast<std::size_t>(r)] = &it->second;
    }
    return true;
}

// The first candle whose record a reader may still ask for: the first row's, or, for rows of
// fewer than three candles, the second candle before the newest, since the sell and buy
// decisions read the newest record and the two before it. The pass itself reads only the
// records of the rows.
std::int64_t keep_from(const CoinRows& rows, std::int64_t candleseconds) {
    const std::int64_t ts0 = rows.ts(0);
    std::int64_t back = 0;
    if (candleseconds <= 0 || __builtin_mul_overflow(candleseconds, 2, &back) ||
        __builtin_sub_overflow(rows.ts(rows.size() - 1), back, &back))
        return ts0;
    return std::min(ts0, back);
}

// A new record under t, placed at `hint`. While the map holds a record that no reader needs any
// more (before `keep`), its node is taken for the new one, so that a pass that moves on by a
// candle neither allocates nor frees. A record already under t is returned as it is.
IndicatorMap::iterator add_record(IndicatorMap& indis, IndicatorMap::iterator hint, std::int64_t t,
                                  std::int64_t keep) {
    if (indis.empty() || indis.begin()->first >= keep) return indis.try_emplace(hint, t);
    IndicatorMap::node_type node = indis.extract(indis.begin());
    node.key() = t;
    node.mapped() = IndicatorRecord{};
    return indis.insert(hint, std::move(node));
}

}  // namespace

void TradeMA3Strategy::strat_initbacktest(PairDict& pairdict) { calc_indis(pairdict); }

void TradeMA3Strategy::calc_indis(PairDict& pairdict) {
    const IndiParams p(config);
    const std::int64_t lookback = std::max<std::int64_t>({p.bull_osc_candles, p.side_osc_candles, 2});

    for (const auto& [pairname, pair] : pairdict) {
        StratPairDataPtr pairdata_of = strat_getpairdata(pairname);
        if (!pairdata_of) pairdata_of = std::make_shared<StratPairData>();
        if (!pairdata_of->indicators) pairdata_of->indicators.emplace();
        IndicatorMap& indis = *pairdata_of->indicators;

        const CoinRows rows(*pair, CoinRows::Take::last);
        const std::int64_t n = rows.size();
        if (n == 0) throw std::out_of_range("calc_indis: the coin array of " + pairname + " has no rows");
        const std::int64_t spacing = rows.even_spacing();
        const std::int64_t ts0 = rows.ts(0);

        std::vector<IndicatorRecord*>& recs = rows_records_;
        recs.assign(static_cast<std::size_t>(n), nullptr);
        window_values_.resize(static_cast<std::size_t>(std::min(lookback, n)));

        // After a pass that ended normally the pass knows which rows have complete records: the
        // evenly spaced rows from the first to the last time stamp it saw. A map that changed
        // since (other than through the pass) is not trusted.
        std::int64_t first_new = 0;  // rows before it hold complete records; 0: look at each row
        const auto memo = indi_memo_.find(pairname);
        if (memo != indi_memo_.end() && memo->second.map == &indis && memo->second.map_size == indis.size() &&
            spacing != 0 && spacing == memo->second.spacing && ts0 >= memo->second.ts_first &&
            ts0 <= memo->second.ts_last && (ts0 - memo->second.ts_first) % spacing == 0)
            first_new = (memo->second.ts_last - ts0) / spacing + 1;

        if (first_new >= n) continue;  // up to date
        const std::int64_t keep = keep_from(rows, candleseconds);
        IndicatorMap::iterator it;
        std::int64_t start = 1;
        if (first_new >= 1 && known_records(indis, rows, std::max<std::int64_t>(first_new - lookback, 0), first_new,
                                            recs, it)) {
            start = first_new;  // only the records that the new candles look back on were looked up
        } else {
            it = indis.try_emplace(ts0).first;
            const auto newest = indis.find(rows.ts(n - 1));
            if (newest != indis.end() && newest->second.complete()) continue;  // up to date
            if (!it->second.complete()) first_candle(it->second, rows.close(0));
            recs[0] = &it->second;
        }

        for (std::int64_t i = start; i < n; ++i) {
            // The record of row i: rows follow each other on the grid, so it is mostly the next one.
            const std::int64_t t = rows.ts(i);
            const auto next = std::next(it);
            it = next != indis.end() && next->first == t ? next : add_record(indis, next, t, keep);
            recs[static_cast<std::size_t>(i)] = &it->second;
            if (!it->second.complete()) compute_candle(p, rows, recs, window_values_, i);
        }
        // The records that no reader needs any more.
        while (!indis.empty() && indis.begin()->first < keep) indis.erase(indis.begin());
        strat_setpairdata(pairname, pairdata_of);
        if (spacing != 0)
            indi_memo_.insert_or_assign(pairname, IndiMemo{&indis, indis.size(), ts0, rows.ts(n - 1), spacing});
        else
            indi_memo_.erase(pairname);
    }
}

}  // namespace vt
