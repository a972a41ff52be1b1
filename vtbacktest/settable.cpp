/*
 * SetTable keeps the parameter sets as columns of 64-bit cells. A decimal of up to 7 places whose
 * digits fit 59 bits is packed into the cell itself; any other text is stored once, and its cell
 * is its position in the text store. A column whose rows all hold one cell keeps only that cell
 * and grows a cell vector only when a row differs. clear gives the table a new generation from a
 * process-wide counter. SetConfig turns one row into a StratConfig and, while the table and its
 * generation stay the same, rewrites only the entries whose cells changed.
 */
#include "vtbacktest/settable.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "platform/text/numbers.hpp"

namespace vt {
namespace {

using Cell = SetTable::Cell;

// A number cell: bit 63 set, bits 60 to 62 the digits after the point (0: a whole number), bit 59
// the sign, bits 0 to 58 the digits without sign and point as one whole number.
constexpr Cell kNumber = Cell{1} << 63;
constexpr int kDecimalsShift = 60;
constexpr Cell kNegative = Cell{1} << 59;
constexpr Cell kMagnitude = kNegative - 1;
constexpr int kMaxDecimals = 7;

// Indexed by a cell's decimals, 0 to 7, the three bits that decimals_of masks out.
constexpr Cell kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

bool is_number(Cell cell) { return (cell & kNumber) != 0; }
int decimals_of(Cell cell) { return static_cast<int>((cell >> kDecimalsShift) & 7); }

// The number cell of a text in one of the forms, or none.
std::optional<Cell> number_cell(std::string_view text) {
    // Accepts an optional '-', one or more digits with no leading zero (the single digit 0
    // excepted), and optionally '.' with 1 to 7 digits. '+', exponents, spaces, "1." and ".5" give
    // none, and cell then stores them as text. "-0" is accepted with the sign bit set, so it
    // prints back as "-0".
    std::size_t i = 0;
    const std::size_t n = text.size();
    const bool negative = n > 0 && text[0] == '-';
    if (negative) ++i;
    const std::size_t digits_from = i;
    Cell magnitude = 0;
    auto digit = [&](char c) {
        // Before this step the magnitude is at most 2^59 - 1, so times 10 plus 9 still fits in 64
        // bits and the check after the step is exact.
        magnitude = magnitude * 10 + static_cast<Cell>(c - '0');
        return magnitude <= kMagnitude;
    };
    while (i < n && text[i] >= '0' && text[i] <= '9')
        if (!digit(text[i++])) return std::nullopt;
    const std::size_t whole_digits = i - digits_from;
    if (whole_digits == 0 || (whole_digits > 1 && text[digits_from] == '0')) return std::nullopt;
    int decimals = 0;
    if (i < n && text[i] == '.') {
        ++i;
        for (; i < n && text[i] >= '0' && text[i] <= '9'; ++decimals)
            if (decimals == kMaxDecimals || !digit(text[i++])) return std::nullopt;
        if (decimals == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    // Example: "-12.50" gives decimals 2, the sign bit and magnitude 1250; the trailing zero stays
    // in the magnitude, so the text prints back unchanged.
    return kNumber | (static_cast<Cell>(decimals) << kDecimalsShift) | (negative ? kNegative : 0) | magnitude;
}

// Writes value in decimal, padded with leading zeros to at_least digits; 20 places hold any 64-bit
// value.
void append_digits(std::string& out, Cell value, int at_least) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (; count < at_least; ++count) digits[count] = '0';
    while (count > 0) out += digits[--count];
}

// What a text of the store takes besides its characters: its place in the store, and its entry
// in the index (node, hash and bucket).
constexpr double kTextEntryBytes = sizeof(std::string) + 48.0;

double heap_text(const std::string& text) {
    return text.size() > 15 ? static_cast<double>(text.size() + 1) : 0.0;  // short texts sit in place
}

}  // namespace

Cell SetTable::cell(std::string_view text) {
    // Number-shaped texts never enter the text store. Every other text is stored once, and a
    // repeated text gets back its first id, so equal cells mean equal texts.
    if (const std::optional<Cell> number = number_cell(text)) return *number;
    const auto it = text_cells_.find(text);
    if (it != text_cells_.end()) return it->second;
    const Cell id = texts_.size();
    if (id >= kAbsent) throw std::length_error("too many different texts in the parameter sets");
    const std::string& stored = texts_.emplace_back(text);
    text_cells_.emplace(stored, id);
    // Estimate for bytes_at: a fixed cost per entry plus a heap buffer for texts longer than 15
    // characters.
    text_bytes_ += kTextEntryBytes + heap_text(stored);
    return id;
}

Cell SetTable::whole_cell(std::int64_t value) {
    const Cell magnitude =
        value < 0 ? Cell{0} - static_cast<Cell>(value) : static_cast<Cell>(value);  // also for the lowest value
    // The unsigned subtraction above gives the magnitude even of the lowest int64, whose 2^63
    // exceeds 59 bits and, like any magnitude that does not fit, goes to the text store.
    if (magnitude <= kMagnitude) return kNumber | (value < 0 ? kNegative : 0) | magnitude;
    return cell(std::to_string(value));
}

void SetTable::append_text(std::string& out, Cell cell) const {
    if (cell == kAbsent) return;
    if (!is_number(cell)) {
        out += texts_.at(static_cast<std::size_t>(cell));
        return;
    }
    if (cell & kNegative) out += '-';
    const int decimals = decimals_of(cell);
    const Cell magnitude = cell & kMagnitude;
    // Example: magnitude 5 with 2 decimals prints "0", then '.', then 5 padded to "05", giving
    // "0.05".
    append_digits(out, magnitude / kPow10[decimals], 1);
    if (decimals == 0) return;
    out += '.';
    append_digits(out, magnitude % kPow10[decimals], decimals);
}

std::string SetTable::text(Cell cell) const {
    std::string out;
    append_text(out, cell);
    return out;
}

std::optional<double> SetTable::number(Cell cell) const {
    if (cell == kAbsent) return std::nullopt;
    // Text cells, numbers that did not fit a cell among them, are parsed from their text.
    if (!is_number(cell)) return read_double(texts_.at(static_cast<std::size_t>(cell)));
    const Cell magnitude = cell & kMagnitude;
    // Both whole numbers are doubles exactly, so the one rounding of the division gives the double
    // nearest to the decimal: what reading its text gives.
    if (magnitude >= (Cell{1} << 53)) return read_double(text(cell));
    // Example: magnitude 1250 with 2 decimals gives 1250.0 / 100.0 = 12.5.
    const double value = static_cast<double>(magnitude) / static_cast<double>(kPow10[decimals_of(cell)]);
    return cell & kNegative ? -value : value;
}

bool SetTable::needs_quotes(Cell cell) const {
    if (cell == kAbsent || is_number(cell)) return false;
    // Only texts with a comma, a double quote, CR or LF need quoting in CSV; number cells never
    // do.
    return texts_.at(static_cast<std::size_t>(cell)).find_first_of(",\"\r\n") != std::string::npos;
}

std::optional<std::size_t> SetTable::find(std::string_view name) const {
    const auto it = column_index_.find(std::string(name));
    if (it == column_index_.end()) return std::nullopt;
    return it->second;
}

std::size_t SetTable::add_column(std::string name, Cell fill) {
    // Names are unique, so each name maps to exactly one column position.
    if (column_index_.contains(name)) throw std::invalid_argument("the parameter sets have a column '" + name + "' already");
    column_index_.emplace(name, columns_.size());
    // The new column has no cell vector, so every existing row reads fill without a cell per row.
    columns_.push_back(Column{std::move(name), fill, {}});
    return columns_.size() - 1;
}

void SetTable::spread(Column& column) {
    // Reserving at least one row more than rows_ lets the push that follows in append_row go
    // without reallocating.
    column.cells.reserve(std::max(reserved_, rows_ + 1));
    column.cells.assign(rows_, column.same);
}

void SetTable::append_row(std::span<const Cell> cells) {
    if (cells.size() != columns_.size())
        throw std::invalid_argument("a parameter set of " + std::to_string(cells.size()) + " cells for " +
                                    std::to_string(columns_.size()) + " columns");
    for (std::size_t c = 0; c < cells.size(); ++c) {
        Column& column = columns_[c];
        // A column without cells holds `same` for every row so far. Example: same 5 over 3 rows
        // and a new cell 6 gives spread [5,5,5], then the push makes [5,5,5,6].
        if (column.cells.empty()) {
            if (rows_ == 0) column.same = cells[c];
            if (cells[c] == column.same) continue;
            spread(column);
        }
        column.cells.push_back(cells[c]);
    }
    ++rows_;
}

SetTable::Cell SetTable::at(std::size_t row, std::size_t column) const {
    const Column& col = columns_.at(column);
    if (row >= rows_) throw std::out_of_range("no parameter set at position " + std::to_string(row));
    return col.cells.empty() ? col.same : col.cells[row];
}

void SetTable::set(std::size_t row, std::size_t column, Cell cell) {
    Column& col = columns_.at(column);
    if (row >= rows_) throw std::out_of_range("no parameter set at position " + std::to_string(row));
    if (col.cells.empty()) {
        if (cell == col.same) return;
        // With one row the single value itself changes, and the column stays unexpanded.
        if (rows_ == 1) {
            col.same = cell;
            return;
        }
        spread(col);
    }
    col.cells[row] = cell;
}

// order lists the positions to keep, in their new order, and may drop or repeat positions; every
// one is checked before anything changes.
void SetTable::keep_rows(std::span<const std::size_t> order) {
    for (std::size_t at : order)
        if (at >= rows_) throw std::out_of_range("no parameter set at position " + std::to_string(at));
    for (Column& column : columns_) {
        if (column.cells.empty()) continue;
        std::vector<Cell> kept;
        kept.reserve(order.size());
        for (std::size_t at : order) kept.push_back(column.cells[at]);
        column.cells = std::move(kept);
    }
    rows_ = order.size();
    // Capped at the new row count, so later expansions do not reserve for dropped rows.
    reserved_ = std::min(reserved_, rows_);
}

void SetTable::reserve(std::size_t rows) {
    reserved_ = std::max(reserved_, rows);
    // Single-value columns reserve nothing now; spread applies reserved_ when they expand.
    for (Column& column : columns_)
        if (!column.cells.empty()) column.cells.reserve(reserved_);
}

std::uint64_t SetTable::next_generation() {
    // One counter for the whole process, so a cleared table never takes a generation a SetConfig
    // may have cached for it or for another table at the same address.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

void SetTable::clear() {
    generation_ = next_generation();
    columns_.clear();
    column_index_.clear();
    rows_ = 0;
    reserved_ = 0;
    text_cells_.clear();
    texts_.clear();
    text_bytes_ = 0.0;
}

// Expanded columns count their cells at max(rows, capacity); single-value columns count none. The
// text estimate grows with the row count: 1000 text bytes at 100 rows give 2000 at 200 rows.
double SetTable::bytes_at(std::size_t rows) const {
    double bytes = 0.0;
    for (const Column& column : columns_)
        if (!column.cells.empty())
            bytes += kCellBytes * static_cast<double>(std::max(rows, column.cells.capacity()));
    const double growth = rows_ > 0 && rows > rows_ ? static_cast<double>(rows) / static_cast<double>(rows_) : 1.0;
    return bytes + text_bytes_ * growth;
}

StratConfig& SetConfig::load(const SetTable& table, std::size_t row) {
    const std::size_t columns = table.columns();
    bool whole = true;  // the set has a cell in every column
    for (std::size_t c = 0; c < columns && whole; ++c) whole = table.at(row, c) != SetTable::kAbsent;
    // The cache is reused only for the same table and generation, a row with a cell in every
    // column, and an unchanged key count; only then is entry c the entry of column c.
    if (table_ != &table || generation_ != table.generation() || !whole || cells_.size() != columns ||
        config_.size() != columns) {
        // Made anew: the keys are the columns in which the set has a cell.
        table_ = nullptr;
        config_.clear();
        cells_.assign(columns, SetTable::kAbsent);
        for (std::size_t c = 0; c < columns; ++c) {
            const SetTable::Cell cell = table.at(row, c);
            if (cell == SetTable::kAbsent) continue;
            config_.insert_or_assign(table.name(c), ConfigValue(table.text(cell)));
            cells_[c] = cell;
        }
        // After a build from a row without a cell in every column, table_ stays null, so the next
        // load builds anew.
        if (whole) {
            table_ = &table;
            generation_ = table.generation();
        }
        return config_;
    }
    // Only columns whose cell differs from the one recorded in cells_ are rewritten, in place at
    // position c, keeping the map's order.
    for (std::size_t c = 0; c < columns; ++c) {
        const SetTable::Cell cell = table.at(row, c);
        if (cell == cells_[c]) continue;
        (config_.begin() + static_cast<std::ptrdiff_t>(c)).value() = ConfigValue(table.text(cell));
        cells_[c] = cell;
    }
    return config_;
}

// A key from a table column is marked kStale in cells_ in place of its cell. A key beyond the
// columns, added by the caller, is erased, so the config goes back to the table's keys.
void SetConfig::changed(std::span<const std::string_view> keys) {
    for (std::string_view key : keys) {
        const auto it = config_.find(key);
        if (it == config_.end()) continue;
        const auto at = static_cast<std::size_t>(it - config_.begin());
        if (at < cells_.size())
            cells_[at] = kStale;
        else
            config_.erase(it);
    }
}

}  // namespace vt
