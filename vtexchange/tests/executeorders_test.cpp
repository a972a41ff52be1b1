// Execution of order lists in paper mode and in live mode against a scripted client.
#include <gtest/gtest.h>

#include <memory>

#include <tsl/ordered_map.h>

#include "platform/clock/clock.hpp"
#include "vtexchange/tests/harness.hpp"

namespace vt {
namespace {

using testing::base_config;
using testing::book;
using testing::ConsoleCapture;
using testing::LogCapture;
using testing::order_answer;
using testing::ticker;
using testing::Wrapped;

// The bot's pair dictionary.
using Pairs = tsl::ordered_map<std::string, std::shared_ptr<VTPair>>;

// Each test calls make before using the other helpers, because make builds the wrapped exchange
// and the pair dictionary that btc, eth, client and run all read.
class VTExchangeExecuteOrders : public ::testing::Test {
protected:
    void make(const std::string& trademode) {
        w_ = std::make_unique<Wrapped>(base_config(trademode));
        auto& c = w_->client();
        c.tickers["BTC/USDT"] = ticker(10000.0, 10010.0);  // mid 10005
        c.tickers["ETH/BTC"] = ticker(0.05, 0.0502);
        // book takes asks first and bids second, so BTC/USDT buys fill at 10010 and sells at
        // 10000.
        c.books["BTC/USDT"] = book({{10010.0, 5.0}}, {{10000.0, 5.0}});
        // ETH/BTC asks are at 0.05 and bids at 0.0502, so buys and sells fill at exactly the
        // ticker's bid and ask reference prices.
        c.books["ETH/BTC"] = book({{0.05, 100.0}}, {{0.0502, 100.0}});
        // The dictionary is cleared so a second make in the same test starts with new pairs, and
        // BTC is set to a holding of 1.0 each time.
        pairs_.clear();
        pairs_["BTC/USDT"] = testing::new_pair("BTC/USDT");
        pairs_["ETH/BTC"] = testing::new_pair("ETH/BTC");
        btc().setamount(1.0);
    }
    VTPair& btc() { return *pairs_.at("BTC/USDT"); }
    VTPair& eth() { return *pairs_.at("ETH/BTC"); }
    testing::ScriptedClient& client() { return w_->client(); }
    VTExchange& ex() { return *w_->exchange; }
    // The USDT balance defaults to 1000, which is enough that budget caps do not apply unless a
    // test passes less.
    ExecuteResult run(std::vector<TradeOrder>& orders, double usdt = 1000.0) {
        return ex().executeorders(orders, pairs_, usdt);
    }
    // Runs one order and gives its result texts.
    std::vector<std::string> run_one(TradeOrder& order) {
        std::vector<TradeOrder> list{order};
        auto result = run(list);
        // The settled order is copied back so the caller can check the price, amount and costs
        // that executeorders wrote into it.
        order = list[0];
        return result.first;
    }

