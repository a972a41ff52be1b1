#pragma once
// The parameter sets of an optimization as one table: the column names once, and each set a row
// of cells, one per column. What a set holds is texts (the candidates drawn or the cells of a
// file read, the results written as texts of numbers), and a cell holds exactly the text it was
// made from; but a text in one of the forms in which the program writes its numbers is held as
// that number, and every other text once for the whole table. A column whose cells are all the
// same (most are: a candidate list of one value, the bookkeeping columns of a file not yet run)
// holds that cell once; only the columns whose cells differ hold one for each row.
//
// So a set of the examples costs the cells of its drawn parameters, its idx and its results (8
// bytes each) rather than a dictionary of every column with its texts.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt {

class SetTable {
public:
    // A cell: a number (a whole number in decimal digits, or a decimal with 1 to 7 digits after
    // the point, as "{0:5.3f}" writes a result of a few thousand; no "+", no leading zero, at most
    // 2^59 - 1 without its sign and point), or a text of the table's store. Cells are compared as
    // texts are: two cells are equal exactly when their texts are, but for kAbsent.
    using Cell = std::uint64_t;
    // The cell of a set that lacks the column (a column added to some sets only).
    static constexpr Cell kAbsent = 0x7FFF'FFFF'FFFF'FFFF;

    // ---- Cells ----
    // The cell of `text`: its number where it is one in the forms above, else the text, taken
    // into the store when it is not there yet.
    Cell cell(std::string_view text);
    // The cell of a whole number (its digits).
    Cell whole_cell(std::int64_t value);
    // The cell's text, appended to `out` (nothing for kAbsent).
    void append_text(std::string& out, Cell cell) const;
    std::string text(Cell cell) const;
    // The cell read as a decimal as the program reads a text (vt::parse_double: blanks around,
    // sign, fraction, exponent, nan, inf); none when it holds no number or is absent.
    std::optional<double> number(Cell cell) const;
    // Whether the cell's text must be quoted in a CSV field (only texts of the store can).
    bool needs_quotes(Cell cell) const;
    // The number of texts of the store (it grows by one with each cell of a text not there yet).
    std::size_t text_count() const noexcept { return texts_.size(); }

    // ---- Columns ----
    std::size_t columns() const noexcept { return columns_.size(); }
    const std::string& name(std::size_t column) const { return columns_.at(column).name; }
    std::optional<std::size_t> find(std::string_view name) const;
    // A new column, at the end, holding `fill` in every row. std::invalid_argument for a name the
    // table has already.
    std::size_t add_column(std::string name, Cell fill = kAbsent);
    // Whether every row holds the same cell in that column (then column_cell tells it).
    bool uniform(std::size_t column) const { return columns_.at(column).cells.empty(); }
    Cell column_cell(std::size_t column) const { return columns_.at(column).same; }

    // ---- Rows ----
    std::size_t rows() const noexcept { return rows_; }
    // A new row at the end with one cell per column, in column order (std::invalid_argument for
    // another count).
    void append_row(std::span<const Cell> cells);
    Cell at(std::size_t row, std::size_t column) const;
    void set(std::size_t row, std::size_t column, Cell cell);
    // Only the rows at these positions stay, in this order (each position below rows(), none
    // twice).
    void keep_rows(std::span<const std::size_t> order);
    // Room for this many rows in every column whose cells differ, now and when one begins to.
    void reserve(std::size_t rows);
    // No rows, no columns, no texts.
    void clear();
    // Changes with clear(), and differs between tables: a cell means the same text as long as it
    // does not change.
    std::uint64_t generation() const noexcept { return generation_; }

    // ---- Memory ----
    // The bytes the table holds on the heap, and what it would hold with `rows` rows: its columns
    // whose cells differ as many cells each, its store grown in proportion.
    double bytes() const { return bytes_at(rows_); }
    double bytes_at(std::size_t rows) const;
    // What a row takes in each column whose cells differ.
    static constexpr double kCellBytes = sizeof(Cell);

private:
    struct Column {
        std::string name;
        Cell same = kAbsent;      // every row's cell while `cells` is empty
        std::vector<Cell> cells;  // one per row, once the rows differ
    };
    void spread(Column& column);

    std::vector<Column> columns_;
    std::unordered_map<std::string, std::size_t> column_index_;
    std::size_t rows_ = 0;
    std::size_t reserved_ = 0;
    std::uint64_t generation_ = next_generation();
    static std::uint64_t next_generation();
    // The texts that are no numbers, each once; a cell of a text is its position here.
    std::deque<std::string> texts_;
    std::unordered_map<std::string_view, Cell> text_cells_;
    double text_bytes_ = 0.0;
};

// The configuration dictionary of one set of a table at a time, as a run and the checks of a set
// read it: a key for each column the set has a cell in, in column order, its text as the value.
// Made once and reused: the next set changes only the values that differ from the set before.
class SetConfig {
public:
    // The dictionary of the set at `row` (std::out_of_range outside the rows). It stays valid
    // until the next load or until the table changes.
    StratConfig& load(const SetTable& table, std::size_t row);
    // After the holder changed the values of these keys in the dictionary, or added them (a run
    // stores its skip counts): the next load makes them anew, and takes out keys that are no column.
    void changed(std::span<const std::string_view> keys);

private:
    static constexpr SetTable::Cell kStale = SetTable::kAbsent - 1;  // a cell no table has
    const SetTable* table_ = nullptr;
    std::uint64_t generation_ = 0;
    std::vector<SetTable::Cell> cells_;  // the cell of each column that the dictionary holds
    StratConfig config_;
};

}  // namespace vt
