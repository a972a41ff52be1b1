// The order-book check: spread of the average fill price, covered amount and limit price.
#include <gtest/gtest.h>

#include "vtexchange/tests/harness.hpp"

namespace vt {
namespace {

using testing::base_config;
using testing::book;
using testing::ConsoleCapture;
using testing::Wrapped;

// Each case walks one side of a book built from its levels. "buy into third level" takes 1 at 10,
// 1 at 12 and the last 2 of the level at 13, so the average is 48/4 = 12, the spread is |12-10|/10
// = 0.2 and the limit price is 13.
TEST(VTExchangeOrderBook, WalksTheSideTheOrderTakesFrom) {
    struct Case {
        std::string name;
        std::string type;
        double amount, price;
        std::vector<xc::OrderBookLevel> asks, bids;
        double spread, sumvol, newprice;
    };
    // "sell walks bids" takes 1 at 9 and 1 from the level at 8, for an average of 8.5 and a spread
    // of 0.15. With price 0 the spread keeps 9.9999999, and "Buy" matches no side, so nothing is
    // taken and the limit price stays -1.
    const std::vector<Case> cases = {
        {"buy into third level", "buy", 4, 10, {{10, 1}, {12, 1}, {13, 6}}, {}, 0.2, 4, 13},
        {"buy ends exactly at level", "buy", 4, 10, {{10, 1}, {12, 1}, {13, 2}, {99, 1}}, {}, 0.2, 4, 13},
        {"asks run out", "buy", 4, 10, {{10, 1}, {14, 1}}, {}, 0.2, 2, -1},
        {"sell walks bids", "sell", 2, 10, {}, {{9, 1}, {8, 3}}, 0.15, 2, 8},
        {"amount 0 uses 1e-5", "buy", 0, 10, {{10.5, 3}}, {}, 0.05, 1e-5, 10.5},
        {"price 0", "buy", 2, 0, {{10, 1}, {11, 5}}, {}, 9.9999999, 2, 11},
        {"other type, price 0", "Buy", 2, 0, {}, {}, 9.9999999, 0, -1},
    };
    Wrapped w(base_config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TradeOrder order("ETH/BTC", c.type, c.amount, c.price, -1, TradeOrder::NOTHING);
        auto [spread, sumvol, newprice] = w.exchange->checkorderbook(book(c.asks, c.bids), order);
        EXPECT_DOUBLE_EQ(spread, c.spread);
        EXPECT_DOUBLE_EQ(sumvol, c.sumvol);
        // The limit price is copied from a level or left at -1, never computed, so an exact
        // comparison holds.
        EXPECT_EQ(newprice, c.newprice);
        EXPECT_EQ(order.orderamount, c.amount);  // the order is not changed
    }
}

TEST(VTExchangeOrderBook, FailuresAreExplicit) {
    Wrapped w(base_config());
    TradeOrder buy("ETH/BTC", "buy", 1, 10, -1, 0);
    TradeOrder buy0("ETH/BTC", "buy", 1, 0, -1, 0);
    // An empty side fails before the walk, whatever the price; the other side does not matter.
    EXPECT_THROW(w.exchange->checkorderbook(book({}, {{9, 1}}), buy), std::out_of_range);
    EXPECT_THROW(w.exchange->checkorderbook(book({}, {}), buy0), std::out_of_range);
    EXPECT_NO_THROW(w.exchange->checkorderbook(book({{10, 1}}, {}), buy));
    // No amount taken and a price to compare with: an explicit error, never inf or NaN.
    EXPECT_THROW(w.exchange->checkorderbook(book({{10, 0}, {11, 0}}, {}), buy), std::domain_error);
    // "hold" selects no side, so nothing is taken; with price 10 this gives the same division
    // error.
    TradeOrder other("ETH/BTC", "hold", 1, 10, -1, 0);
    EXPECT_THROW(w.exchange->checkorderbook(book({{10, 1}}, {{9, 1}}), other), std::domain_error);
    // maxspread is read at every call.
    w.exchange->config.erase("maxspread");
    // With the key gone, the lookup of maxspread fails before the book is walked, even though the
    // book has an ask.
    EXPECT_THROW(w.exchange->checkorderbook(book({{10, 1}}, {}), buy), std::out_of_range);
    w.exchange->config["maxspread"] = "wide";
    // A value that does not parse as a number throws invalid_argument from the same lookup.
    EXPECT_THROW(w.exchange->checkorderbook(book({{10, 1}}, {}), buy), std::invalid_argument);
}

TEST(VTExchangeOrderBook, DebugLinesByLevel) {
    Wrapped w(base_config());
    w.exchange->config["maxspread"] = "0.25";
    // The walk takes 1 at 8 and 1 at 12 to reach the amount, which gives that average.
    TradeOrder at_limit("ETH/BTC", "buy", 2, 8, -1, 0);  // average 10: spread 0.25 = maxspread
    auto run = [&](int level, const TradeOrder& order) {
        w.exchange->setdebug(level);
        ConsoleCapture console;
        w.exchange->checkorderbook(book({{8, 1}, {12, 5}}, {}), order);
        return console.text();
    };
    // Level 1 prints nothing. From level 2 the startup and finish lines appear, and from level 4
    // also the order and the verdict.
    EXPECT_EQ(run(1, at_limit), "");
    EXPECT_EQ(run(3, at_limit), "\nDBG  checkorderbook: startup\nDBG  checkorderbook: finished\n");
    // A spread equal to the limit is reported as exceeded.
    EXPECT_EQ(run(4, at_limit),
              "\nDBG  checkorderbook: startup\n"
              "DBG  checkorderbook: order: coin ETH/BTC, type buy, amount 2.0, price 8.0\n"
              "DBG checkorderbook:\n"
              "DBG   no - limits exceeded:\n"
              "DBG - get amount = 2.0\n"
              "DBG - get spread = 25.00%\n"
              "DBG  checkorderbook: finished\n");
    // One unit fits in the first level: the average is 8, the spread 0 and the amount is met, so
    // the order is within limits.
    TradeOrder inside("ETH/BTC", "buy", 1, 8, -1, 0);
    EXPECT_EQ(run(4, inside),
              "\nDBG  checkorderbook: startup\n"
              "DBG  checkorderbook: order: coin ETH/BTC, type buy, amount 1.0, price 8.0\n"
              "DBG checkorderbook:\n"
              "DBG   ok - within limits:\n"
              "DBG - orderamount = 1.0\n"
              "DBG - real spread = 0.00%\n"
              "DBG  checkorderbook: finished\n");
}

}  // namespace
}  // namespace vt
