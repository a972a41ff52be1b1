// Order merging and trend sorting.
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_tools/pairtools.hpp"

namespace vt {
namespace {

// The cases show the sort order: larger trend first, pairs with equal trends in reverse name order
// (C before A), and NaN trends after every number, even -2.0.
TEST(SortTrends, FromStrongestToWeakestEqualTrendsReversed) {
    // Only the first field of trend_q differs from pair to pair, so the order can depend only on
    // the trend; each pair gets a one-row market with close 1.0.
    auto pairs_with = [](const std::vector<std::pair<std::string, double>>& trends, PairDict& dict, PairDataMap& data) {
        for (const auto& [name, trend] : trends) {
            dict.insert({name, testhelp::pair_of(name, {1.0})});
            auto pd = std::make_shared<StratPairData>();
            pd->trend_q = TrendQuad{trend, 0.9, 40, 0.0, 0.0};
            data.insert({name, pd});
        }
    };
    // Each name is followed by a space, so an empty list gives "" and three pairs give "B C A ".
    auto names = [](const PairList& list) {
        std::string out;
        for (const auto& p : list) out += p->getpairname() + " ";
        return out;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<std::pair<std::string, double>> trends;
        std::string order;
    };
    // Second case: B (2.0) leads, then the tie at 1.0 puts C before A. Fourth case: 0.5 > 0.0 >
    // -2.0 gives A C B.
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"A", 1.0}, {"B", 2.0}, {"C", 1.0}}, "B C A "},
        {{{"A", 0.5}, {"B", 0.5}, {"C", 0.5}}, "C B A "},
        {{{"A", 0.5}, {"B", -2.0}, {"C", 0.0}}, "A C B "},
        {{{"A", nan}, {"B", -2.0}, {"C", nan}, {"D", 3.0}}, "D B C A "},
    };
    // Each case starts from an empty dictionary and pair data, so no pair carries over between
    // cases.
    for (const auto& c : cases) {
        PairDict dict;
        PairDataMap data;
        pairs_with(c.trends, dict, data);
        const PairList sorted = vt_sorttrends(dict, data);
        EXPECT_EQ(names(sorted), c.order);
        // The result holds the dictionary's shared pointers themselves, compared by address, not
        // equal copies.
        for (const auto& p : sorted) EXPECT_EQ(p, dict.at(p->getpairname())) << "the dictionary's own objects";
    }
    // Pair data of pairs that are not in the dictionary is ignored; a pair without pair data or
    // without trend_q fails the call.
    PairDict dict;
    PairDataMap data;
    pairs_with({{"A", 1.0}, {"B", 2.0}}, dict, data);
    // "Z" has pair data but no dictionary entry, so only A and B appear.
    data.insert({"Z", std::make_shared<StratPairData>()});
    EXPECT_EQ(names(vt_sorttrends(dict, data)), "B A ");
    // C is in the dictionary but has no pair data yet, which throws.
    dict.insert({"C", testhelp::pair_of("C", {1.0})});
    EXPECT_THROW(vt_sorttrends(dict, data), std::out_of_range);
    // Default pair data has no trend_q and also throws; so does a null pointer below.
    data.insert({"C", std::make_shared<StratPairData>()});
    EXPECT_THROW(vt_sorttrends(dict, data), std::out_of_range);
    data["C"] = nullptr;
    EXPECT_THROW(vt_sorttrends(dict, data), std::out_of_range);
}

// Costs -1.0 and NOTHING flags; the price defaults to 0.0, which the expected texts show as
// "@0.0".
TradeOrder order(const std::string& pair, const std::string& type, double amount, double price = 0.0) {
    return TradeOrder(pair, type, amount, price, -1.0, TradeOrder::NOTHING);
}

std::string list_text(const TradeOrderList& list) {
    std::string out;
    for (const auto& o : list) out += format("{} {} {} @{}; ", o.orderpairname, o.ordertype, o.orderamount, o.orderprice);
    return out;
}

