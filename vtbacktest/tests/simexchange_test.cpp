// The simulated exchange: fills with fee and spread, the books, the equity check and the
// owned-pair list. Prices and fees are chosen so that every figure is exact in binary and was
// worked out by hand: BTC at 400 USDT, XRP at 0.25 BTC (100 USDT), fee 0.25, spread 0.125.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vtbacktest/simexchange.hpp"
#include "vtbacktest/tests/helpers.hpp"
#include "vtpairs/vtpair.hpp"

namespace vt {
namespace {

using bttest::console_of;
using bttest::DebugLevel;

std::shared_ptr<VTPair> pair_at(const std::string& name, std::int64_t k, const CoinArray& m) {
    auto p = std::make_shared<VTPair>(name, 1, nlohmann::json::object());
    p->setbacktestprices(0, k, m, 0, 1);
    return p;
}

// BTC/USDT, XRP/BTC and CCC/BTC with one window row each.
struct Sim {
    CoinArray m = CoinArray::from_rows({{7200, 1.0, 400.0, 5, 0.25, -1, 6, 0.0025, -1, 7}});
    std::shared_ptr<VTPair> btc = pair_at("BTC/USDT", 0, m), xrp = pair_at("XRP/BTC", 1, m),
                            ccc = pair_at("CCC/BTC", 2, m);
    PairDict dict{{"BTC/USDT", btc}, {"XRP/BTC", xrp}, {"CCC/BTC", ccc}};
    CoinResults results{{"BTC/USDT", {"BTC/USDT"}}, {"XRP/BTC", {"XRP/BTC"}}, {"CCC/BTC", {"CCC/BTC"}}};
    RunContext ctx;
    SimFees costs{0.25, 0.125};

