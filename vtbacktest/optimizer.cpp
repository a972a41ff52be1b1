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

// The text of a dictionary's value as a cell: a text as it stands, a whole number as its digits.
std::string cell_text(const ConfigValue& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return repr(value.get<double>());
    throw std::invalid_argument("a parameter set holds " + value.dump() + ", which is no text and no number");
}

// The idx of set `row` as the messages show it ("?" when it has none).
std::string idx_text(const SetTable& sets, std::size_t row) {
    const std::optional<std::size_t> idx = sets.find("idx");
    if (!idx || sets.at(row, *idx) == SetTable::kAbsent) return "?";
    return sets.text(sets.at(row, *idx));
}

// A column of a set read as a number, as the ranking reads it.
double column_number(const SetTable& sets, std::size_t row, std::optional<std::size_t> column, const std::string& name) {
    if (!column || sets.at(row, *column) == SetTable::kAbsent)
        throw std::runtime_error(format("the parameter set with idx {} has no column '{}'", idx_text(sets, row), name));
    const std::optional<double> number = sets.number(sets.at(row, *column));
    if (!number)
        throw std::runtime_error(
            format("the column '{}' of the parameter set with idx {} holds no number", name, idx_text(sets, row)));
    return *number;
}

// The column of that name, added (absent in every set) when the sets have none.
std::size_t column_of(SetTable& sets, const std::string& name) {
    const std::optional<std::size_t> column = sets.find(name);
    return column ? *column : sets.add_column(name);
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

// The positions of the sets sorted by their key, highest first; equal keys keep their order.
std::vector<std::size_t> best_first(std::vector<std::pair<std::size_t, double>>& keyed, std::size_t count) {
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::size_t> order;
    order.reserve(count);
    for (std::size_t i = 0; i < count; ++i) order.push_back(keyed[i].first);
    return order;
}

// The text of a file written is handed on in pieces of this size.
constexpr std::size_t kWriteBlock = std::size_t{1} << 20;

// A file of sets is read in blocks of this size, and no line of the user's may be longer than
// kMaxSetLineBytes: a set of any strategy's columns, with the results of every interval, takes a
// few kilobytes, and a file without line ends would otherwise be read whole as one line. The
// files the program wrote are read back whatever their lines take: a set that a configuration
// value or the user's file made long gains its results, and must run on.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;
constexpr std::size_t kMaxSetLineBytes = std::size_t{1} << 20;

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
    candidate_counts_.push_back(paramvalues.size());
    // The count only meets numbers of sets, so it is held at the largest whole number instead of
    // growing beyond it.
    const auto n = static_cast<std::int64_t>(paramvalues.size());
    if (maxpermutations_ != 0 && n > std::numeric_limits<std::int64_t>::max() / maxpermutations_)
        maxpermutations_ = std::numeric_limits<std::int64_t>::max();
    else
        maxpermutations_ *= n;
}

namespace {

// A free slot of the table of numbers (they lie below the largest whole number).
constexpr std::uint64_t kFreeSlot = ~std::uint64_t{0};

// The slots of the table of numbers for `count` numbers, at a load of at most a half.
std::size_t slots_for(std::size_t count) {
    std::size_t slots = 64;
    while (2 * count > slots) slots *= 2;
    return slots;
}

}  // namespace

bool Optimizer::DrawnCombinations::insert(std::uint64_t number, std::uint64_t combinations) {
    if (bits_) {
        std::uint64_t& word = slots_[number / 64];
        const std::uint64_t bit = std::uint64_t{1} << (number % 64);
        if (word & bit) return false;
        word |= bit;
        ++size_;
        return true;
    }
    if (2 * (size_ + 1) > slots_.size()) {
        std::vector<std::uint64_t> before = std::move(slots_);
        const std::size_t slots = std::max<std::size_t>(64, 2 * before.size());
        // Once a bit for every combination takes less than the table would, the bits take over.
        bits_ = combinations / 64 + 1 <= slots;
        slots_.assign(bits_ ? combinations / 64 + 1 : slots, bits_ ? 0 : kFreeSlot);
        size_ = 0;
        for (std::uint64_t n : before)
            if (n != kFreeSlot) insert(n, combinations);
        if (bits_) return insert(number, combinations);
    }
    const std::size_t mask = slots_.size() - 1;
    // A multiplicative hash: combinations that differ only in their last positions spread too.
    for (std::size_t at = static_cast<std::size_t>((number * 0x9E3779B97F4A7C15ull) >> 16) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == number) return false;
        if (slots_[at] == kFreeSlot) {
            slots_[at] = number;
            ++size_;
            return true;
        }
    }
}