    // clock_ is declared before scoped_, so it exists when ScopedClock installs it and outlives it
    // when ScopedClock is destroyed; sleeps are then recorded instead of waited out.
    FakeClock clock_;
    ScopedClock scoped_{clock_};
    std::unique_ptr<Wrapped> w_;
    Pairs pairs_;
};

TEST_F(VTExchangeExecuteOrders, PaperBuyAndSellBookFillsWithoutSignedRequests) {
    make("paper");
    LogCapture logs;
    ConsoleCapture console;
    // An amount of -1 with costs of 0.1 makes the amount 0.1 / 0.05 = 2 ETH.
    std::vector<TradeOrder> orders{TradeOrder("ETH/BTC", "buy", -1, 0, 0.1, TradeOrder::NOTHING)};
    auto [texts, usdt] = run(orders, 500.0);
    EXPECT_EQ(texts, std::vector<std::string>{"<b>bought</b> 2.0000 of planned amount of 2.0000 ETH/BTC for 0.1000000 btc"});
    EXPECT_EQ(usdt, 500.0);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "- <b>bought</b> 2.0000 of planned amount of 2.0000 ETH/BTC for 0.1000000 btc",
                                   "- coin amount now 2.0 ETH/BTC"}));
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"INFO BOUGHT 2.000000 ETH/BTC for price 0.050000 - sum 0.100000 btc"});
    EXPECT_EQ(eth().getamount(), 2.0);
    // The buy price is kept in USD: 0.05 BTC times the BTC/USDT mid of 10005 gives 500.25.
    EXPECT_DOUBLE_EQ(eth().getbuyprice(), 0.05 * 10005.0);
    // Paying 0.1 BTC moves the BTC holding from 1.0 to 0.9.
    EXPECT_DOUBLE_EQ(btc().getamount(), 0.9);
    // The order carries what was settled.
    EXPECT_EQ(orders[0].orderprice, 0.05);
    EXPECT_EQ(orders[0].orderamount, 2.0);

    // Selling the whole holding at the ask.
    console.clear();
    // An amount of 0 means the whole 2 ETH held, and it is sold at the 0.0501 bid, giving 2 ×
    // 0.0501 = 0.1002 BTC.
    std::vector<TradeOrder> sells{TradeOrder("ETH/BTC", "sell", 0, 0, -1, TradeOrder::NOTHING)};
    client().books["ETH/BTC"] = book({{0.0503, 100.0}}, {{0.0501, 100.0}});
    auto [texts2, usdt2] = run(sells, 500.0);
    EXPECT_EQ(texts2, std::vector<std::string>{"<b>sold</b> 2.0000 of planned amount of 2.0000 ETH/BTC for 0.1002000 btc"});
    EXPECT_EQ(eth().getamount(), 0.0);
    EXPECT_EQ(eth().getbuyprice(), 0.0);
    EXPECT_DOUBLE_EQ(btc().getamount(), 0.9 + 2 * 0.0501);
    // Paper mode sends no balance requests and no orders to the client.
    EXPECT_TRUE(client().calls_of("fetch_balance").empty());
    EXPECT_TRUE(client().calls_of("createOrder").empty());

    // BTC/USDT moves the USDT balance.
    std::vector<TradeOrder> btcbuy{TradeOrder("BTC/USDT", "buy", 0.01, 0, -1, TradeOrder::NOTHING)};
    // Buying 0.01 BTC at the 10010 ask costs $100.10, which is taken from the USDT passed in; for
    // this pair the buy price is the raw 10010, not a converted price.
    auto [texts3, usdt3] = run(btcbuy, 500.0);
    EXPECT_EQ(texts3, std::vector<std::string>{"<b>bought</b> 0.0100 of planned amount of 0.0100 BTC/USDT for $100.1000000"});
    EXPECT_DOUBLE_EQ(usdt3, 500.0 - 0.01 * 10010.0);
    EXPECT_EQ(btc().getbuyprice(), 10010.0);
}