// A new order nets only against the list's last order, and only when that order is for the same
// pair. Same sides add their amounts. Opposite sides subtract, and the larger side stays. The
// queued order's price is kept, and equal amounts remove the order. Example: sell 2 @1.5 then buy
// 5 @9.0 gives buy 3 @1.5.
TEST(AddOrder, NetsWithTheLastOrderOnly) {
    struct Case {
        const char* name;
        TradeOrderList list;
        TradeOrder neworder;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"empty list", {}, order("A", "buy", 2), "A buy 2.0 @0.0; "},
        {"two buys", {order("A", "buy", 2, 1.5)}, order("A", "buy", 3, 9.0), "A buy 5.0 @1.5; "},
        {"two sells", {order("A", "sell", 2, 1.5)}, order("A", "sell", 3, 9.0), "A sell 5.0 @1.5; "},
        {"larger sell stays", {order("A", "sell", 5, 1.5)}, order("A", "buy", 2, 9.0), "A sell 3.0 @1.5; "},
        {"side flips, price stays", {order("A", "sell", 2, 1.5)}, order("A", "buy", 5, 9.0), "A buy 3.0 @1.5; "},
        {"equal amounts cancel", {order("A", "buy", 2)}, order("A", "sell", 2), ""},
        {"other pair between", {order("A", "buy", 2), order("B", "sell", 1)}, order("A", "sell", 2),
         "A buy 2.0 @0.0; B sell 1.0 @0.0; A sell 2.0 @0.0; "},
        {"cancel leaves the earlier orders", {order("B", "sell", 1), order("A", "buy", 2)}, order("A", "sell", 2),
         "B sell 1.0 @0.0; "},
        {"no tolerance", {order("A", "buy", 0.1 + 0.2)}, order("A", "sell", 0.3), "A buy 5.551115123125783e-17 @0.0; "},
        {"amount 0 is a number", {order("A", "sell", 0)}, order("A", "buy", 3), "A buy 3.0 @0.0; "},
    };
    // The case is copied because vt_addorder changes the list in place and cases is const.
    for (auto c : cases) {
        // The third argument is the debug level; at 1 nothing is printed (see DebugLines).
        TradeOrderList& result = vt_addorder(c.list, c.neworder, 1);
        EXPECT_EQ(&result, &c.list) << c.name;
        EXPECT_EQ(list_text(c.list), c.result) << c.name;
    }
    // A merged order keeps the queued order's costs and flags.
    TradeOrderList list{TradeOrder("A", "sell", 2, 1.5, 3.0, TradeOrder::IMMEDIATELY)};
    vt_addorder(list, TradeOrder("A", "buy", 5, 9.0, 45.0, TradeOrder::TRAILING), 1);
    EXPECT_EQ(list.front().ordercosts, 3.0);
    EXPECT_EQ(list.front().flags, TradeOrder::IMMEDIATELY);
}

// At level 4 the first order on an empty list prints nothing. Netting prints the old and new
// order, plus a combined line when the sides differ, or "---" when the amounts cancel. Level 3
// prints nothing.
TEST(AddOrder, DebugLines) {
    TradeOrderList list;
    EXPECT_EQ(testhelp::console_of([&] { vt_addorder(list, order("A", "buy", 2), 4); }), "");
    EXPECT_EQ(testhelp::console_of([&] { vt_addorder(list, order("A", "buy", 1), 4); }),
              "DBG - combine two orders\n"
              "      old order: A / buy / 2.0\n"
              "      new order: A / buy / 1.0\n");
    EXPECT_EQ(testhelp::console_of([&] { vt_addorder(list, order("A", "sell", 1), 4); }),
              "DBG - combine two orders\n"
              "      old order: A / buy / 3.0\n"
              "      new order: A / sell / 1.0\n"
              "      combined order: A / buy / 2.0\n");
    EXPECT_EQ(testhelp::console_of([&] { vt_addorder(list, order("A", "sell", 2), 4); }),
              "DBG - combine two orders\n"
              "      old order: A / buy / 2.0\n"
              "      new order: A / sell / 2.0\n"
              "      combined order: --- (both orders extinct each other)\n");
    EXPECT_TRUE(list.empty());
    list.push_back(order("A", "buy", 2));
    EXPECT_EQ(testhelp::console_of([&] { vt_addorder(list, order("A", "sell", 1), 3); }), "");
}

TEST(RunValues, ReinvestFraction) {
    struct Case {
        ConfigValue value;
        double fraction;
    };
    const std::vector<Case> cases = {{"25%", 0.25}, {"25", 0.25}, {25, 0.25}, {" 30 % ", 0.3}, {"80%", 0.5},
                                     {50.0, 0.5}, {"-10%", 0.0}, {"0", 0.0}, {"%", -1.0}};
    for (const Case& c : cases) {
        const StratConfig config{{"reinvest", c.value}};
        if (c.fraction < 0.0) {
            EXPECT_THROW(reinvest_fraction(config), StratConfigError) << c.value.dump();
        } else {
            EXPECT_EQ(reinvest_fraction(config), c.fraction) << c.value.dump();
        }
    }
    EXPECT_EQ(reinvest_fraction(StratConfig{}), 0.0);
    EXPECT_THROW(reinvest_fraction(StratConfig{{"reinvest", true}}), StratConfigError);
}

TEST(RunValues, BtcPairOf) {
    PairDict pairs;
    pairs.insert({"ETH/BTC", testhelp::pair_of("ETH/BTC", {1.0, 2.0})});
    try {
        btcpair_of(pairs, "strat_execute");
        ADD_FAILURE() << "no BTC/USDT";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "strat_execute: the pairs hold no BTC/USDT");
    }
    pairs.insert({"BTC/USDT", testhelp::pair_of("BTC/USDT", {1.0, 2.0})});
    EXPECT_EQ(&btcpair_of(pairs, "x"), pairs.at("BTC/USDT").get());
}

}  // namespace
}  // namespace vt