double Optimizer::DrawnCombinations::bytes_for(std::size_t count, std::uint64_t combinations) {
    const double table = 8.0 * static_cast<double>(slots_for(count));
    const double bits = 8.0 * static_cast<double>(combinations / 64 + 1);
    // While the table grows, the one before it is held too (half its size, or the bits' table).
    return btdetail::heap_block(table <= bits ? 1.5 * table : bits + std::min(bits, table / 2));
}

bool Optimizer::draw_positions() {
    if (drawn_ >= static_cast<std::uint64_t>(maxpermutations_)) return false;
    // The combinations have numbers while their count is below the largest whole number (held
    // there when larger).
    const bool numbered = maxpermutations_ < std::numeric_limits<std::int64_t>::max();
    const std::size_t params = params_.size();
    drawn_positions_.resize(params);
    std::string key;
    for (;;) {
        std::uint64_t number = 0;
        key.clear();
        // The draw of a parameter of one candidate is made but not looked at: it is skipped over,
        // with the others of one candidate that follow it.
        std::size_t skipped = 0;
        for (std::size_t p = 0; p < params; ++p) {
            const std::size_t n = candidate_counts_[p];
            std::size_t position = 0;
            if (n == 1) {
                ++skipped;
            } else {
                random_->skip_randoms(skipped);
                skipped = 0;
                // u < 1, so the position lies below n; the bound only guards the rounding of n × u
                // for lists longer than 2^53.
                position = std::min(static_cast<std::size_t>(static_cast<double>(n) * random_->random()), n - 1);
            }
            drawn_positions_[p] = position;
            if (numbered) {
                number = number * n + position;
            } else {
                key += std::to_string(position);
                key += ';';
            }
        }
        random_->skip_randoms(skipped);
        if (numbered ? drawn_numbers_.insert(number, static_cast<std::uint64_t>(maxpermutations_))
                     : drawn_texts_.insert(key).second)
            break;
    }
    ++drawn_;
    return true;
}

bool Optimizer::drawparamset(SetTable& sets) {
    if (sets.generation() != cells_generation_ || sets.columns() != params_.size()) {
        if (sets.columns() == 0)
            for (const std::string& name : params_) sets.add_column(name);
        if (sets.columns() != params_.size())
            throw std::logic_error("the sets drawn into have other columns than the parameters");
        candidate_cells_.clear();
        for (const std::string& name : params_) {
            std::vector<SetTable::Cell>& cells = candidate_cells_.emplace_back();
            for (const std::string& candidate : paramvals_.at(name)) cells.push_back(sets.cell(candidate));
        }
        cells_generation_ = sets.generation();
    }
    if (!draw_positions()) return false;
    row_.resize(params_.size());
    for (std::size_t p = 0; p < params_.size(); ++p) row_[p] = candidate_cells_[p][drawn_positions_[p]];
    sets.append_row(row_);
    return true;
}

std::optional<ParamSet> Optimizer::createparamset() {
    if (!draw_positions()) return std::nullopt;
    ParamSet set;
    set.reserve(params_.size());
    for (std::size_t p = 0; p < params_.size(); ++p)
        set.insert_or_assign(params_[p], ConfigValue(paramvals_.at(params_[p])[drawn_positions_[p]]));
    return set;
}

double Optimizer::drawing_bytes(std::int64_t count, std::int64_t held) const {
    count = std::max<std::int64_t>(0, count);
    held = std::clamp<std::int64_t>(held, 0, count);
    // Cells for each kept set in the columns whose cells differ: the parameters of several
    // candidates and idx (room for all of them is made up front).
    double varying = 1.0;
    double texts = 0.0;
    for (const std::string& name : params_) {
        const std::vector<std::string>& candidates = paramvals_.at(name);
        if (candidates.size() > 1 && name != "idx") varying += 1.0;
        for (const std::string& candidate : candidates)
            texts += 80.0 +
                     (candidate.size() > 15 ? btdetail::heap_block(static_cast<double>(candidate.size()) + 1.0) : 0.0);
    }
    const double kept = varying * btdetail::heap_block(SetTable::kCellBytes * static_cast<double>(held));
    const double combinations = maxpermutations_ < std::numeric_limits<std::int64_t>::max()
                                    ? DrawnCombinations::bytes_for(static_cast<std::size_t>(count),
                                                                   static_cast<std::uint64_t>(maxpermutations_))
                                    : static_cast<double>(count) * 96.0;
    // The file's writing holds a block of its text, and a row besides.
    return kept + combinations + texts + 2.0 * static_cast<double>(kWriteBlock);
}

