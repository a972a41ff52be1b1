#include "vtbacktest/optimizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/core/exit.hpp"
#include "platform/csv/csv.hpp"
#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "platform/text/numbers.hpp"
#include "vtbacktest/internal.hpp"

namespace vt {
namespace {

using btdetail::print;

// The six result columns of one interval, in file order.
constexpr const char* kResultKeys[] = {"equity", "ath", "maxdd", "proffact", "ulcer", "kelly"};

std::vector<std::string> with_common_nine(std::initializer_list<const char*> own) {
    std::vector<std::string> titles = {"candle_length", "check_every4buy",   "check_every4sell",
                                       "len_min",       "len_max",           "len_short_min",
                                       "len_short_max", "trend_short_min_r2", "trend_short_drop_limit"};
    titles.insert(titles.end(), own.begin(), own.end());
    return titles;
}

// The text of a cell: a text as it stands, a whole number as its digits.
std::string cell_text(const ConfigValue& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return repr(value.get<double>());
    throw std::invalid_argument("a parameter set holds " + value.dump() + ", which is no text and no number");
}

// A column of a set read as a number, as the ranking reads it.
double column_number(const ParamSet& set, const std::string& column) {
    auto idx_text = [&] {
        auto it = set.find("idx");
        return it != set.end() && it->second.is_string() ? it->second.get<std::string>() : std::string("?");
    };
    auto it = set.find(column);
    if (it == set.end())
        throw std::runtime_error(format("the parameter set with idx {} has no column '{}'", idx_text(), column));
    if (it->second.is_number()) return it->second.get<double>();
    try {
        if (it->second.is_string()) return parse_double(it->second.get_ref<const std::string&>());
    } catch (const ParseError&) {
    }
    throw std::runtime_error(
        format("the column '{}' of the parameter set with idx {} holds no number", column, idx_text()));
}

// base^exponent when that is defined and finite, else none.
std::optional<double> finite_power(double base, double exponent) {
    const double r = std::pow(base, exponent);
    if (!std::isfinite(r)) return std::nullopt;
    return r;
}

double kelly_factor(double k) {
    if (k < 0.2) return std::exp(7.5 * k - 1.5);
    if (k < 0.4) return 0.64 + 2.0 * k * std::exp(0.3 * k - 0.06);
    return 5.0 * k - 0.5;
}

// The rank of one interval, 0 when the power is not defined or any factor or the result is not
// finite.
double interval_rank(double equity, double startbalance, double maxdd, double kelly) {
    const auto fac_equity = finite_power(equity / startbalance, 3.0);
    const double fac_maxdd = std::exp(1.0 - 5.0 * maxdd);
    const double fac_kelly = kelly_factor(kelly);
    if (!fac_equity || !std::isfinite(fac_maxdd) || !std::isfinite(fac_kelly)) return 0.0;
    const double product = *fac_equity * fac_maxdd * fac_kelly;
    if (std::isnan(product) || product < 0.0) return 0.0;
    return finite_power(product, 0.2).value_or(0.0);
}

// The sets sorted by their key, highest first; equal keys keep their order.
void sort_best_first(std::vector<std::pair<ParamSet*, double>>& keyed) {
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
}

std::vector<ParamSet> take_sets(const std::vector<std::pair<ParamSet*, double>>& keyed, std::size_t count) {
    std::vector<ParamSet> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::move(*keyed[i].first));
    return out;
}

}  // namespace

