// The parameter sets as one table: cells that keep their texts exactly (numbers in the program's
// forms held as numbers, other texts once), columns that hold one cell while their sets agree,
// and the dictionary of one set at a time that a run reads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/text/numbers.hpp"
#include "vtbacktest/settable.hpp"

namespace vt {
namespace {

using Cell = SetTable::Cell;

TEST(SetTable, CellsKeepTheirTextsAndReadAsTheirTextsRead) {
    // Texts in the forms of numbers, and texts that only look like them.
    const std::vector<std::string> texts = {
        "0",        "-0",         "7",          "-12",       "0.0",         "-0.000",     "1.5",
        "1.50",     "12345.679",  "0.1234567",  "3.12345678", "576460752303423487",       "576460752303423488",
        "-576460752303423487",    "007",        "0.",         ".5",         "+1",          "1e3",
        " 0.500",   "  nan",      "nan",        "inf",       "",            "4h",          "yes",
        "a, \"b\"", "9007199254740993.5",       "123456789012.3456",        "1 000"};
    SetTable table;
    std::vector<Cell> cells;
    for (const std::string& text : texts) {
        cells.push_back(table.cell(text));
        EXPECT_EQ(table.text(cells.back()), text);
        // Read as a decimal, the cell gives what its text gives, to the last bit.
        const std::optional<double> expected = read_double(text);
        const std::optional<double> got = table.number(cells.back());
        ASSERT_EQ(got.has_value(), expected.has_value()) << text;
        if (expected && !std::isnan(*expected)) {
            EXPECT_EQ(*got, *expected) << text;
            EXPECT_EQ(std::signbit(*got), std::signbit(*expected)) << text;
        }
    }
    // Equal texts, equal cells; other texts, other cells.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(table.cell(texts[i]), cells[i]) << texts[i];
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(cells[i], cells[j]) << texts[i] << " " << texts[j];
    }
    EXPECT_EQ(table.whole_cell(-12), table.cell("-12"));
    EXPECT_EQ(table.text(table.whole_cell(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_TRUE(table.needs_quotes(table.cell("a, \"b\"")));
    EXPECT_FALSE(table.needs_quotes(table.cell("1.5")));
    EXPECT_EQ(table.text(SetTable::kAbsent), "");
    EXPECT_FALSE(table.number(SetTable::kAbsent));
}

TEST(SetTable, ColumnsHoldOneCellWhileTheirSetsAgree) {
    SetTable table;
    const std::size_t name = table.add_column("name");
    const std::size_t same = table.add_column("same");
    EXPECT_THROW(table.add_column("same"), std::invalid_argument);
    const Cell one = table.cell("1"), two = table.cell("2"), x = table.cell("0.5");
    table.append_row(std::vector<Cell>{one, x});
    table.append_row(std::vector<Cell>{one, x});
    EXPECT_TRUE(table.uniform(name));
    EXPECT_LT(table.bytes_at(1000), 1000 * SetTable::kCellBytes);  // a column of one cell costs no cell a set
    table.append_row(std::vector<Cell>{two, x});
    EXPECT_FALSE(table.uniform(name));
    EXPECT_TRUE(table.uniform(same));
    EXPECT_EQ(table.column_cell(same), x);
    EXPECT_GE(table.bytes_at(1000) - table.bytes_at(3), (1000 - 3) * SetTable::kCellBytes);
    EXPECT_THROW(table.append_row(std::vector<Cell>{one}), std::invalid_argument);

    // A column added later is absent in every set; a set may then be given a cell of its own.
    const std::size_t later = table.add_column("later");
    table.set(1, later, table.cell("only here"));
    EXPECT_EQ(table.at(0, later), SetTable::kAbsent);
    EXPECT_EQ(table.text(table.at(1, later)), "only here");

    // Sets kept in another order.
    table.keep_rows(std::vector<std::size_t>{2, 1});
    ASSERT_EQ(table.rows(), 2u);
    EXPECT_EQ(table.at(0, name), two);
    EXPECT_EQ(table.at(1, name), one);
    EXPECT_EQ(table.text(table.at(1, later)), "only here");
    EXPECT_THROW(table.keep_rows(std::vector<std::size_t>{2}), std::out_of_range);
    EXPECT_THROW(table.at(2, name), std::out_of_range);
}

// The dictionary of one set at a time is the set's, however it was reached: from the set before,
// whose values it changes where they differ (back and forth between sets that differ in some
// columns and agree in others), after a run stored its counts into it, from a set that lacks a
// column, and in a table emptied and filled anew in its place. Each load is compared with the
// dictionary made for that set alone.
TEST(SetTable, DictionaryOfASetIsTheSetsWhateverCameBefore) {
    SetTable table;
    for (const char* column : {"len_max", "sl_usage", "coin", "idx", "skip_candles4buy"}) table.add_column(column);
    auto row = [&](const std::vector<std::string>& texts) {
        std::vector<Cell> cells;
        for (const std::string& t : texts) cells.push_back(t == "-" ? SetTable::kAbsent : table.cell(t));
        table.append_row(cells);
    };
    row({"100", "yes", "BTC", "0", "0"});
    row({"200", "yes", "ETH", "1", "0"});
    row({"100", "no", "a, b", "2", "0"});
    row({"200", "no", "-", "3", "0"});  // lacks a column
    auto texts = [](const StratConfig& config) {
        std::vector<std::string> out;
        for (const auto& [key, value] : config) out.push_back(key + "=" + value.get<std::string>());
        return out;
    };
    auto alone = [&](std::size_t r) {
        SetConfig fresh;
        return texts(fresh.load(table, r));
    };
    using Texts = std::vector<std::string>;
    EXPECT_EQ(alone(1), (Texts{"len_max=200", "sl_usage=yes", "coin=ETH", "idx=1", "skip_candles4buy=0"}));
    EXPECT_EQ(alone(3), (Texts{"len_max=200", "sl_usage=no", "idx=3", "skip_candles4buy=0"}));

    SetConfig reused;
    for (const std::size_t r : {0, 1, 0, 2, 1, 1, 2, 0, 3, 1, 3, 3, 2}) EXPECT_EQ(texts(reused.load(table, r)), alone(r)) << r;

    // A run stores its counts: a whole number under a column, and a key that is no column.
    for (const std::size_t next : {0, 1}) {
        StratConfig& config = reused.load(table, 1);
        config.insert_or_assign("skip_candles4buy", ConfigValue(4));
        config.insert_or_assign("strat_firststratcheck", ConfigValue(2));
        const std::string_view stored[] = {"skip_candles4buy", "strat_firststratcheck"};
        reused.changed(stored);
        EXPECT_EQ(texts(reused.load(table, next)), alone(next)) << next;
    }
    EXPECT_EQ(reused.load(table, 2).at("len_max").text_as_int(), 100);

    // A set changed in the table since it was loaded.
    reused.load(table, 0);
    table.set(0, 0, table.cell("300"));
    EXPECT_EQ(texts(reused.load(table, 0)), alone(0));

    // Another table, and this one emptied and filled anew with other columns.
    SetTable other;
    other.add_column("len_max");
    other.append_row(std::vector<Cell>{other.cell("400")});
    EXPECT_EQ(texts(reused.load(other, 0)), Texts{"len_max=400"});
    EXPECT_EQ(texts(reused.load(table, 1)), alone(1));
    table.clear();
    table.add_column("len_max");
    table.append_row(std::vector<Cell>{table.cell("300")});
    EXPECT_EQ(texts(reused.load(table, 0)), Texts{"len_max=300"});
    EXPECT_THROW(reused.load(table, 1), std::out_of_range);
}

}  // namespace
}  // namespace vt