// ---------------------------------------------------------------------------------------------
// Sets of the current interval
// ---------------------------------------------------------------------------------------------

ParamSet Optimizer::getparamset(std::int64_t idx) const {
    if (idx < 0 || static_cast<std::uint64_t>(idx) >= results_.rows())
        throw std::out_of_range(format("no parameter set at position {} (the interval has {})", idx, results_.rows()));
    SetConfig config;
    return config.load(results_, static_cast<std::size_t>(idx));
}

void Optimizer::fillresult(std::int64_t idx, const nlohmann::ordered_json& resultset, const std::string& testinterval) {
    if (idx < 0 || static_cast<std::uint64_t>(idx) >= results_.rows())
        throw std::out_of_range(format("no parameter set at position {} (the interval has {})", idx, results_.rows()));
    const auto row = static_cast<std::size_t>(idx);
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
        results_.set(row, column_of(results_, testinterval + "_" + key), results_.cell(format("{0:5.3f}", number)));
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

void Optimizer::saveparamsets(const std::string& filename, const SetTable& sets, const WriteWatch& watch) {
    if (alltitles_.empty()) createtitels();
    auto missing = [&](const std::string& title) {
        return std::out_of_range(format("cannot write '{}': a parameter set has no value for the column '{}' (the "
                                        "strategy section must hold every parameter of the strategy)",
                                        filename, title));
    };
    // Each title's column; one whose cells are all the same is made into its field once.
    struct Field {
        std::size_t column = 0;
        std::optional<std::string> same;
    };
    std::vector<Field> fields;
    fields.reserve(alltitles_.size());
    for (const std::string& title : alltitles_) {
        const std::optional<std::size_t> column = sets.find(title);
        if (!column) {
            if (sets.rows() > 0) throw missing(title);
            fields.push_back({0, std::string()});
            continue;
        }
        Field& field = fields.emplace_back(Field{*column, std::nullopt});
        if (!sets.uniform(*column)) continue;
        if (sets.rows() > 0 && sets.column_cell(*column) == SetTable::kAbsent) throw missing(title);
        csv_append_field(field.same.emplace(), sets.text(sets.column_cell(*column)));
    }
    // A set that lacks a column ends the writing, and the replacement leaves an older file whole.
    FileReplacement file(filename);
    std::string text = csv_line(alltitles_);
    std::string cell_text;
    for (std::size_t row = 0; row < sets.rows(); ++row) {
        for (std::size_t j = 0; j < fields.size(); ++j) {
            if (j > 0) text += ',';
            if (fields[j].same) {
                text += *fields[j].same;
                continue;
            }
            const SetTable::Cell cell = sets.at(row, fields[j].column);
            if (cell == SetTable::kAbsent) throw missing(alltitles_[j]);
            if (!sets.needs_quotes(cell)) {
                sets.append_text(text, cell);
                continue;
            }
            cell_text.clear();
            sets.append_text(cell_text, cell);
            csv_append_field(text, cell_text);
        }
        text += "\r\n";
        if (text.size() >= kWriteBlock) {
            file.write(text);
            text.clear();
        }
        if (watch && (row + 1) % kSetsPerLook == 0) watch();
    }
    file.write(text);
    if (watch) watch();
    file.commit();
}

void Optimizer::saveparamsets(const std::string& filename, const std::vector<ParamSet>& list_params) {
    // The sets as one table: every key a column, absent where a set lacks it.
    SetTable sets;
    std::vector<SetTable::Cell> row;
    for (const ParamSet& set : list_params) {
        for (const auto& [key, value] : set)
            if (!sets.find(key)) sets.add_column(key);
        row.assign(sets.columns(), SetTable::kAbsent);
        for (const auto& [key, value] : set) row[*sets.find(key)] = sets.cell(cell_text(value));
        sets.append_row(row);
    }
    saveparamsets(filename, sets);
}

void Optimizer::saveresultsets(const std::string& paramsfile_out) { saveparamsets(paramsfile_out, results_); }

std::int64_t Optimizer::ReadProgress::projected_sets() const {
    if (sets <= 0 || bytes_read <= 0.0 || file_bytes <= bytes_read) return sets;
    return static_cast<std::int64_t>(static_cast<double>(sets) * file_bytes / bytes_read);
}

double Optimizer::ReadProgress::projected_bytes() const {
    return table ? table->bytes_at(static_cast<std::size_t>(projected_sets())) : 0.0;
}

std::int64_t Optimizer::loadparamsets(const std::string& paramsfile_in, const ReadWatch& watch, SetsFile whose) {
    results_.clear();
    CsvFileReader reader(paramsfile_in, kReadBlock, whose == SetsFile::users ? kMaxSetLineBytes : 0);
    const auto refused = [&](const std::string& what) {
        return std::runtime_error(format("the parameter file '{}' {}", paramsfile_in, what));
    };
    try {
        // A spreadsheet's "CSV UTF-8" begins with a byte-order mark, which is no part of the first title.
        reader.skip_byte_order_mark();
        CsvRow header;
        if (!reader.next(header)) throw refused("is empty: it has no header row");
        // Each title names its own column: of a title given twice a set would keep only the later
        // cell, under both titles.
        std::vector<std::size_t> title_columns;
        title_columns.reserve(header.size());
        for (std::size_t j = 0; j < header.size(); ++j) {
            const std::string& title = header[j];
            if (utf8_fault_at(title))
                throw refused(format("has a byte that is not UTF-8 in its header (line {}), field {}: {}", reader.line(),
                                     j + 1, shown_bytes(title)));
            if (const std::optional<std::size_t> column = results_.find(title))
                throw refused(format("has the column title '{}' twice in its header (line {}, fields {} and {}): each "
                                     "column holds one value of a set",
                                     shown_text(title), reader.line(), *column + 1, j + 1));
            title_columns.push_back(results_.add_column(title));
        }
        alltitles_ = header;
        ReadProgress progress{0, 0.0, static_cast<double>(reader.size()), &results_};
        auto look = [&] {
            progress.sets = static_cast<std::int64_t>(results_.rows());
            progress.bytes_read = static_cast<double>(reader.bytes_read());
            // Room for the sets of the whole file, judged by its first part.
            if (progress.sets == kSetsPerLook)
                results_.reserve(static_cast<std::size_t>(1.05 * progress.projected_sets()));
            if (watch) watch(progress);
        };
        std::vector<SetTable::Cell> cells(results_.columns());
        const std::size_t fields = header.size();
        SetTable::Cell* const cell_of_column = cells.data();
        const std::size_t* const column_of_field = title_columns.data();
        CsvRow row;
        while (reader.next(row)) {
            // A cell more is no less a fault than a cell less: it would be dropped without a word.
            // Empty cells after the header's last column (a spreadsheet ends every row with as many
            // commas as its widest row has) hold nothing that could be dropped: the row is read
            // without them.
            if (row.size() != fields &&
                (row.size() < fields ||
                 !std::all_of(row.begin() + static_cast<std::ptrdiff_t>(fields), row.end(),
                              [](const std::string& cell) { return cell.empty(); })))
                throw refused(format("has {} fields in line {}, its header {}", row.size(), reader.line(), fields));
            const std::size_t texts = results_.text_count();
            for (std::size_t j = 0; j < fields; ++j) cell_of_column[column_of_field[j]] = results_.cell(row[j]);
            // A text that is not UTF-8 can be neither judged nor written as a text of a set. Each
            // text is looked at once, as it enters the table's store (numbers are ASCII).
            if (results_.text_count() != texts)
                for (std::size_t j = 0; j < fields; ++j) {
                    if (!utf8_fault_at(row[j])) continue;
                    const auto idx = std::find(header.begin(), header.end(), "idx");
                    const std::string* idx_cell =
                        idx == header.end() ? nullptr : &row[static_cast<std::size_t>(idx - header.begin())];
                    throw refused(format("has a byte that is not UTF-8 in line {} (set {}{}), column '{}': {}",
                                         reader.line(), results_.rows() + 1,
                                         idx_cell && !utf8_fault_at(*idx_cell) ? ", idx " + shown_text(*idx_cell) : "",
                                         header[j], shown_bytes(row[j])));
                }
            results_.append_row(cells);
            if (static_cast<std::int64_t>(results_.rows()) % kSetsPerLook == 0) look();
        }
        look();
    } catch (const CsvRowTooLong& e) {
        throw refused(format("has a line longer than {} bytes: line {} (a line holds one parameter set, which takes a "
                             "few kilobytes)",
                             e.bound(), e.line()));
    }
    return static_cast<std::int64_t>(results_.rows());
}

// ---------------------------------------------------------------------------------------------
// Ranking
// ---------------------------------------------------------------------------------------------

void Optimizer::filterresults(const std::string& testinterval, double no_combinations, double startbalance_usdt) {
    const std::string col_equity = testinterval + "_equity";
    const std::string col_maxdd = testinterval + "_maxdd";
    const std::string col_kelly = testinterval + "_kelly";
    const std::string col_rank = "rank_" + testinterval;
    const std::size_t rows = results_.rows();
    if (rows > 0 && !(startbalance_usdt > 0.0 && std::isfinite(startbalance_usdt)))
        throw std::invalid_argument(format("cannot rank by a start balance of {} USDT", repr(startbalance_usdt)));

    const std::optional<std::size_t> equity_column = results_.find(col_equity);
    const std::optional<std::size_t> maxdd_column = results_.find(col_maxdd);
    const std::optional<std::size_t> kelly_column = results_.find(col_kelly);
    std::optional<std::size_t> rank_column = results_.find(col_rank);
    for (std::size_t row = 0; row < rows; ++row) {
        const double equity = column_number(results_, row, equity_column, col_equity);
        const double maxdd = column_number(results_, row, maxdd_column, col_maxdd);
        const double kelly = column_number(results_, row, kelly_column, col_kelly);
        const double rank = interval_rank(equity, startbalance_usdt, maxdd, kelly);
        if (!rank_column) rank_column = results_.add_column(col_rank);
        results_.set(row, *rank_column, results_.cell(format("{0:5.3f}", rank)));
    }

    std::vector<std::pair<std::size_t, double>> kept;
    std::int64_t no_canceled = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        if (column_number(results_, row, maxdd_column, col_maxdd) < test_abort_at_maxdd_)
            kept.emplace_back(row, column_number(results_, row, rank_column, col_rank));
        else
            ++no_canceled;
    }
    if (rows == 0)
        print("\nNo results left: no parameter set was left to run in this test interval.\n");
    else if (kept.empty())
        print("\nNo results left: all of them reached the drawdown limit.\n");
    else if (no_canceled > 0)
        print(format("Removed {} results that reached the drawdown limit, {} results left.", no_canceled, kept.size()));

    const double n = std::trunc(no_combinations + 0.5);
    std::size_t keep = kept.size();
    if (!(n >= static_cast<double>(keep))) keep = n > 0.0 ? static_cast<std::size_t>(n) : 0;
    if (keep == 0 && !kept.empty())
        print(format("\nNo results left: the number of sets kept after this test interval ([test] max_combinations, "
                     "reduced by filter_keep_best after each interval) is {0:.2f}, less than half a set.\n",
                     no_combinations));
    results_.keep_rows(best_first(kept, keep));
}