// An amount of -1 is derived from the costs, costs of -1 are derived from the amount, and a price
// of 0 means the reference price.
TEST_F(VTExchangeExecuteOrders, ReferencePriceSettlesPriceAmountAndCosts) {
    struct Case {
        std::string name;
        TradeOrder order;
        double price, amount, costs;
    };
    // Bid 0.05 for a buy, ask 0.0502 for a sell; the books match them, so these orders pass.
    const std::vector<Case> cases = {
        {"buy price 0", TradeOrder("ETH/BTC", "buy", 1, 0, -1, 0), 0.05, 0.05 / 0.05, 0.05},
        {"sell price 0", TradeOrder("ETH/BTC", "sell", 1, 0, -1, 0), 0.0502, 1, 0.0502},
        {"buy amount from costs", TradeOrder("ETH/BTC", "buy", -1, 0, 0.1, 0), 0.05, 2, 0.1},
        {"sell amount from costs", TradeOrder("ETH/BTC", "sell", -1, 0, 0.1, 0), 0.0502, 0.1 / 0.0502, 0.1},
        {"sell whole holding", TradeOrder("ETH/BTC", "sell", 0, 0, -1, 0), 0.0502, 5, 5 * 0.0502},
        // An own price does not change the reference price for the amount.
        {"buy own price", TradeOrder("ETH/BTC", "buy", -1, 0.06, 0.1, 0), 0.06, 2, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make("paper");
        // A holding of 5 ETH gives "sell whole holding" an amount of 5 and costs of 5 × 0.0502 =
        // 0.251.
        eth().setamount(5.0);
        TradeOrder order = c.order;
        ConsoleCapture console;
        run_one(order);
        EXPECT_DOUBLE_EQ(order.orderprice, c.price);
        EXPECT_DOUBLE_EQ(order.orderamount, c.amount);
        EXPECT_DOUBLE_EQ(order.ordercosts, c.costs);
    }
}

// Value is measured in USD against a dust level of 10: 0.5 × 20 = 10 is cancelled at equality, 1 ×
// 0.0009765625 × 10000 = 9.77 is below it, and 0.00102 × 10000 = 10.2 goes ahead.
TEST_F(VTExchangeExecuteOrders, DustOrdersAreCancelled) {
    struct Case {
        std::string name;
        TradeOrder order;
        std::string text;  // empty: not cancelled as dust
    };
    const std::vector<Case> cases = {
        {"exactly the dust level", TradeOrder("BTC/USDT", "buy", 0.5, 20, -1, 0),
         "<b>cancelled</b> buy order for BTC/USDT below dustlevel"},
        {"btc value times btc price", TradeOrder("ETH/BTC", "buy", 1, 0.0009765625, -1, 0),
         "<b>cancelled</b> buy order for ETH/BTC below dustlevel"},
        {"above", TradeOrder("ETH/BTC", "buy", 1, 0.00102, -1, 0), ""},
        {"nothing held", TradeOrder("ETH/BTC", "sell", 0, 0, -1, 0),
         "<b>cancelled</b> sell order for ETH/BTC below dustlevel"},
        {"amount and costs open", TradeOrder("ETH/BTC", "buy", -1, 0, -1, 0),
         "<b>cancelled</b> buy order for ETH/BTC below dustlevel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make("paper");
        // A BTC/USDT mid of exactly 10000 keeps the BTC-to-USD conversions round.
        client().tickers["BTC/USDT"] = ticker(9999.0, 10001.0);  // mid 10000
        // Asks at 0.00102 let the order just above the dust level find its price in the book.
        client().books["ETH/BTC"] = book({{0.00102, 100.0}}, {{0.05, 100.0}});
        TradeOrder order = c.order;
        ConsoleCapture console;
        auto texts = run_one(order);
        // An order that is not dust is only checked to have reached one order book fetch.
        if (c.text.empty()) {
            EXPECT_EQ(client().calls_of("fetchOrderBook").size(), 1u);
            continue;
        }
        EXPECT_EQ(texts, std::vector<std::string>{c.text});
        EXPECT_EQ(console.lines(),
                  (std::vector<std::string>{format("- {} order for {} below dustlevel -> skipping", order.ordertype,
                                                   order.orderpairname),
                                            "- " + c.text}));
        // Dust is cancelled before any order book is fetched.
        EXPECT_TRUE(client().calls_of("fetchOrderBook").empty());
    }
}

// The spread is the average fill against the order price: buying 2 through asks 8 and 12 averages
// 10, a 25% spread that passes and settles at the last level, 2 × 12 = 24; through 13 the average
// is 10.5, giving 31.25%. Selling 1 at 5 against 8 is 37.5%, and at 4 it is 50%.
TEST_F(VTExchangeExecuteOrders, SpreadDecidesWhetherAnOrderGoesAhead) {
    struct Case {
        std::string name;
        TradeOrder order;
        std::vector<xc::OrderBookLevel> asks, bids;
        std::string text;
        std::string warning;  // console line, empty for none
    };
    // maxspread 0.25: a buy may go up to 25 %, a sell up to 37.5 % unless it is immediate.
    const std::vector<Case> cases = {
        {"buy at the limit", TradeOrder("ETH/BTC", "buy", 2, 8, 16, 0), {{8, 1}, {12, 5}}, {},
         "<b>bought</b> 2.0000 of planned amount of 2.0000 ETH/BTC for 24.0000000 btc", ""},
        {"buy above", TradeOrder("ETH/BTC", "buy", 2, 8, 16, 0), {{8, 1}, {13, 5}}, {},
         "buy order for ETH/BTC cancelled - spread too big",
         "Warn - spread too big (31.25%, limit 25.00%) for buying ETH/BTC"},
        {"sell at 1.5 times the limit", TradeOrder("ETH/BTC", "sell", 1, 8, -1, 0), {}, {{5, 10}},
         "<b>sold</b> 1.0000 of planned amount of 1.0000 ETH/BTC for 5.0000000 btc", ""},
        {"sell above", TradeOrder("ETH/BTC", "sell", 1, 8, -1, 0), {}, {{4, 10}},
         "sell order for ETH/BTC cancelled - spread too big",
         "Warn - spread too big (50.00%, limit 25.00%) for selling ETH/BTC"},
        {"immediate sell at any spread", TradeOrder("ETH/BTC", "sell", 1, 8, -1, TradeOrder::IMMEDIATELY), {},
         {{4, 10}}, "<b>sold</b> 1.0000 of planned amount of 1.0000 ETH/BTC for 4.0000000 btc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make("paper");
        // maxspread is changed in config after construction, so executeorders reads it on each
        // call.
        ex().config["maxspread"] = "0.25";
        // Large holdings keep the budget and holding caps out of the spread cases.
        btc().setamount(1000.0);
        eth().setamount(10.0);
        client().books["ETH/BTC"] = book(c.asks, c.bids);
        TradeOrder order = c.order;
        ConsoleCapture console;
        auto texts = run_one(order);
        EXPECT_EQ(texts, std::vector<std::string>{c.text});
        auto lines = console.lines();
        ASSERT_FALSE(lines.empty());
        if (!c.warning.empty()) {
            // The warning always states the plain limit (25.00%), even for sells that are allowed
            // up to 1.5 times it.
            EXPECT_EQ(lines[0], c.warning);
        } else {
            EXPECT_EQ(lines[0], "- " + c.text);
        }
    }
}

// Buying 0.01 BTC at 10000 costs 100, which exceeds 99.5% of the free 100 USDT, so the costs
// become 99.5 and the amount 0.00995.
TEST_F(VTExchangeExecuteOrders, BudgetAndHoldingCaps) {
    make("paper");
    {
        // A buy of BTC/USDT is capped at 99.5 % of the free USDT.
        TradeOrder order("BTC/USDT", "buy", 0.01, 10000.0, 100.0, 0);
        client().books["BTC/USDT"] = book({{10000.0, 5.0}}, {});
        std::vector<TradeOrder> list{order};
        ConsoleCapture console;
        run(list, 100.0);
        EXPECT_DOUBLE_EQ(list[0].ordercosts, 99.5);
        EXPECT_DOUBLE_EQ(list[0].orderamount, 99.5 / 10000.0);
    }
    // make sets the BTC holding to 1.0, so a sell of 2.0 or of exactly 1.0 becomes 0.999.
    for (double amount : {2.0, 1.0}) {
        // A sell of BTC/USDT at or above the holding sells 99.9 % of it.
        SCOPED_TRACE(amount);
        make("paper");
        TradeOrder order("BTC/USDT", "sell", amount, 0, -1, 0);
        ConsoleCapture console;
        run_one(order);
        EXPECT_DOUBLE_EQ(order.orderamount, 0.999);
    }
    // In paper mode a sell of a pair quoted in BTC is not capped.
    make("paper");
    eth().setamount(3.0);
    TradeOrder order("ETH/BTC", "sell", 5.0, 0, -1, 0);
    ConsoleCapture console;
    run_one(order);
    EXPECT_EQ(order.orderamount, 5.0);
}

// Each book side holds only 1 unit, and maxspread from base_config is 0.01.
TEST_F(VTExchangeExecuteOrders, ThinBookNeverBecomesAnOrder) {
    for (std::string mode : {"paper", "real"}) {
        SCOPED_TRACE(mode);
        make(mode);
        client().balances["BTC"] = xc::Balance{1.0, 0.0, 1.0};
        client().balances["ETH"] = xc::Balance{50.0, 0.0, 50.0};
        client().books["ETH/BTC"] = book({{0.05, 1.0}}, {{0.0502, 1.0}});
        eth().setamount(50.0);
        // Orders whose spread is too big are refused for their spread, as on any book.
        std::vector<TradeOrder> list{TradeOrder("ETH/BTC", "buy", 2, 0, -1, 0),
                                     TradeOrder("ETH/BTC", "sell", 20, 0, -1, TradeOrder::IMMEDIATELY),
                                     TradeOrder("ETH/BTC", "buy", 2, 0.04, -1, 0),
                                     TradeOrder("ETH/BTC", "sell", 20, 0.06, -1, 0)};
        LogCapture logs;
        ConsoleCapture console;
        auto [texts, usdt] = run(list);
        // The two orders at the reference price hit the 1-unit depth; the orders with their own
        // prices are refused for spread first: (0.05 − 0.04) / 0.04 = 25% and (0.06 − 0.0502) /
        // 0.06 = 16.33%.
        EXPECT_EQ(texts, (std::vector<std::string>{"buy order for ETH/BTC cancelled - not enough volume in order book",
                                                   "sell order for ETH/BTC cancelled - not enough volume in order book",
                                                   "buy order for ETH/BTC cancelled - spread too big",
                                                   "sell order for ETH/BTC cancelled - spread too big"}));
        const std::string out = console.text();
        // The limit is printed right-aligned, so 1.00% appears with a leading space.
        EXPECT_NE(out.find("\nWarn - spread too big (25.00%, limit  1.00%) for buying ETH/BTC\n"), std::string::npos);
        EXPECT_NE(out.find("\nWarn - spread too big (16.33%, limit  1.00%) for selling ETH/BTC\n"), std::string::npos);
        // Neither mode sends an order, and the ETH holding keeps its 50.
        EXPECT_TRUE(client().calls_of("createOrder").empty());
        EXPECT_EQ(eth().getamount(), 50.0);
    }
}

TEST_F(VTExchangeExecuteOrders, UnreadableMarketDataDropsOnlyThatOrder) {
    make("paper");
    // The XRP/BTC order adds no result text and no console line ahead of the ADA/BTC report.
    client().tickers["XRP/BTC"] = ticker(0.0, 0.00002);  // no bid
    client().tickers["ADA/BTC"] = ticker(0.00001, 0.000011);  // no order book scripted
    for (std::string p : {"XRP/BTC", "ADA/BTC", "LTC/BTC"}) pairs_[p] = testing::new_pair(p);
    std::vector<TradeOrder> list{TradeOrder("LTC/BTC", "buy", 1, 0.002, -1, 0),  // no ticker at all
                                 TradeOrder("XRP/BTC", "buy", 10000, 0, -1, 0),
                                 TradeOrder("ADA/BTC", "buy", 10000, 0, -1, 0),
                                 TradeOrder("ETH/BTC", "buy", 1, 0, -1, 0)};
    LogCapture logs;
    ConsoleCapture console;
    auto [texts, usdt] = run(list);
    // A failure on one pair drops only that order, and the ETH/BTC order later in the list still
    // fills.
    EXPECT_EQ(texts, std::vector<std::string>{"<b>bought</b> 1.0000 of planned amount of 1.0000 ETH/BTC for 0.0500000 btc"});
    auto lines = console.lines();
    // Each report prints a blank line, the context, the exception type, its message, and the two
    // joined; only the ticker report has the "executeorders:" prefix.
    const std::vector<std::string> expected_head = {"",
                                                    "executeorders: got exception while fetching ticker for LTC/BTC:",
                                                    "vt::xc::BadSymbol",
                                                    "kucoin does not have market symbol LTC/BTC",
                                                    "vt::xc::BadSymbol: kucoin does not have market symbol LTC/BTC",
                                                    "",
                                                    "got exception while fetching orderbook for ADA/BTC:",
                                                    "vt::xc::BadSymbol",
                                                    "kucoin does not have market symbol ADA/BTC",
                                                    "vt::xc::BadSymbol: kucoin does not have market symbol ADA/BTC"};
    ASSERT_GE(lines.size(), expected_head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected_head.size()), expected_head);
    EXPECT_EQ(logs.lines().at(0), "ERROR executeorders: got exception while fetching ticker for LTC/BTC:");
    EXPECT_EQ(logs.lines().at(1), "ERROR got exception while fetching orderbook for ADA/BTC:");
    // A failed BTC/USDT ticker at the start reaches the caller.
    client().tickers.erase("BTC/USDT");
    // The BTC/USDT ticker is read before any order is handled, and a failure there is not caught,
    // unlike a failure on a single pair's ticker.
    EXPECT_THROW(run(list), xc::BadSymbol);
}

TEST_F(VTExchangeExecuteOrders, OtherOrderTypesAreNotSettledOrSent) {
    make("real");
    client().balances["BTC"] = xc::Balance{1.0, 0.0, 1.0};
    // "Buy" with a capital letter matches neither buy nor sell, so nothing is settled or sent.
    std::vector<TradeOrder> list{TradeOrder("ETH/BTC", "Buy", 1000, 0.05, -1, 0)};
    ConsoleCapture console;
    auto [texts, usdt] = run(list);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(console.lines(), std::vector<std::string>{"- coin amount now 0.0 ETH/BTC"});
    // The book is still fetched once and balances are read twice, before and after the order, and
    // the coin amount is still printed.
    EXPECT_EQ(client().calls_of("fetchOrderBook").size(), 1u);
    EXPECT_EQ(client().calls_of("fetch_balance").size(), 2u);
    EXPECT_TRUE(client().calls_of("createOrder").empty());
    // The costs keep their -1, showing the order was never settled.
    EXPECT_EQ(list[0].ordercosts, -1.0);
}

// ---- Live mode ----

TEST_F(VTExchangeExecuteOrders, LiveBuyTakesBalancesFromTheExchange) {
    // The first balance table is read before the order and the second after it; ETH has no entry
    // until it has been bought.
    make("real");
    // ETH was never held: the exchange lists no entry for it.
    client().balance_answers.push_back([] {
        xc::BalanceTable t;
        t["USDT"] = {500.0, 0.0, 500.0};
        t["BTC"] = {1.0, 0.0, 1.0};
        return t;
    });
    client().balance_answers.push_back([] {
        xc::BalanceTable t;
        t["USDT"] = {500.0, 0.0, 500.0};
        t["BTC"] = {0.9, 0.0, 0.9};
        t["ETH"] = {2.0, 0.0, 2.0};
        return t;
    });
    client().create_answers.push_back([] { return order_answer("5001", "closed", 2.0, 2.0); });
    // The local 3.0 BTC is overwritten by the 0.9 the exchange reports after the trade.
    btc().setamount(3.0);  // replaced by the exchange's figure
    std::vector<TradeOrder> list{TradeOrder("ETH/BTC", "buy", -1, 0, 0.1, 0)};
    ConsoleCapture console;
    auto [texts, usdt] = run(list, 123.0);
    EXPECT_EQ(texts, std::vector<std::string>{"<b>bought</b> 2.0000 of planned amount of 2.0000 ETH/BTC for 0.1000000 btc"});
    // The USDT returned is the exchange's free 500, not the 123 passed in.
    EXPECT_EQ(usdt, 500.0);
    // The order is sent as a limit buy of 2.0 at the settled price of 0.05.
    EXPECT_EQ(client().calls_of("createOrder"), std::vector<std::string>{"createOrder ETH/BTC limit buy 2.0 0.05"});
    EXPECT_EQ(eth().getamount(), 2.0);
    EXPECT_EQ(btc().getamount(), 0.9);
    EXPECT_DOUBLE_EQ(eth().getbuyprice(), 0.05 * 10005.0);
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"- sending buy order: 2.000000 ETH/BTC for price 0.050000 - sum 0.100000 btc",
                                        "  order filled completely",
                                        "- <b>bought</b> 2.0000 of planned amount of 2.0000 ETH/BTC for 0.1000000 btc",
                                        "- coin amount now 2.0 ETH/BTC"}));
}