const std::vector<std::string>& strategy_titles(const std::string& strategy) {
    static const std::vector<std::string> quadreg = with_common_nine(
        {"reinvest",          "market_bull_trend",   "market_side_trend", "market_bear_trend",   "bull_trend",
         "bull_maxcoins",     "bull_trend_min_r2",   "bull_trend_buy",    "bull_trend_sell",     "bull_difftrend_btc",
         "bull_difftrend_pair", "side_trend",        "side_maxcoins",     "side_trend_min_r2",   "side_trend_buy",
         "side_trend_sell",   "side_difftrend_btc",  "side_difftrend_pair", "bear_trend_sell",   "sell_all_at_dump",
         "sl_usage",          "sl_useatr",           "sl_candlecount",    "sl_loss",             "sl_factor"});
    static const std::vector<std::string> ma3 = with_common_nine(
        {"buyshare",          "reinvest",            "market_bull_trend", "bull_allcoins",       "bull_maxcoins",
         "market_side_trend", "side_allcoins",       "side_maxcoins",     "market_bear_trend",   "bear_allcoins",
         "bear_maxcoins",     "ma3_long",            "ma3_short",         "ema_long",            "bb_sma",
         "use_vfi",           "coin_moon_trend",     "coin_moon_min_r2",  "coin_bull_trend",     "coin_bull_min_r2",
         "coin_bull_osc_type", "bull_osc_buy",       "bull_osc_buy_type", "bull_osc_sell",       "bull_osc_sell_type",
         "bull_osc_candles",  "coin_side_trend",     "coin_side_min_r2",  "side_below_min",      "coin_side_osc_type",
         "side_bblow_buyval", "side_osc_buy",        "side_osc_buy_type", "side_bbhigh_sellval", "side_osc_sell",
         "side_osc_sell_type", "side_osc_candles",   "roof_min",          "roof_max",            "ar_candlecount",
         "vfi_ma",            "vfi_min",             "vfi_max",           "vfi_signal",          "vfi_mingrow",
         "vfi_growcount",     "coin_bull_candlecount_b", "coin_bull_maxatr_b", "coin_bull_candlecount_s",
         "coin_bull_maxatr_s", "sl_usage",           "sl_useatr",         "sl_skipcandles",      "sl_candlecount",
         "sl_factor",         "sl_loss",             "sl_side_tp",        "sl_side_sl"});
    static const std::vector<std::string> rebal = with_common_nine(
        {"market_bull_trend", "market_side_trend", "market_bear_trend", "sl_useatr", "sl_candlecount", "sl_loss",
         "sl_loss_bull", "coins_var", "coin_stable", "coin_stable_share", "coins_max_diff", "ema_short"});
    static const std::vector<std::string> newideas =
        with_common_nine({"reinvest", "market_bull_trend", "market_side_trend", "market_bear_trend", "sl_usage"});
    static const std::vector<std::string> none;
    if (strategy == "quadreg") return quadreg;
    if (strategy == "ma3") return ma3;
    if (strategy == "rebal") return rebal;
    if (strategy == "new") return newideas;
    return none;
}

Optimizer::Optimizer(std::string strategy, Random& random) : strategy_(std::move(strategy)), random_(&random) {}

// ---------------------------------------------------------------------------------------------
// Parameter space
// ---------------------------------------------------------------------------------------------

void refuse_wrong_candidate(const std::string& paramname, const std::vector<std::string>& paramvalues,
                            const std::string& where) {
    for (const std::string& candidate : paramvalues) {
        if (!candidate.empty() && candidate != "-") continue;
        print(format("\nError in strategy parameter '{}'{}", paramname, where));
        // A long candidate is shown cut (the list may hold a value of megabytes).
        std::vector<std::string> shown;
        for (const std::string& value : paramvalues) shown.push_back(shown_text(value));
        print(format("Wrong value '{}' from {}.", candidate, repr(shown)));
        print("(One space too much?)");
        throw ProgramExit(1, "wrong strategy parameter value");
    }
}

void Optimizer::addparam(const std::string& paramname, const std::vector<std::string>& paramvalues) {
    refuse_wrong_candidate(paramname, paramvalues);
    if (paramvals_.contains(paramname)) {
        print(format("\nError in strategy parameter '{}'", paramname));
        print(format("The name '{}' is used twice: a strategy section cannot hold one of the backtester's own "
                     "columns (idx, skip_candles4buy, skip_candles4sell, rank_all, rank_bal, rank_<t> and the "
                     "result columns <t>_equity ... <t>_kelly).",
                     paramname));
        throw ProgramExit(1, "strategy parameter named twice");
    }
    params_.push_back(paramname);
    paramvals_.emplace(paramname, paramvalues);
    // The count only meets numbers of sets, so it is held at the largest whole number instead of
    // growing beyond it.
    const auto n = static_cast<std::int64_t>(paramvalues.size());
    if (maxpermutations_ != 0 && n > std::numeric_limits<std::int64_t>::max() / maxpermutations_)
        maxpermutations_ = std::numeric_limits<std::int64_t>::max();
    else
        maxpermutations_ *= n;
}