void Optimizer::endsort(const std::string& testinterval_max) {
    const std::size_t rows = results_.rows();
    // The columns of the intervals taken: their ranks and final equities.
    std::vector<std::pair<std::optional<std::size_t>, std::string>> ranks, equities;
    for (const std::string& t : list_testintervals_) {
        ranks.emplace_back(results_.find("rank_" + t), "rank_" + t);
        equities.emplace_back(results_.find(t + "_equity"), t + "_equity");
        if (t == testinterval_max) break;
    }
    std::optional<std::size_t> rank_all_column = results_.find("rank_all");
    std::optional<std::size_t> rank_bal_column = results_.find("rank_bal");
    std::vector<std::pair<std::size_t, double>> keyed;
    keyed.reserve(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        double rank_all = 1.0;
        double balance = 1.0;
        for (std::size_t k = 0; k < ranks.size(); ++k) {
            const double r = column_number(results_, row, ranks[k].first, ranks[k].second);
            rank_all *= r < 0.0 ? 0.0 : r;
            balance *= column_number(results_, row, equities[k].first, equities[k].second);
        }
        // With no interval the exponent is 1 / 0 = infinity and both products stay 1.
        const double exponent = 1.0 / static_cast<double>(ranks.size());
        const auto mean_rank = finite_power(rank_all, exponent);
        const auto mean_balance = finite_power(balance, exponent);
        if (!rank_all_column) rank_all_column = results_.add_column("rank_all");
        if (!rank_bal_column) rank_bal_column = results_.add_column("rank_bal");
        if (mean_rank && mean_balance) {
            results_.set(row, *rank_all_column, results_.cell(format("{0:5.3f}", *mean_rank)));
            results_.set(row, *rank_bal_column, results_.cell(format("{0:5.2f}", *mean_balance)));
        } else {
            results_.set(row, *rank_all_column, results_.cell("0.0"));
            results_.set(row, *rank_bal_column, results_.cell("0.0"));
        }
        keyed.emplace_back(row, column_number(results_, row, rank_all_column, "rank_all"));
    }
    results_.keep_rows(best_first(keyed, keyed.size()));
}

}  // namespace vt