// The order stays open with 0 filled, both when it is created and when it is fetched again after a
// 10 s sleep.
TEST_F(VTExchangeExecuteOrders, LiveOrderLeftOpenBooksNothing) {
    make("real");
    client().balances["BTC"] = xc::Balance{1.0, 0.0, 1.0};
    client().create_answers.push_back([] { return order_answer("5002", "open", 2.0, 0.0); });
    client().fetch_answers.push_back([] { return order_answer("5002", "open", 2.0, 0.0); });
    std::vector<TradeOrder> list{TradeOrder("ETH/BTC", "buy", -1, 0, 0.1, 0)};
    ConsoleCapture console;
    auto [texts, usdt] = run(list);
    // Only the filled part is reported, 0 of the planned 2, and no buy price is recorded.
    EXPECT_EQ(texts, std::vector<std::string>{"<b>bought</b> 0.0000 of planned amount of 2.0000 ETH/BTC for 0.0000000 btc"});
    EXPECT_EQ(eth().getbuyprice(), 0.0);
    EXPECT_EQ(clock_.sleeps(), std::vector<double>{10.0});
}

TEST_F(VTExchangeExecuteOrders, LiveBalanceReadsAreRetried) {
    make("real");
    // Five empty balance tables make each read fail, and every failure is followed by a 15 s
    // sleep.
    for (int i = 0; i < 5; ++i) client().balance_answers.push_back([] { return xc::BalanceTable{}; });
    std::vector<TradeOrder> list{TradeOrder("ETH/BTC", "buy", -1, 0, 0.1, 0)};
    ex().setdebug(2);
    LogCapture logs;
    ConsoleCapture console;
    auto [texts, usdt] = run(list, 77.0);
    // After the fifth failure the run aborts before fetching any ticker, with no texts and the
    // USDT passed in returned unchanged.
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(usdt, 77.0);
    EXPECT_EQ(clock_.sleeps(), std::vector<double>(5, 15.0));
    std::vector<std::string> expected = {"", "DBG  executeorders: startup"};
    for (int i = 0; i < 5; ++i) expected.push_back("WARN - vtexchange:executeorders(): couldn't get exchange balances");
    expected.insert(expected.end(), {"", "ERROR - vtexchange:executeorders(): aborted - couldn't get exchange balances", ""});
    EXPECT_EQ(console.lines(), expected);
    EXPECT_EQ(logs.lines(), std::vector<std::string>(5, "WARNING vtexchange:executeorders(): couldn't get exchange balances"));
    EXPECT_TRUE(client().calls_of("fetch_ticker").empty());

    // Balances lost after an order: the list ends there, the order's trade stands.
    make("real");
    ex().setdebug(2);
    client().balance_answers.push_back([] {
        xc::BalanceTable t;
        t["BTC"] = {1.0, 0.0, 1.0};
        return t;
    });
    // The first read succeeds; the five failures come after the buy has filled, so the sell is
    // never sent.
    for (int i = 0; i < 5; ++i) client().balance_answers.push_back([] { return xc::BalanceTable{}; });
    client().create_answers.push_back([] { return order_answer("5003", "closed", 2.0, 2.0); });
    std::vector<TradeOrder> two{TradeOrder("ETH/BTC", "buy", -1, 0, 0.1, 0), TradeOrder("ETH/BTC", "sell", 1, 0, -1, 0)};
    console.clear();
    auto [texts2, usdt2] = run(two, 77.0);
    EXPECT_TRUE(texts2.empty());
    // USDT is taken from the last good table, which lists no USDT, so 0 is returned, and the texts
    // are empty even though the buy went through.
    EXPECT_EQ(usdt2, 0.0);  // the exchange's free USDT: none listed
    EXPECT_EQ(client().calls_of("createOrder").size(), 1u);
    EXPECT_EQ(console.lines().back(), "DBG  executeorders: aborted because of errors");
}

}  // namespace
}  // namespace vt