std::optional<ParamSet> Optimizer::createparamset() {
    if (donepermutations_.size() >= static_cast<std::uint64_t>(maxpermutations_)) return std::nullopt;
    std::vector<std::size_t> positions(params_.size());
    std::string key;
    for (;;) {
        key.clear();
        for (std::size_t p = 0; p < params_.size(); ++p) {
            const std::size_t n = paramvals_.at(params_[p]).size();
            const double u = random_->random();
            // u < 1, so the position lies below n; the bound only guards the rounding of n × u for
            // lists longer than 2^53.
            positions[p] = std::min(static_cast<std::size_t>(static_cast<double>(n) * u), n - 1);
            key += std::to_string(positions[p]);
            key += ';';
        }
        if (donepermutations_.insert(key).second) break;
    }
    ParamSet set;
    set.reserve(params_.size());
    for (std::size_t p = 0; p < params_.size(); ++p)
        set.insert_or_assign(params_[p], ConfigValue(paramvals_.at(params_[p])[positions[p]]));
    return set;
}

// ---------------------------------------------------------------------------------------------
// Sets of the current interval
// ---------------------------------------------------------------------------------------------

ParamSet& Optimizer::getparamset(std::int64_t idx) {
    if (idx < 0 || static_cast<std::uint64_t>(idx) >= results_.size())
        throw std::out_of_range(format("no parameter set at position {} (the interval has {})", idx, results_.size()));
    return results_[static_cast<std::size_t>(idx)];
}

void Optimizer::fillresult(std::int64_t idx, const nlohmann::ordered_json& resultset, const std::string& testinterval) {
    ParamSet& set = getparamset(idx);
    for (const auto& [key, value] : resultset.items()) {
        double number;
        if (value.is_number()) {
            number = value.get<double>();
        } else {
            try {
                if (!value.is_string()) throw ParseError("");
                number = parse_double(value.get_ref<const std::string&>());
            } catch (const ParseError&) {
                throw std::invalid_argument(format("the backtest result '{}' is no number: {}", key, value.dump()));
            }
        }
        set.insert_or_assign(testinterval + "_" + key, ConfigValue(format("{0:5.3f}", number)));
    }
}

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

void Optimizer::createtitels() {
    const std::vector<std::string>& fixed = strategy_titles(strategy_);
    if (fixed.empty())
        throw std::invalid_argument(format("no column titles for the strategy '{}': the backtester knows "
                                           "quadreg, ma3, rebal and new",
                                           strategy_));
    std::vector<std::string> titels_1 = fixed;
    std::vector<std::string> titels_2;
    for (const std::string& t : list_testintervals_)
        for (const char* key : kResultKeys) titels_2.push_back(t + "_" + key);
    titels_2.push_back("idx");
    for (const std::string& t : list_testintervals_) titels_2.push_back("rank_" + t);
    titels_2.push_back("rank_all");
    titels_2.push_back("rank_bal");
    auto contains = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (const std::string& p : params_) {
        if (p == "cache_enable" || contains(titels_1, p) || contains(titels_2, p)) continue;
        titels_1.push_back(p);
    }
    titels_1.insert(titels_1.end(), titels_2.begin(), titels_2.end());
    alltitles_ = std::move(titels_1);
}

void Optimizer::write_sets(const std::string& filename, const std::vector<ParamSet>& sets) {
    if (alltitles_.empty()) createtitels();
    // The whole text first: a set that lacks a column leaves an older file of that name whole.
    std::string text = csv_line(alltitles_);
    std::vector<std::string> row(alltitles_.size());
    for (const ParamSet& set : sets) {
        for (std::size_t j = 0; j < alltitles_.size(); ++j) {
            auto it = set.find(alltitles_[j]);
            if (it == set.end())
                throw std::out_of_range(format("cannot write '{}': a parameter set has no value for the column '{}' "
                                               "(the strategy section must hold every parameter of the strategy)",
                                               filename, alltitles_[j]));
            row[j] = cell_text(it->second);
        }
        text += csv_line(row);
    }
    write_file_replacing(filename, text);
}

void Optimizer::saveparamsets(const std::string& filename, const std::vector<ParamSet>& list_params) {
    write_sets(filename, list_params);
}

void Optimizer::saveresultsets(const std::string& paramsfile_out) { write_sets(paramsfile_out, results_); }

