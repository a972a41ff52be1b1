// The parameter optimizer: parameter space and draws, result entry, the set files, ranking,
// filtering and the final order. Known answers were worked out independently (a scratch
// MT19937 and the rank formulas evaluated apart from this code).
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "platform/core/exit.hpp"
#include "platform/random/random.hpp"
#include "vtbacktest/optimizer.hpp"
#include "vtbacktest/tests/helpers.hpp"

namespace vt {
namespace {

using namespace bttest;
using Strings = std::vector<std::string>;

std::string text_of(const ParamSet& set, const std::string& key) { return set.at(key).get<std::string>(); }

// The values of a set under the given keys.
Strings values_of(const ParamSet& set, const Strings& keys) {
    Strings out;
    for (const auto& k : keys) out.push_back(text_of(set, k));
    return out;
}

class OptimizerTest : public ::testing::Test {
protected:
    Random random{42};
    Optimizer opt{"ma3", random};
};

// ---------------------------------------------------------------------------------------------
// Parameter space and draws
// ---------------------------------------------------------------------------------------------

TEST_F(OptimizerTest, CountsCombinationsAndDrawsEachOnceThenNone) {
    opt.addparam("len_max", {"100", "200", "300"});
    opt.addparam("buyshare", {"0.5", "1.0"});
    EXPECT_EQ(opt.getmaxcount(), 6);
    // The backtester's own single-valued columns leave the count as it is.
    opt.addparam("a_equity", {"0.0"});
    opt.addparam("idx", {"0"});
    EXPECT_EQ(opt.getmaxcount(), 6);

    std::set<Strings> seen;
    for (int i = 0; i < 6; ++i) {
        auto set = opt.createparamset();
        ASSERT_TRUE(set) << i;
        EXPECT_EQ(text_of(*set, "a_equity"), "0.0");
        EXPECT_EQ(text_of(*set, "idx"), "0");
        seen.insert(values_of(*set, {"len_max", "buyshare"}));
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_FALSE(opt.createparamset());
    EXPECT_FALSE(opt.createparamset());
}

TEST_F(OptimizerTest, SingleValuedSpaceHasOneSet) {
    opt.addparam("candle_length", {"1h"});
    opt.addparam("reinvest", {"yes"});
    EXPECT_EQ(opt.getmaxcount(), 1);
    auto set = opt.createparamset();
    ASSERT_TRUE(set);
    EXPECT_EQ(values_of(*set, {"candle_length", "reinvest"}), (Strings{"1h", "yes"}));
    EXPECT_FALSE(opt.createparamset());
}

TEST_F(OptimizerTest, RepeatedCandidateTextsAreDistinctCombinations) {
    opt.addparam("len_max", {"5", "5", "7"});
    EXPECT_EQ(opt.getmaxcount(), 3);
    int fives = 0;
    for (int i = 0; i < 3; ++i) fives += text_of(*opt.createparamset(), "len_max") == "5";
    EXPECT_EQ(fives, 2);
    EXPECT_FALSE(opt.createparamset());
}

TEST_F(OptimizerTest, EmptyCandidateListLeavesNothingToDraw) {
    opt.addparam("len_max", {"100"});
    opt.addparam("odd", {});
    EXPECT_EQ(opt.getmaxcount(), 0);
    const double before = Random(42).random();
    EXPECT_FALSE(opt.createparamset());
    EXPECT_EQ(random.random(), before);  // nothing was drawn
}

// Seed 42, four parameters of 3, 2, 1 and 2 candidates: every attempt draws once per parameter
// (the single-valued one too), repeats are dropped. The twelve sets and the 42 attempts they
// take come from a scratch MT19937 written apart from this code.
TEST_F(OptimizerTest, DrawOrderOfSeed42IsPinned) {
    opt.addparam("len_max", {"100", "200", "300"});
    opt.addparam("buyshare", {"0.5", "1.0"});
    opt.addparam("a_equity", {"0.0"});
    opt.addparam("reinvest", {"yes", "no"});
    const std::vector<Strings> expected = {
        {"200", "0.5", "0.0", "yes"}, {"300", "1.0", "0.0", "yes"}, {"200", "0.5", "0.0", "no"},
        {"100", "0.5", "0.0", "no"},  {"100", "1.0", "0.0", "yes"}, {"300", "0.5", "0.0", "yes"},
        {"300", "1.0", "0.0", "no"},  {"200", "1.0", "0.0", "no"},  {"100", "0.5", "0.0", "yes"},
        {"100", "1.0", "0.0", "no"},  {"200", "1.0", "0.0", "yes"}, {"300", "0.5", "0.0", "no"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto set = opt.createparamset();
        ASSERT_TRUE(set) << i;
        EXPECT_EQ(values_of(*set, opt.params()), expected[i]) << i;
        // The set's keys follow the order of the parameters.
        Strings keys;
        for (const auto& [k, v] : *set) keys.push_back(k);
        EXPECT_EQ(keys, opt.params());
    }
    EXPECT_FALSE(opt.createparamset());
    // 42 attempts of 4 draws each were used up; the source goes on with draw 169.
    EXPECT_EQ(random.random(), 0.2142368073704386);
}

// The sets drawn, into a table and as dictionaries, are those of the rule written out here apart
// from the optimizer: every attempt draws one number u for every parameter (one of a single
// candidate too) and takes the candidate at n × u; an attempt whose positions were drawn before is
// dropped. Over a space drawn to its end (whose record of the combinations drawn changes its form
// on the way), one of more combinations than whole numbers, and with parameters of one candidate
// before, between and after the others; the same draws are used up.
TEST_F(OptimizerTest, SetsDrawnIntoATableAreTheSetsDrawnAsDictionaries) {
    const Strings four = {"a", "b", "c", "d"};
    const Strings ten = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    struct Space {
        std::vector<std::pair<std::string, Strings>> params;
        int sets;
    };
    std::vector<Space> spaces = {
        {{{"one", {"x"}}, {"p", four}, {"q", four}, {"two", {"y"}}, {"r", four}, {"s", four}, {"idx", {"0"}}}, 257},
        {{{"p", ten}, {"q", {"z"}}}, 11},
    };
    Space large{{}, 300};
    for (int i = 0; i < 20; ++i) large.params.emplace_back("p" + std::to_string(i), ten);
    spaces.push_back(large);
    for (const Space& space : spaces) {
        SCOPED_TRACE(space.params.size());
        Random by_rule(42), r_table(42), r_dictionary(42);
        Optimizer to_table("ma3", r_table), to_dictionary("ma3", r_dictionary);
        double combinations = 1.0;
        for (const auto& [name, candidates] : space.params) {
            to_table.addparam(name, candidates);
            to_dictionary.addparam(name, candidates);
            combinations *= static_cast<double>(candidates.size());
        }
        std::set<std::vector<std::size_t>> drawn;
        SetTable table;
        for (int i = 0; i < space.sets; ++i) {
            std::optional<Strings> expected;
            if (static_cast<double>(drawn.size()) < combinations) {
                std::vector<std::size_t> positions;
                do {
                    positions.clear();
                    for (const auto& [name, candidates] : space.params)
                        positions.push_back(static_cast<std::size_t>(static_cast<double>(candidates.size()) *
                                                                     by_rule.random()));
                } while (!drawn.insert(positions).second);
                expected.emplace();
                for (std::size_t p = 0; p < positions.size(); ++p)
                    expected->push_back(space.params[p].second[positions[p]]);
            }
            ASSERT_EQ(to_table.drawparamset(table), expected.has_value()) << i;
            const std::optional<ParamSet> set = to_dictionary.createparamset();
            ASSERT_EQ(set.has_value(), expected.has_value()) << i;
            if (!expected) break;
            Strings row;
            for (std::size_t c = 0; c < table.columns(); ++c) row.push_back(table.text(table.at(table.rows() - 1, c)));
            EXPECT_EQ(row, *expected) << i;
            EXPECT_EQ(values_of(*set, to_dictionary.params()), *expected) << i;
        }
        const double next = by_rule.random();
        EXPECT_EQ(r_table.random(), next);
        EXPECT_EQ(r_dictionary.random(), next);
    }
}

TEST_F(OptimizerTest, WrongCandidatesEndTheProgramWithNothingStored) {
    struct Case {
        Strings values;
        std::string console;
    };
    const std::vector<Case> cases = {
        {{"3", "", "5"},
         "\nError in strategy parameter 'len_max'\nWrong value '' from ['3', '', '5'].\n(One space too much?)\n"},
        {{"-"}, "\nError in strategy parameter 'len_max'\nWrong value '-' from ['-'].\n(One space too much?)\n"},
        {{""}, "\nError in strategy parameter 'len_max'\nWrong value '' from [''].\n(One space too much?)\n"},
    };
    for (const auto& c : cases) {
        Random r(42);
        Optimizer o("ma3", r);
        o.addparam("buyshare", {"0.5", "1.0"});
        int status = -1;
        const std::string out = console_of([&] {
            try {
                o.addparam("len_max", c.values);
            } catch (const ProgramExit& e) {
                status = e.status();
            }
        });
        EXPECT_EQ(out, c.console);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(o.params(), Strings{"buyshare"});
        EXPECT_EQ(o.getmaxcount(), 2);
    }
    // Texts that only look odd are candidates like any other.
    opt.addparam("x", {"--", "-1", "0", " 5"});
    EXPECT_EQ(opt.paramvals("x"), (Strings{"--", "-1", "0", " 5"}));
}

TEST_F(OptimizerTest, NameAddedTwiceIsRefused) {
    opt.addparam("idx", {"1", "2"});
    int status = -1;
    const std::string out = console_of([&] {
        try {
            opt.addparam("idx", {"0"});
        } catch (const ProgramExit& e) {
            status = e.status();
        }
    });
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(out.starts_with("\nError in strategy parameter 'idx'\nThe name 'idx' is used twice")) << out;
    EXPECT_EQ(opt.params(), Strings{"idx"});
    EXPECT_EQ(opt.paramvals("idx"), (Strings{"1", "2"}));
    EXPECT_EQ(opt.getmaxcount(), 2);
}

TEST_F(OptimizerTest, CountHoldsAtTheLargestWholeNumber) {
    const Strings ten = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    for (int i = 0; i < 18; ++i) opt.addparam("p" + std::to_string(i), ten);
    EXPECT_EQ(opt.getmaxcount(), 1'000'000'000'000'000'000);
    opt.addparam("p18", ten);
    EXPECT_EQ(opt.getmaxcount(), std::numeric_limits<std::int64_t>::max());
    opt.addparam("p19", ten);
    EXPECT_EQ(opt.getmaxcount(), std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(opt.createparamset());
    opt.addparam("none", {});
    EXPECT_EQ(opt.getmaxcount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Results of a run
// ---------------------------------------------------------------------------------------------

class OptimizerFiles : public OptimizerTest {
protected:
    TempWorkDir dir;

    // Rows of a file as written by hand: header and rows, CR LF.
    static std::string csv(const std::vector<Strings>& rows) {
        std::string out;
        for (const auto& row : rows) {
            for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + row[i];
            out += "\r\n";
        }
        return out;
    }
};

TEST_F(OptimizerFiles, FillresultWritesThreeDecimalsUnderTheIntervalsColumns) {
    write_file("in.csv", csv({{"idx", "b_maxdd"}, {"3", "0.0"}, {"4", "0.0"}}));
    ASSERT_EQ(opt.loadparamsets("in.csv"), 2);
    nlohmann::ordered_json result = {{"equity", "12345.6789"}, {"ath", 0.5},    {"maxdd", "0.25"},
                                     {"proffact", -1},         {"ulcer", 2.0005}, {"kelly", -1.0}};
    opt.fillresult(1, result, "b");
    const ParamSet& set = opt.getparamset(1);
    Strings keys;
    for (const auto& [k, v] : set) keys.push_back(k);
    // b_maxdd was there and keeps its place; the others are added in the result's order.
    EXPECT_EQ(keys, (Strings{"idx", "b_maxdd", "b_equity", "b_ath", "b_proffact", "b_ulcer", "b_kelly"}));
    EXPECT_EQ(values_of(set, {"b_equity", "b_ath", "b_maxdd", "b_proffact", "b_ulcer", "b_kelly"}),
              (Strings{"12345.679", "0.500", "0.250", "-1.000", "2.001", "-1.000"}));
    EXPECT_EQ(text_of(opt.getparamset(0), "b_maxdd"), "0.0");  // the other set is untouched

    EXPECT_THROW(opt.fillresult(2, result, "b"), std::out_of_range);
    EXPECT_THROW(opt.fillresult(-1, result, "b"), std::out_of_range);
    EXPECT_THROW(opt.fillresult(0, {{"equity", "lots"}}, "b"), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Parameter-set and result files
// ---------------------------------------------------------------------------------------------

// The driver's parameter space: the section's keys, then the result, rank and bookkeeping
// columns of intervals a and b.
void add_driver_columns(Optimizer& o, const Strings& intervals) {
    for (const auto& t : intervals)
        for (const char* k : {"_equity", "_ath", "_maxdd", "_proffact", "_ulcer", "_kelly"}) o.addparam(t + k, {"0.0"});
    for (const auto& t : intervals) o.addparam("rank_" + t, {"0"});
    for (const char* k : {"rank_all", "rank_bal", "idx", "skip_candles4buy", "skip_candles4sell"}) o.addparam(k, {"0"});
}

TEST_F(OptimizerFiles, ColumnsFollowTheStrategysTitlesThenTheFurtherParametersThenTheResults) {
    const Strings fixed = strategy_titles("ma3");
    ASSERT_EQ(fixed.size(), 67u);
    EXPECT_EQ(strategy_titles("quadreg").size(), 34u);
    EXPECT_EQ(strategy_titles("rebal").size(), 21u);
    EXPECT_EQ(strategy_titles("new").size(), 14u);
    // sl_factor before sl_loss in ma3, the other way round in quadreg; rebal has no sl_usage.
    auto pos = [](const Strings& l, const char* n) { return std::find(l.begin(), l.end(), n) - l.begin(); };
    EXPECT_LT(pos(fixed, "sl_factor"), pos(fixed, "sl_loss"));
    EXPECT_GT(pos(strategy_titles("quadreg"), "sl_factor"), pos(strategy_titles("quadreg"), "sl_loss"));
    EXPECT_EQ(pos(strategy_titles("rebal"), "sl_usage"), 21);

    opt.set_testintervals({"a", "b"});
    // Section order: an extra key, a fixed one (stays at its place), cache_enable (no column).
    opt.addparam("my_extra", {"1", "2"});
    opt.addparam("len_max", {"100"});
    opt.addparam("cache_enable", {"yes"});
    opt.addparam("another", {"x"});
    add_driver_columns(opt, {"a", "b"});
    opt.createtitels();

    Strings expected = fixed;
    for (const char* t : {"my_extra", "another", "skip_candles4buy", "skip_candles4sell", "a_equity", "a_ath",
                          "a_maxdd", "a_proffact", "a_ulcer", "a_kelly", "b_equity", "b_ath", "b_maxdd",
                          "b_proffact", "b_ulcer", "b_kelly", "idx", "rank_a", "rank_b", "rank_all", "rank_bal"})
        expected.push_back(t);
    EXPECT_EQ(opt.alltitles(), expected);

    Optimizer unknown("other", random);
    EXPECT_THROW(unknown.createtitels(), std::invalid_argument);
    EXPECT_TRUE(unknown.alltitles().empty());
}

// A space of the "new" strategy whose every title is a parameter.
void add_new_strategy_space(Optimizer& o) {
    for (const auto& title : strategy_titles("new")) o.addparam(title, {title == "len_max" ? "100" : "1"});
    o.addparam("note", {"a, \"quoted\" text", "plain"});
    add_driver_columns(o, {"a"});
}

TEST_F(OptimizerFiles, WrittenSetsReadBackAsTexts) {
    opt = Optimizer("new", random);
    opt.set_testintervals({"a"});
    add_new_strategy_space(opt);
    std::vector<ParamSet> sets;
    for (int i = 0; i < 2; ++i) {
        ParamSet s = *opt.createparamset();
        s.insert_or_assign("idx", ConfigValue(std::to_string(i)));
        sets.push_back(std::move(s));
    }
    sets[1].insert_or_assign("skip_candles4buy", ConfigValue(4));   // a whole number stored by a run
    sets[1].insert_or_assign("strat_firststratcheck", ConfigValue(2));  // no column: left out
    opt.saveparamsets("sets_a_in.csv", sets);

    const std::string text = read_file("sets_a_in.csv");
    const std::string header =
        "candle_length,check_every4buy,check_every4sell,len_min,len_max,len_short_min,len_short_max,"
        "trend_short_min_r2,trend_short_drop_limit,reinvest,market_bull_trend,market_side_trend,market_bear_trend,"
        "sl_usage,note,skip_candles4buy,skip_candles4sell,a_equity,a_ath,a_maxdd,a_proffact,a_ulcer,a_kelly,idx,"
        "rank_a,rank_all,rank_bal\r\n";
    ASSERT_TRUE(text.starts_with(header)) << text;
    const std::string note0 = text_of(sets[0], "note") == "plain" ? "plain" : "\"a, \"\"quoted\"\" text\"";
    const std::string note1 = text_of(sets[1], "note") == "plain" ? "plain" : "\"a, \"\"quoted\"\" text\"";
    EXPECT_EQ(text, header + "1,1,1,1,100,1,1,1,1,1,1,1,1,1," + note0 + ",0,0,0.0,0.0,0.0,0.0,0.0,0.0,0,0,0,0\r\n" +
                        "1,1,1,1,100,1,1,1,1,1,1,1,1,1," + note1 + ",4,0,0.0,0.0,0.0,0.0,0.0,0.0,1,0,0,0\r\n");

    Random r2(1);
    Optimizer reader("new", r2);
    ASSERT_EQ(reader.loadparamsets("sets_a_in.csv"), 2);
    EXPECT_EQ(reader.alltitles(), opt.alltitles());
    for (int i = 0; i < 2; ++i)
        for (const auto& title : opt.alltitles()) {
            const ConfigValue& written = sets[i].at(title);
            EXPECT_EQ(text_of(reader.getparamset(i), title), written.is_string() ? written.get<std::string>() : written.dump())
                << title;
        }
    // The reader's result file is the same bytes.
    reader.saveresultsets("sets_a_out.csv");
    EXPECT_EQ(read_file("sets_a_out.csv"), text);
}

TEST_F(OptimizerFiles, ReadFileKeepsItsOwnColumns) {
    // Another order, a column the optimizer does not know, texts of the configuration in UTF-8.
    const std::string text =
        csv({{"idx", "zzz", "len_max", "note"}, {"7", "u", "100", "r\xc3\xa9sum\xc3\xa9"}, {"8", "w", "200", "\xe2\x80\x94"}});
    write_file("in.csv", text);
    ASSERT_EQ(opt.loadparamsets("in.csv"), 2);
    EXPECT_EQ(opt.alltitles(), (Strings{"idx", "zzz", "len_max", "note"}));
    EXPECT_EQ(text_of(opt.getparamset(0), "zzz"), "u");
    opt.saveresultsets("out.csv");
    EXPECT_EQ(read_file("out.csv"), text);

    // A header alone: no sets, the header stays the columns.
    write_file("header.csv", "a,b\n");
    EXPECT_EQ(opt.loadparamsets("header.csv"), 0);
    EXPECT_EQ(opt.alltitles(), (Strings{"a", "b"}));
    EXPECT_EQ(opt.count(), 0);
    // LF and CR line ends read like CR LF.
    write_file("cr.csv", "a,b\r1,2\r");
    EXPECT_EQ(opt.loadparamsets("cr.csv"), 1);
    EXPECT_EQ(text_of(opt.getparamset(0), "b"), "2");
}

// What a spreadsheet adds to a file it saves changes none of its sets: a byte-order mark before
// the header ("CSV UTF-8"), and empty cells after the header's last column (on every row or some,
// one or several, quoted or not). The file reads as the plain one: the same columns, the same
// sets, and the same bytes when written again.
TEST_F(OptimizerFiles, WhatASpreadsheetAddsIsNoPartOfTheSets) {
    const std::string expected = "idx,len_max,note\r\n0,100,\"a, b\"\r\n1,200,\r\n";
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string name, text;
    };
    const std::vector<Case> cases = {
        {"plain.csv", expected},
        {"bom.csv", bom + expected},
        {"bomquoted.csv", bom + "\"idx\",len_max,note\r\n0,100,\"a, b\"\r\n1,200,\r\n"},
        {"comma.csv", "idx,len_max,note\r\n0,100,\"a, b\",\r\n1,200,,\r\n"},
        {"commas.csv", "idx,len_max,note\r\n0,100,\"a, b\",,,\r\n1,200,,,,\r\n"},
        {"some.csv", "idx,len_max,note\n0,100,\"a, b\"\n1,200,,,\n"},
        {"quotedempty.csv", "idx,len_max,note\r\n0,100,\"a, b\",\"\"\r\n1,200,,\"\",\r\n"},
        {"both.csv", bom + "idx,len_max,note\r0,100,\"a, b\",\r1,200,,\r"},
    };
    for (const Case& c : cases) {
        write_file(c.name, c.text);
        ASSERT_EQ(opt.loadparamsets(c.name), 2) << c.name;
        EXPECT_EQ(opt.alltitles(), (Strings{"idx", "len_max", "note"})) << c.name;
        opt.saveresultsets("out.csv");
        EXPECT_EQ(read_file("out.csv"), expected) << c.name;
    }
}

// A file whose rows would not be the sets as written is refused, naming the file, the line and
// what is wrong (and where a cell is at fault, the set, its idx and the column): no header, a title given twice (idx too), a row with a cell less than the
// header (a blank line is a row without cells) or a cell more that holds text, a title or cell that is not UTF-8, a line longer
// than 1 MiB (a file without line ends is not read to its end).
TEST_F(OptimizerFiles, BrokenFilesAreClearErrors) {
    struct Case {
        std::string name, text, message;  // message: after "the parameter file '<name>' "
    };
    const std::string megabyte(std::size_t{1} << 20, 'x');
    const std::vector<Case> cases = {
        {"empty.csv", "", "is empty: it has no header row"},
        {"short.csv", "a,b,c\r\n1,2,3\r\n4,5\r\n", "has 2 fields in line 3, its header 3"},
        {"long.csv", "a,b,c\r\n1,2,3\r\n4,5,6,7\r\n", "has 4 fields in line 3, its header 3"},
        {"after.csv", "a,b,c\r\n1,2,3,,\r\n4,5,6,,x,\r\n", "has 6 fields in line 3, its header 3"},
        {"blankcell.csv", "a,b\r\n1,2, \r\n", "has 3 fields in line 2, its header 2"},
        {"blank.csv", "a,b\r\n\r\n1,2\r\n", "has 0 fields in line 2, its header 2"},
        // The line of a row after a quoted cell that holds a line end.
        {"quoted.csv", "a,b\r\n\"1\r\n2\",3\r\n4\r\n", "has 1 fields in line 4, its header 2"},
        {"twice.csv", "len_max,idx,zzz,zzz\r\n1,2,3,4\r\n",
         "has the column title 'zzz' twice in its header (line 1, fields 3 and 4): each column holds one value of a set"},
        {"idx.csv", "idx,len_max,idx\r\n0,1,0\r\n",
         "has the column title 'idx' twice in its header (line 1, fields 1 and 3): each column holds one value of a set"},
        {"title.csv", "idx,coin_n\xe9w\r\n0,1\r\n",
         "has a byte that is not UTF-8 in its header (line 1), field 2: coin_n\\xE9w"},
        {"cell.csv", "len_max,coin_bull_osc_type,idx\r\n1,rsi,0\r\n1,rs\xe9,7\r\n",
         "has a byte that is not UTF-8 in line 3 (set 2, idx 7), column 'coin_bull_osc_type': rs\\xE9"},
        {"noidx.csv", "len_max,coin_bull_osc_type\r\n1,\"a,\xed\xa0\x80\"\r\n",
         "has a byte that is not UTF-8 in line 2 (set 1), column 'coin_bull_osc_type': a,\\xED\\xA0\\x80"},
        {"badidx.csv", "idx,x\r\n\xff,1\r\n", "has a byte that is not UTF-8 in line 2 (set 1), column 'idx': \\xFF"},
        {"line.csv", "idx,x\r\n0,1\r\n1," + megabyte + "\r\n2,3\r\n",
         "has a line longer than 1048576 bytes: line 3 (a line holds one parameter set, which takes a few kilobytes)"},
        {"noend.csv", std::string(std::size_t{3} << 20, '\0'),
         "has a line longer than 1048576 bytes: line 1 (a line holds one parameter set, which takes a few kilobytes)"},
    };
    for (const Case& c : cases) {
        write_file(c.name, c.text);
        try {
            opt.loadparamsets(c.name);
            ADD_FAILURE() << c.name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "the parameter file '" + c.name + "' " + c.message);
        }
    }
    // A line of 1 MiB, its line end included, is read.
    write_file("full.csv", "idx,x\r\n0," + megabyte.substr(0, megabyte.size() - 4) + "\r\n");
    EXPECT_EQ(opt.loadparamsets("full.csv"), 1);
    // A file that the program wrote is read back whatever its lines take: a set of a line of 1 MiB
    // with its results, and one of 3 MiB.
    write_file("own.csv", "idx,x,a_equity\r\n0," + megabyte.substr(0, megabyte.size() - 4) + ",1000.0\r\n1," +
                              std::string(std::size_t{3} << 20, 'y') + ",1.0\r\n");
    EXPECT_EQ(opt.loadparamsets("own.csv", {}, Optimizer::SetsFile::programs), 2);
    EXPECT_EQ(text_of(opt.getparamset(0), "a_equity"), "1000.0");
    EXPECT_EQ(text_of(opt.getparamset(1), "x").size(), std::size_t{3} << 20);
    EXPECT_THROW(opt.loadparamsets("own.csv"), std::runtime_error);
    try {
        opt.loadparamsets("missing.csv");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("'missing.csv'"), std::string::npos) << e.what();
    }
}

TEST_F(OptimizerFiles, SetWithoutAColumnIsRefusedBeforeTheFileIsTouched) {
    opt = Optimizer("new", random);
    opt.set_testintervals({"a"});
    opt.addparam("len_max", {"100"});  // the other titles of "new" are missing
    add_driver_columns(opt, {"a"});
    write_file("sets_a_in.csv", "older\r\n");
    try {
        opt.saveparamsets("sets_a_in.csv", std::vector<ParamSet>{*opt.createparamset()});
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("'candle_length'"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file("sets_a_in.csv"), "older\r\n");
    // An empty list writes the header alone.
    opt.saveparamsets("none_a_in.csv", std::vector<ParamSet>{});
    EXPECT_EQ(read_file("none_a_in.csv"), csv({opt.alltitles()}));
}

// The writing of a file looks at its watch after every kSetsPerLook sets and before the file takes
// its name; a watch that throws ends the writing there: no temporary file stays, and an older
// file of that name is as it was.
TEST_F(OptimizerFiles, WritingLooksAtItsWatchBetweenSetsAndBeforeTheName) {
    const std::int64_t n = Optimizer::kSetsPerLook;
    std::vector<Strings> rows = {{"len_max", "idx"}};
    for (std::int64_t i = 0; i < 2 * n + 1; ++i) rows.push_back({std::to_string(100 + i % 7), std::to_string(i)});
    write_file("in.csv", csv(rows));
    ASSERT_EQ(opt.loadparamsets("in.csv"), 2 * n + 1);
    auto names = [] {
        Strings out;
        for (const auto& entry : fs::directory_iterator(".")) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    int looks = 0;
    opt.saveparamsets("out_a_in.csv", opt.sets(), [&] { ++looks; });
    EXPECT_EQ(looks, 3);
    EXPECT_EQ(read_file("out_a_in.csv"), csv(rows));
    struct Stop {};
    for (const int stop_at : {1, 2, 3}) {
        SCOPED_TRACE(stop_at);
        write_file("out_a_in.csv", "older\r\n");
        looks = 0;
        EXPECT_THROW(opt.saveparamsets("out_a_in.csv", opt.sets(),
                                       [&] {
                                           if (++looks == stop_at) throw Stop{};
                                       }),
                     Stop);
        EXPECT_EQ(read_file("out_a_in.csv"), "older\r\n");
        EXPECT_EQ(names(), (Strings{"in.csv", "out_a_in.csv"}));
    }
}

// ---------------------------------------------------------------------------------------------
// Ranking, filtering and the final order
// ---------------------------------------------------------------------------------------------

class OptimizerRanking : public OptimizerFiles {
protected:
    // Sets with idx and their interval-a results (equity, maxdd, kelly).
    void load_a(const std::vector<Strings>& rows) {
        std::vector<Strings> all = {{"idx", "a_equity", "a_maxdd", "a_kelly"}};
        all.insert(all.end(), rows.begin(), rows.end());
        write_file("a.csv", csv(all));
        opt.loadparamsets("a.csv");
        opt.set_testintervals({"a", "b"});
    }
    Strings column(const std::string& key) const {
        Strings out;
        for (std::int64_t i = 0; i < opt.count(); ++i) out.push_back(text_of(opt.getparamset(i), key));
        return out;
    }
    std::string filter(double keep, double startbalance = 1000.0) {
        return console_of([&] { opt.filterresults("a", keep, startbalance); });
    }
};

TEST_F(OptimizerRanking, RanksOfKnownRuns) {
    // Worked apart: ((E/S)^3 e^(1-5D) f(K))^0.2 with S = 1000, printed with three decimals.
    load_a({{"0", "1500", "0.2", "0.3"},       {"1", "1000", "0.2", "0.2"},     {"2", "1200", "0.1", "0.5"},
            {"3", "800", "0.45", "-1"},        {"4", "1000", "0.2", "0.19999"}, {"5", "1000", "0.2", "0.39999"},
            {"6", "1000", "0.2", "0.4"},       {"7", "1000", "0.2", "-1"},      {"8", "-100", "0.1", "0.5"},
            {"9", "1000", " 0.000", " 0.000"}, {"10", "1e308", "0.1", "0.5"}});
    opt.set_abort_at_maxdd(0.5);
    EXPECT_EQ(filter(100), "");
    EXPECT_EQ(column("idx"), (Strings{"2", "0", "6", "5", "1", "4", "9", "7", "3", "8", "10"}));
    EXPECT_EQ(column("rank_a"),
              (Strings{"1.416", "1.335", "1.084", "1.083", "1.008", "1.000", "0.905", "0.165", "0.113", "0.000", "0.000"}));
}

TEST_F(OptimizerRanking, DrawdownLimitRemovesAndCutRoundsHalfUp) {
    const std::vector<Strings> rows = {{"0", "1100", "0.100", "0.5"}, {"1", "1200", "0.300", "0.5"},
                                       {"2", "1300", "0.299", "0.5"}, {"3", "1050", "0.100", "0.5"},
                                       {"4", "900", "0.100", "0.5"}};
    opt.set_abort_at_maxdd(0.3);
    struct Case {
        double keep;
        Strings idx;
    };
    // Set 1's drawdown equals the limit: removed. Ranks: 0 (1.344) > 3 (1.307) > 2 (1.218) > 4 (1.192).
    const std::string cut = "\nNo results left: the number of sets kept after this test interval ([test] "
                            "max_combinations, reduced by filter_keep_best after each interval) is ";
    for (const Case& c : {Case{80.0, {"0", "3", "2", "4"}}, Case{2.5, {"0", "3", "2"}}, Case{2.4999, {"0", "3"}},
                          Case{1.0000000000000002, {"0"}}, Case{0.4, {}}, Case{-3, {}}}) {
        load_a(rows);
        const std::string none = c.idx.empty() ? cut + format("{0:.2f}", c.keep) + ", less than half a set.\n\n" : "";
        EXPECT_EQ(filter(c.keep), "Removed 1 results that reached the drawdown limit, 4 results left.\n" + none)
            << c.keep;
        EXPECT_EQ(column("idx"), c.idx) << c.keep;
    }
    // The rank is written into the removed set too (kept in no list, but seen through the file
    // of the interval before); here every set is over the limit.
    load_a({{"0", "1100", "0.6", "0.5"}, {"1", "1200", "0.7", "0.5"}});
    opt.set_abort_at_maxdd(0.5);
    EXPECT_EQ(filter(10), "\nNo results left: all of them reached the drawdown limit.\n\n");
    EXPECT_EQ(opt.count(), 0);
    // An empty list says so and stays empty.
    load_a({});
    EXPECT_EQ(filter(10), "\nNo results left: no parameter set was left to run in this test interval.\n\n");
    EXPECT_EQ(opt.count(), 0);
}

TEST_F(OptimizerRanking, EqualThreeDecimalRanksKeepTheirOrder) {
    // 1000.0001 and 1000.0002 give ranks that differ beyond the third decimal: a tie.
    load_a({{"0", "1000.0001", "0.2", "0.2"}, {"1", "1000.0002", "0.2", "0.2"}, {"2", "1000", "0.2", "0.2"},
            {"3", "1500", "0.2", "0.3"}});
    filter(10);
    EXPECT_EQ(column("idx"), (Strings{"3", "0", "1", "2"}));
}

TEST_F(OptimizerRanking, FinalRankIsTheGeometricMeanOverTheIntervals) {
    const std::vector<Strings> rows = {
        {"idx", "a_equity", "rank_a", "b_equity", "rank_b", "c_equity", "rank_c"},
        {"0", "1100.000", "1.200", "900.000", "0.800", "1000.500", "1.500"},  // 0.980 / 994.99 over a, b
        {"1", "1000", "1.100", "1000", "-0.500", "1000", "2.000"},           // a negative rank counts 0
        {"2", "2000", "1.300", "1000", "0.900", "1000", "1.000"},
        {"3", "-5", "1.000", "5", "1.000", "1", "1.000"},                    // negative product of equities
    };
    write_file("r.csv", csv(rows));
    opt.loadparamsets("r.csv");
    opt.set_testintervals({"a", "b", "c"});
    EXPECT_EQ(console_of([&] { opt.endsort("b"); }), "");
    EXPECT_EQ(column("idx"), (Strings{"2", "0", "1", "3"}));
    EXPECT_EQ(column("rank_all"), (Strings{"1.082", "0.980", "0.000", "0.0"}));
    EXPECT_EQ(column("rank_bal"), (Strings{"1414.21", "994.99", "1000.00", "0.0"}));

    // No interval of that letter: all are taken (three intervals, cube roots).
    opt.loadparamsets("r.csv");
    opt.endsort("z");
    EXPECT_EQ(column("idx"), (Strings{"0", "2", "1", "3"}));
    EXPECT_EQ(text_of(opt.getparamset(0), "rank_all"), "1.129");
    EXPECT_EQ(text_of(opt.getparamset(0), "rank_bal"), "996.82");
    EXPECT_EQ(text_of(opt.getparamset(1), "rank_all"), "1.054");

    // No interval at all: both products stay 1, the exponent is infinite.
    opt.loadparamsets("r.csv");
    opt.set_testintervals({});
    opt.endsort("a");
    EXPECT_EQ(column("rank_all"), (Strings{"1.000", "1.000", "1.000", "1.000"}));
    EXPECT_EQ(column("rank_bal"), (Strings{" 1.00", " 1.00", " 1.00", " 1.00"}));
}

TEST_F(OptimizerRanking, MissingOrNonNumericColumnsAreNamed) {
    load_a({{"5", "1000", "0.1", "oops"}});
    try {
        opt.filterresults("a", 10, 1000);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the column 'a_kelly' of the parameter set with idx 5 holds no number");
    }
    load_a({{"5", "1000", "0.1", "0.5"}});
    try {
        opt.filterresults("b", 10, 1000);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the parameter set with idx 5 has no column 'b_equity'");
    }
    EXPECT_THROW(opt.filterresults("a", 10, 0.0), std::invalid_argument);
}

}  // namespace
}  // namespace vt
