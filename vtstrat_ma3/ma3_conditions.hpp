#pragma once
// What the MA3 sell and buy decisions share when they judge a coin: the oscillator condition and
// the Bollinger band condition (one table for both sides), the oscillator triple of a coin's
// newest three indicator records, and the checked reads of a coin's strategy results.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt::ma3 {

// Which decision judges: the texts and the "off" type differ between the sides.
enum class Side { sell, buy };

// The text of a condition that nothing set.
inline constexpr std::string_view kNoText = "---";

// A coin's oscillator in its newest record, the one before and the one before that, and their
// mean (new + old + old2) / 3.0. Moon and bear coins carry zeros.
struct OscTriple {
    double osc_new = 0.0;
    double osc_old = 0.0;
    double osc_old2 = 0.0;
    double osc_sma = 0.0;
};

// Whether a condition holds, and why (kNoText when nothing was said).
struct Condition {
    bool holds = false;
    std::string_view text = kNoText;
};

// The oscillator condition of `type` ("up", "down", "crossup", "crossdown", "above", "below",
// "hill", "valley", "oscabovesma", "oscbelowsma", "off", compared exactly) with the limit L:
// every comparison is strict. "off" never holds on the sell side and always on the buy side.
// A type outside the table: none.
std::optional<Condition> osc_condition(Side side, std::string_view type, double limit, const OscTriple& osc);
// True when `type` is one of the eleven condition types.
bool known_osc_type(std::string_view type);
// The eleven types, comma-separated, for error texts.
std::string osc_type_names();

// The band condition. A side coin (range_coin 0) passes on the sell side when its price lies
// above bb_hi - p (bb_hi - bb_lo), on the buy side when it lies below bb_lo + p (bb_hi - bb_lo),
// p being `percent` / 100 (strict comparisons); every other coin passes ("coin not in side,
// doesn't matter").
Condition band_condition(Side side, int range_coin, double price, double bb_hi, double bb_lo, double percent);

// A condition type outside the table: prints "unknown osc condition '<type>'" and ends the
// program (vt::ProgramExit 1).
[[noreturn]] void unknown_osc_condition(std::string_view type);

// ---- A coin's strategy results, read with checks ----
// Each read that finds nothing throws std::out_of_range naming the pair and what is missing;
// `who` names the reader in the text.

// A value of the indicator records and its key ("bull_rsi").
using IndiField = IndicatorValue IndicatorRecord::*;
struct IndiKey {
    IndiField field;
    std::string_view name;
};
// The oscillator of a kind ("rsi", "stoch", "stochrsi") for bull or side coins, as the setting
// `setting` chooses it; another kind: StratConfigError naming the setting.
IndiKey osc_key(std::string_view kind, bool bull, std::string_view setting);

// The name of the pair of BTC against USDT.
inline constexpr const char* kBtcUsdt = "BTC/USDT";


// The strategy results of a pair.
StratPairDataPtr pairdata_of(const TradeAbstractStrategy& strat, const std::string& pairname, std::string_view who);
const TrendLin& trend_of(const std::optional<TrendLin>& trend, std::string_view entry, const std::string& pairname,
                         std::string_view who);
// The long linear trend ("trend_l") of a pair.
TrendLin trend_long_of(const TradeAbstractStrategy& strat, const std::string& pairname, std::string_view who);

// The indicator records of a pair at `nowtime` and one and two candles before it.
struct CoinRecords {
    const IndicatorRecord* now = nullptr;
    const IndicatorRecord* old = nullptr;
    const IndicatorRecord* old2 = nullptr;
};
// A candle length not above 0 (no time table yet): StratConfigError.
CoinRecords records_at(const StratPairData& data, std::int64_t nowtime, std::int64_t candleseconds,
                       const std::string& pairname, std::string_view who);

// One value of a record.
double value_of(const IndicatorRecord& record, const IndiKey& key, const std::string& pairname, std::string_view who);
// The triple of one oscillator over the three records.
OscTriple osc_triple(const CoinRecords& records, const IndiKey& key, const std::string& pairname, std::string_view who);

}  // namespace vt::ma3