std::int64_t Optimizer::loadparamsets(const std::string& paramsfile_in) {
    std::vector<CsvRow> rows = csv_read_file(paramsfile_in);
    if (rows.empty()) throw std::runtime_error(format("the parameter file '{}' is empty: it has no header row", paramsfile_in));
    std::vector<ParamSet> sets;
    sets.reserve(rows.size() - 1);
    const CsvRow& header = rows.front();
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const CsvRow& row = rows[r];
        if (row.size() < header.size())
            throw std::runtime_error(format("the parameter file '{}' has {} fields in line {}, its header {}",
                                            paramsfile_in, row.size(), r + 1, header.size()));
        ParamSet set;
        set.reserve(header.size());
        for (std::size_t j = 0; j < header.size(); ++j) set.insert_or_assign(header[j], ConfigValue(row[j]));
        sets.push_back(std::move(set));
    }
    alltitles_ = header;
    results_ = std::move(sets);
    return static_cast<std::int64_t>(results_.size());
}

// ---------------------------------------------------------------------------------------------
// Ranking
// ---------------------------------------------------------------------------------------------

void Optimizer::filterresults(const std::string& testinterval, double no_combinations, double startbalance_usdt) {
    const std::string col_equity = testinterval + "_equity";
    const std::string col_maxdd = testinterval + "_maxdd";
    const std::string col_kelly = testinterval + "_kelly";
    const std::string col_rank = "rank_" + testinterval;
    if (!results_.empty() && !(startbalance_usdt > 0.0 && std::isfinite(startbalance_usdt)))
        throw std::invalid_argument(format("cannot rank by a start balance of {} USDT", repr(startbalance_usdt)));

    for (ParamSet& set : results_) {
        const double equity = column_number(set, col_equity);
        const double maxdd = column_number(set, col_maxdd);
        const double kelly = column_number(set, col_kelly);
        const double rank = interval_rank(equity, startbalance_usdt, maxdd, kelly);
        set.insert_or_assign(col_rank, ConfigValue(format("{0:5.3f}", rank)));
    }

    std::vector<std::pair<ParamSet*, double>> kept;
    std::int64_t no_canceled = 0;
    for (ParamSet& set : results_) {
        if (column_number(set, col_maxdd) < test_abort_at_maxdd_)
            kept.emplace_back(&set, column_number(set, col_rank));
        else
            ++no_canceled;
    }
    if (results_.empty())
        print("\nNo results left: no parameter set was left to run in this test interval.\n");
    else if (kept.empty())
        print("\nNo results left: all of them reached the drawdown limit.\n");
    else if (no_canceled > 0)
        print(format("Removed {} results that reached the drawdown limit, {} results left.", no_canceled, kept.size()));

    sort_best_first(kept);
    const double n = std::trunc(no_combinations + 0.5);
    std::size_t keep = kept.size();
    if (!(n >= static_cast<double>(keep))) keep = n > 0.0 ? static_cast<std::size_t>(n) : 0;
    if (keep == 0 && !kept.empty())
        print(format("\nNo results left: the number of sets kept after this test interval ([test] max_combinations, "
                     "reduced by filter_keep_best after each interval) is {0:.2f}, less than half a set.\n",
                     no_combinations));
    results_ = take_sets(kept, keep);
}

void Optimizer::endsort(const std::string& testinterval_max) {
    std::vector<std::pair<ParamSet*, double>> keyed;
    keyed.reserve(results_.size());
    for (ParamSet& set : results_) {
        double rank_all = 1.0;
        double balance = 1.0;
        int no_ranks = 0;
        for (const std::string& t : list_testintervals_) {
            const double r = column_number(set, "rank_" + t);
            ++no_ranks;
            rank_all *= r < 0.0 ? 0.0 : r;
            balance *= column_number(set, t + "_equity");
            if (t == testinterval_max) break;
        }
        // With no interval the exponent is 1 / 0 = infinity and both products stay 1.
        const double exponent = 1.0 / static_cast<double>(no_ranks);
        const auto mean_rank = finite_power(rank_all, exponent);
        const auto mean_balance = finite_power(balance, exponent);
        if (mean_rank && mean_balance) {
            set.insert_or_assign("rank_all", ConfigValue(format("{0:5.3f}", *mean_rank)));
            set.insert_or_assign("rank_bal", ConfigValue(format("{0:5.2f}", *mean_balance)));
        } else {
            set.insert_or_assign("rank_all", ConfigValue("0.0"));
            set.insert_or_assign("rank_bal", ConfigValue("0.0"));
        }
        keyed.emplace_back(&set, column_number(set, "rank_all"));
    }
    sort_best_first(keyed);
    results_ = take_sets(keyed, keyed.size());
}

}  // namespace vt