    ExecutionResult fill(double balance, const std::vector<TradeOrder>& orders, bool texts = true) {
        return executeOrders(ctx, costs, balance, dict, orders, results, texts);
    }
};

TradeOrder order(const char* pair, const char* type, double amount, double costs, double price = 0.0) {
    return TradeOrder(pair, type, amount, price, costs, TradeOrder::NOTHING);
}

TEST(SimExchange, OneOrder) {
    struct Holdings {
        double balance, btc, btc_buyprice, xrp, xrp_buyprice;
    };
    struct Books {
        double sum_win, sum_loss;
        std::int64_t no_wintrades, no_alltrades;
    };
    struct Case {
        const char* what;
        Holdings before;
        TradeOrder order;
        std::optional<std::string> text;
        Holdings after;
        Books books;
        CoinResult record;  // of the order's pair
    };
    const double avg = 533.3333333333334;  // 1000 / 1.875 = 400 / 0.75 = 200 / 0.375
    const std::vector<Case> cases = {
        {"BTC buy of the whole balance", {1000, 0, 0, 0, 0}, order("BTC/USDT", "buy", 0, -1),
         "bought 1.8750 of planned amount of 2.5000 BTC/USDT for $1000.000", {0, 1.875, avg, 0, 0}, {0, 250, 0, 0},
         {"BTC/USDT"}},
        {"BTC buy costing the balance exactly", {400, 0, 0, 0, 0}, order("BTC/USDT", "buy", 1, -1),
         "bought 0.7500 of planned amount of 1.0000 BTC/USDT for $400.000", {0, 0.75, avg, 0, 0}, {0, 100, 0, 0},
         {"BTC/USDT"}},
        {"BTC buy cut to the balance", {400, 0, 0, 0, 0}, order("BTC/USDT", "buy", 2, 5000),
         "bought 0.7500 of planned amount of 1.0000 BTC/USDT for $400.000", {0, 0.75, avg, 0, 0}, {0, 100, 0, 0},
         {"BTC/USDT"}},
        {"BTC buy by its costs", {1000, 0, 0, 0, 0}, order("BTC/USDT", "buy", -1, 200),
         "bought 0.3750 of planned amount of 0.5000 BTC/USDT for $200.000", {800, 0.375, avg, 0, 0}, {0, 50, 0, 0},
         {"BTC/USDT"}},
        // 4 XRP for all BTC: the BTC paid leaves the BTC cost at 400 each, so nothing is left.
        {"coin buy cut to the BTC held", {0, 1, 300, 0, 0}, order("XRP/BTC", "buy", 10, -1),
         "bought 2.5000 of planned amount of 4.0000 XRP/BTC for 1.0000000 ($400.000)", {0, 0, 0, 2.5, 100},
         {0, 150, 0, 0}, {"XRP/BTC"}},
        {"coin buy with no BTC held", {0, 0, 0, 0, 80}, order("XRP/BTC", "buy", 10, -1),
         "bought 0.0000 of planned amount of 0.0000 XRP/BTC for 0.0000000 ($ 0.000)", {0, 0, 0, 0, 100}, {0, 0, 0, 0},
         {"XRP/BTC"}},
        {"coin buy without an amount fills nothing", {0, 1, 300, 0, 80}, order("XRP/BTC", "buy", 0, 0), std::nullopt,
         {0, 1, 300, 0, 80}, {0, 0, 0, 0}, {"XRP/BTC"}},
        {"coin sale of all at a loss", {0, 0, 0, 2.5, 80}, order("XRP/BTC", "sell", 0, -1),
         "sold 1.5625 of planned amount of 2.5000 XRP/BTC for 0.3906250 ($156.25) - gain $-43.750",
         {0, 0.390625, 400, 0, 80}, {0, 43.75, 0, 1}, {"XRP/BTC", 0, -43.75, -43.75, 1}},
        {"coin sale beyond the holding at a gain", {0, 0, 0, 2, 50}, order("XRP/BTC", "sell", 5, -1, 0.3),
         "sold 1.2500 of planned amount of 2.0000 XRP/BTC for 0.3125000 ($125.00) - gain $25.000",
         {0, 0.3125, 400, 0, 50}, {25, 0, 1, 1}, {"XRP/BTC", 25, 0, 25, 1}},
        {"coin sale of nothing is a win of 0", {0, 0, 0, 0, 50}, order("XRP/BTC", "sell", 0, -1),
         "sold 0.0000 of planned amount of 0.0000 XRP/BTC for 0.0000000 ($  0.00) - gain $0.000", {0, 0, 0, 0, 50},
         {0, 0, 1, 1}, {"XRP/BTC", 0, 0, 0, 1}},
        {"BTC sale of the whole holding", {0, 2, 300, 0, 0}, order("BTC/USDT", "sell", 3, -1),
         "sold 1.5000 of planned amount of 2.0000 BTC/USDT for $600.000 - gain $0.000", {600, 0, 0, 0, 0},
         {0, 0, 1, 1}, {"BTC/USDT", 0, 0, 0, 1}},
        {"BTC sale of a part keeps the average cost", {0, 2, 200, 0, 0}, order("BTC/USDT", "sell", 0.5, -1),
         "sold 0.3750 of planned amount of 0.5000 BTC/USDT for $150.000 - gain $50.000", {150, 1.5, 200, 0, 0},
         {50, 0, 1, 1}, {"BTC/USDT", 50, 0, 50, 1}},
        {"BTC sale with no BTC held changes nothing", {100, 0, 300, 0, 0}, order("BTC/USDT", "sell", 1, -1),
         "sold 0.0000 of planned amount of 0.0000 BTC/USDT for $ 0.000 - gain $0.000", {100, 0, 300, 0, 0},
         {0, 0, 0, 0}, {"BTC/USDT"}},
        {"another type fills nothing", {0, 1, 300, 2.5, 80}, order("XRP/BTC", "Sell", 0, -1), std::nullopt,
         {0, 1, 300, 2.5, 80}, {0, 0, 0, 0}, {"XRP/BTC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim s;
        s.btc->setamount(c.before.btc);
        s.btc->setbuyprice(c.before.btc_buyprice);
        s.xrp->setamount(c.before.xrp);
        s.xrp->setbuyprice(c.before.xrp_buyprice);
        const ExecutionResult r = s.fill(c.before.balance, {c.order});
        EXPECT_EQ(r.s_results, c.text ? std::vector<std::string>{*c.text} : std::vector<std::string>{});
        EXPECT_EQ(r.balance_usdt, c.after.balance);
        EXPECT_EQ(s.btc->getamount(), c.after.btc);
        EXPECT_EQ(s.btc->getbuyprice(), c.after.btc_buyprice);
        EXPECT_EQ(s.xrp->getamount(), c.after.xrp);
        EXPECT_EQ(s.xrp->getbuyprice(), c.after.xrp_buyprice);
        EXPECT_EQ(s.ctx.sum_win, c.books.sum_win);
        EXPECT_EQ(s.ctx.sum_loss, c.books.sum_loss);
        EXPECT_EQ(s.ctx.no_wintrades, c.books.no_wintrades);
        EXPECT_EQ(s.ctx.no_alltrades, c.books.no_alltrades);
        const CoinResult& rec = s.results.at(c.order.orderpairname);
        EXPECT_EQ(rec.win, c.record.win);
        EXPECT_EQ(rec.loss, c.record.loss);
        EXPECT_EQ(rec.total, c.record.total);
        EXPECT_EQ(rec.trades, c.record.trades);
        // Without texts the books come out the same.
        Sim quiet;
        quiet.btc->setamount(c.before.btc);
        quiet.btc->setbuyprice(c.before.btc_buyprice);
        quiet.xrp->setamount(c.before.xrp);
        quiet.xrp->setbuyprice(c.before.xrp_buyprice);
        const ExecutionResult q = quiet.fill(c.before.balance, {c.order}, false);
        EXPECT_TRUE(q.s_results.empty());
        EXPECT_EQ(q.balance_usdt, r.balance_usdt);
        EXPECT_EQ(quiet.ctx.sum_loss, s.ctx.sum_loss);
        EXPECT_EQ(quiet.btc->getbuyprice(), s.btc->getbuyprice());
    }
}

// Orders of one list see what the orders before them left; a second buy of a coin takes the
// current price as its buy price; the BTC buy price follows the average cost throughout.
TEST(SimExchange, ListOfOrders) {
    Sim s;
    const ExecutionResult r = s.fill(1000, {order("BTC/USDT", "buy", 2, -1), order("XRP/BTC", "buy", 1, -1),
                                            order("XRP/BTC", "buy", 1, -1), order("XRP/BTC", "sell", 0, -1)});
    // BTC: 2 bought for 800, 1.5 received (cost 800). Two buys of 1 XRP: 0.25 BTC (100 USDT) each,
    // 0.625 XRP each. The sale of 1.25 XRP: 0.78125 received, 78.125 USDT, buy price 100.
    EXPECT_EQ(r.s_results, (std::vector<std::string>{
                               "bought 1.5000 of planned amount of 2.0000 BTC/USDT for $800.000",
                               "bought 0.6250 of planned amount of 1.0000 XRP/BTC for 0.2500000 ($100.000)",
                               "bought 0.6250 of planned amount of 1.0000 XRP/BTC for 0.2500000 ($100.000)",
                               "sold 0.7812 of planned amount of 1.2500 XRP/BTC for 0.1953125 ($ 78.12) - gain $-46.875",
                           }));
    EXPECT_EQ(r.balance_usdt, 200);
    // BTC held: 1.5 - 0.25 - 0.25 + 0.1953125; cost 800 - 100 - 100 + 78.125.
    EXPECT_EQ(s.btc->getamount(), 1.1953125);
    EXPECT_EQ(s.btc->getbuyprice(), 678.125 / 1.1953125);
    EXPECT_EQ(s.xrp->getamount(), 0);
    EXPECT_EQ(s.ctx.sum_loss, 200 + 37.5 + 37.5 + 46.875);  // BTC fee, fee and spread twice, the loss
    EXPECT_EQ(s.ctx.no_alltrades, 1);
}

TEST(SimExchange, EmptyListAndLookupFailures) {
    Sim s;
    const std::string quiet = console_of([&] {
        DebugLevel level(2);
        const ExecutionResult r = s.fill(123.5, {});
        EXPECT_TRUE(r.s_results.empty());
        EXPECT_EQ(r.balance_usdt, 123.5);
    });
    EXPECT_EQ(quiet, "");

    PairDict no_btc{{"XRP/BTC", s.xrp}};
    EXPECT_THROW(executeOrders(s.ctx, s.costs, 0, no_btc, {}, s.results), std::out_of_range);

    // An unknown pair fails at its own order; what the orders before it did stays.
    s.btc->setamount(1.0);
    EXPECT_THROW(s.fill(0, {order("XRP/BTC", "buy", 1, -1), order("ZZZ/BTC", "buy", 1, -1)}), std::out_of_range);
    EXPECT_EQ(s.xrp->getamount(), 0.625);

    // A sale without a record fails in the booking, after the accumulators took the gain.
    Sim t;
    t.xrp->setamount(2);
    t.xrp->setbuyprice(50);
    t.results.erase("XRP/BTC");
    EXPECT_THROW(t.fill(0, {order("XRP/BTC", "sell", 0, -1)}), std::out_of_range);
    EXPECT_EQ(t.ctx.sum_win, 25);
    EXPECT_EQ(t.ctx.no_wintrades, 1);
    EXPECT_EQ(t.ctx.no_alltrades, 0);
    EXPECT_EQ(t.xrp->getamount(), 2);
}

// A pair whose price is 0 cannot be filled: its order is skipped, with a line from level 1.
TEST(SimExchange, UnpricedOrderIsSkipped) {
    Sim s;
    const CoinArray zero = CoinArray::from_rows({{7200, 1.0, 400.0, 5, 0.0, -1, 6}});
    s.xrp->setbacktestprices(0, 1, zero, 0, 1);
    s.btc->setamount(1.0);
    s.btc->setbuyprice(300);
    std::string console = console_of([&] {
        DebugLevel level(1);
        const ExecutionResult r = s.fill(50, {order("XRP/BTC", "buy", 1, -1), order("XRP/BTC", "sell", 0, 2)});
        EXPECT_TRUE(r.s_results.empty());
        EXPECT_EQ(r.balance_usdt, 50);
    });
    EXPECT_EQ(console,
              "DBG  skipped order 'buy' of XRP/BTC: its price 0.0 is not above 0\n"
              "DBG  skipped order 'sell' of XRP/BTC: its price 0.0 is not above 0\n");
    EXPECT_EQ(s.btc->getamount(), 1.0);
    EXPECT_EQ(s.btc->getbuyprice(), 300);
    EXPECT_EQ(s.ctx.no_alltrades, 0);
    EXPECT_EQ(console_of([&] { s.fill(50, {order("XRP/BTC", "buy", 1, -1)}); }), "");
}

TEST(SimExchange, DebugLines) {
    Sim s;
    const std::string console = console_of([&] {
        DebugLevel level(2);
        s.fill(1000, {order("BTC/USDT", "buy", -1, 200, 390.5), order("XRP/BTC", "hold", 3, -1)});
    });
    EXPECT_EQ(console,
              "\nDBG  BTC/USDT with amount 0.0, btc amount 0.0\n"
              "DBG  got  order 'buy': -1.0 BTC/USDT with price 390.5, whole costs 200.0\n"
              "DBG       order 'buy': 0.5 BTC/USDT with price 390.5, whole costs 200.0\n"
              "DBG  done order 'buy': 0.5 BTC/USDT with price 400.0, whole costs 200.0\n"
              "\nDBG  XRP/BTC with amount 0.0, btc amount 0.375\n"
              "DBG  got  order 'hold': 3.0 XRP/BTC with price 0.0, whole costs -1.0\n"
              "DBG       order 'hold': 3.0 XRP/BTC with price 0.0, whole costs 0.75\n"
              "DBG  done order 'hold': 3.0 XRP/BTC with price 0.0, whole costs 0.75\n");
}

TEST(SimExchange, OlderFill) {
    Sim s;
    // Two BTC buys average their cost (fee included); a coin buy and sale leave the BTC buy price.
    ExecutionResult r = executeOrders_old(s.ctx, s.costs, 1000,  s.dict,
                                          {order("BTC/USDT", "buy", 1, -1), order("BTC/USDT", "buy", 0.5, -1),
                                           order("XRP/BTC", "buy", 1, -1), order("XRP/BTC", "sell", 0, -1),
                                           order("BTC/USDT", "sell", 0.5, -1)});
    EXPECT_EQ(r.s_results, (std::vector<std::string>{
                               "bought 0.7500 of planned amount of 1.0000 BTC/USDT for 400.0000000",
                               "bought 0.3750 of planned amount of 0.5000 BTC/USDT for 200.0000000",
                               "bought 0.6250 of planned amount of 1.0000 XRP/BTC for 0.2500000 ($100.00)",
                               "sold 0.3906 of planned amount of 0.6250 XRP/BTC for 0.1562500 ($ 62.50) - gain $0.00",
                               "sold 0.3750 of planned amount of 0.5000 BTC/USDT for 200.0000000 - gain $-50.00",
                           }));
    // 1.125 BTC for 600: 533.33 each. Coin: gain 0.390625 × (100 - 100) = 0, a win. BTC sale:
    // 0.375 × (400 - 533.33) = -50; the balance gets 0.375 × 400.
    EXPECT_EQ(r.balance_usdt, 550);
    EXPECT_EQ(s.btc->getbuyprice(), 600 / 1.125);
    EXPECT_EQ(s.btc->getamount(), 1.125 - 0.25 + 0.09765625 - 0.5);
    EXPECT_EQ(s.ctx.sum_loss, 0.375 * (400 - 600 / 1.125) * -1);
    EXPECT_EQ(s.ctx.no_wintrades, 1);
    EXPECT_EQ(s.ctx.no_alltrades, 2);
    EXPECT_EQ(s.results.at("XRP/BTC").trades, 0);  // no records here

    // A buy that leaves no BTC held (nothing to pay with) keeps the buy price.
    Sim t;
    t.btc->setbuyprice(250);
    r = executeOrders_old(t.ctx, t.costs, 0, t.dict, {order("BTC/USDT", "buy", 1, -1)});
    EXPECT_EQ(r.s_results, std::vector<std::string>{"bought 0.0000 of planned amount of 0.0000 BTC/USDT for 0.0000000"});
    EXPECT_EQ(t.btc->getbuyprice(), 250);
    // An empty list needs no BTC/USDT.
    EXPECT_NO_THROW(executeOrders_old(t.ctx, t.costs, 0, PairDict{}, {}));
}

TEST(EquityCheck, ValuesHeldCoins) {
    RunContext ctx;
    // The example: 50 USDT, 0.1 BTC at 600, 20 coins at 1.5 USDT, a third pair without coins.
    const CoinArray m = CoinArray::from_rows({{0, 1.0, 600.0, 1, 0.0025, -1, 1, 0.00125, -1, 1}});
    PairList pairs = {pair_at("BTC/USDT", 0, m), pair_at("CCC/BTC", 1, m), pair_at("DDD/BTC", 2, m)};
    pairs[0]->setamount(0.1);
    pairs[1]->setamount(20);
    EXPECT_EQ(checkequity(ctx, pairs, 50.0), "current equity: $140.00, current coins: BTC $60  CCC $30  ");
    EXPECT_EQ(ctx.equity, 140.0);
    EXPECT_EQ(checkequity(ctx, pairs, 50.0, false), "");
    EXPECT_EQ(ctx.equity, 140.0);

    // Nothing held (a negative amount counts as nothing): the balance alone.
    pairs[0]->setamount(-0.1);
    pairs[1]->setamount(0);
    EXPECT_EQ(checkequity(ctx, pairs, 12.345), "current equity: $12.35, current coins: --- no coins ---");
    EXPECT_EQ(ctx.equity, 12.345);
    EXPECT_EQ(checkequity(ctx, {}, 7.0), "current equity: $7.00, current coins: --- no coins ---");
    // A held value below half a dollar shows $0 but counts in full; a pair with an empty
    // window adds 0 and is still listed.
    pairs[2]->setamount(0.5);  // 0.375 USDT
    pairs[1]->setamount(1);
    pairs[1]->setbacktestprices(0, 1, m, 0, 0);
    EXPECT_EQ(checkequity(ctx, pairs, 1.0), "current equity: $1.38, current coins: CCC $0  DDD $0  ");
    EXPECT_EQ(ctx.equity, 1.375);
}

TEST(EquityCheck, OwnedPairs) {
    Sim s;
    s.xrp->setamount(1);
    s.ccc->setamount(-1);
    PairList coinlist = {s.btc, s.xrp, s.ccc};
    EXPECT_EQ(getownedpairslist(coinlist), (PairList{s.btc, s.xrp}));
    EXPECT_EQ(getownedpairslist(PairList{s.ccc, s.xrp, s.btc}), (PairList{s.xrp, s.btc}));
    EXPECT_TRUE(getownedpairslist(PairList{s.ccc}).empty());
    PairList reused = {s.ccc, s.ccc, s.ccc};
    getownedpairslist(PairList{s.btc}, reused);
    EXPECT_EQ(reused, PairList{s.btc});
}

}  // namespace
}  // namespace vt
