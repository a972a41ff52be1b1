// The portfolio of the rebalancing strategy: coin shares with their tolerance band, the coin-share
// table and the rebalancing orders of scripted portfolios. The known answers are worked by hand
// from the rules (BTC at 20000 USDT, ETH at 0.0075 BTC = 150 USDT, XRP at 0.000025 BTC = 0.5 USDT,
// LTC at 0.005 BTC = 100 USDT) and checked against a separate scratch computation of the same
// rules, which also gave the exact doubles where a division rounds.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vtstrat_rebal/tests/helpers.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::expect_orders;
using testhelp::Holding;
using testhelp::portfolio;
using testhelp::kBtc;
using testhelp::kEth;
using testhelp::kLtc;
using testhelp::kXrp;

// ---- CoinShare ----

TEST(CoinShare, NamesAndValue) {
    const CoinShare btc("BTC/USDT", 0.5, 20000.0);
    EXPECT_EQ(btc.coinname, "BTC");
    EXPECT_EQ(btc.getbalance(), 10000.0);
    EXPECT_EQ(btc.share_should, 0.0);
    EXPECT_EQ(btc.share_is, 0.0);
    EXPECT_EQ(CoinShare("ETH/BTC", 1.0, 1.0).coinname, "ETH");
    EXPECT_EQ(CoinShare("USDT", 1.0, 1.0).coinname, std::nullopt);
    EXPECT_EQ(CoinShare("ETH/USDT/BTC", 1.0, 1.0).coinname, "ETH/BTC") << "/USDT goes first, everywhere";
}

TEST(CoinShare, TargetsAndActualShares) {
    const std::vector<std::string> coins = {"ETH", "XRP"};
    struct Case {
        const char* name;
        double amount, price, should, is;
    };
    // Portfolio of 1000 USDT, stable share 0.5, variable share 0.25.
    for (const Case& c : std::vector<Case>{{"USDT", 400.0, 1.0, 0.5, 0.4},
                                           {"ETH/BTC", 2.0, 150.0, 0.25, 0.3},
                                           {"XRP/BTC", 0.0, 0.5, 0.25, 0.0},
                                           {"ETHX/BTC", 1.0, 100.0, 0.0, 0.1},  // membership, not a substring
                                           {"USDT/BTC", 1.0, 100.0, 0.0, 0.1}}) {
        CoinShare share(c.name, c.amount, c.price);
        share.calcshares(coins, "USDT", 1000.0, 0.5, 0.25);
        EXPECT_EQ(share.share_should, c.should) << c.name;
        EXPECT_EQ(share.share_is, c.is) << c.name;
    }
    // The stable coin named among the variable coins keeps its own share.
    CoinShare stable("USDT", 100.0, 1.0);
    stable.calcshares(std::vector<std::string>{"ETH", "USDT"}, "USDT", 1000.0, 0.5, 0.25);
    EXPECT_EQ(stable.share_should, 0.5);
    // A portfolio of 0 gives the actual share 0.
    CoinShare empty("ETH/BTC", 0.0, 150.0);
    empty.calcshares(coins, "USDT", 0.0, 0.5, 0.25);
    EXPECT_EQ(empty.share_is, 0.0);
}

TEST(CoinShare, BandEdgesAndTargets) {
    // A target of 4.0 coins: share 0.4 of a portfolio of 1000 at 100 USDT; band 0.25.
    struct Case {
        double amount, sell, buy;
    };
    for (const Case& c : std::vector<Case>{{5.0, 1.0, 0.0},   // on the upper edge: sold to the target
                                           {4.99, 0.0, 0.0},
                                           {4.0, 0.0, 0.0},
                                           {3.01, 0.0, 0.0},
                                           {3.0, 0.0, 1.0},   // on the lower edge: bought to the target
                                           {0.0, 0.0, 4.0}}) {
        CoinShare share("ETH/BTC", c.amount, 100.0);
        share.calcshares(std::vector<std::string>{"ETH"}, "USDT", 1000.0, 0.6, 0.4);
        EXPECT_EQ(share.getsellamount(1000.0, 0.25), c.sell) << c.amount;
        EXPECT_EQ(share.getbuyamount(1000.0, 0.25), c.buy) << c.amount;
    }
    // A target share of 0: everything is sold, nothing bought, also without a price.
    CoinShare dust("DOGE/BTC", 3.5, 0.0);
    dust.calcshares(std::vector<std::string>{"ETH"}, "USDT", 1000.0, 0.6, 0.4);
    EXPECT_EQ(dust.getsellamount(1000.0, 0.25), 3.5);
    EXPECT_EQ(dust.getbuyamount(1000.0, 0.25), 0.0);
    // A variable coin without a price has no target: nothing to sell or buy.
    for (const double amount : {0.0, 7.0}) {
        CoinShare unpriced("ETH/BTC", amount, 0.0);
        unpriced.calcshares(std::vector<std::string>{"ETH"}, "USDT", 1000.0, 0.6, 0.4);
        EXPECT_EQ(unpriced.getsellamount(1000.0, 0.25), 0.0);
        EXPECT_EQ(unpriced.getbuyamount(1000.0, 0.25), 0.0);
    }
}

TEST(CoinShares, OrderAndReplacement) {
    CoinShares table;
    table.set(CoinShare("USDT", 1.0, 1.0));
    table.set(CoinShare("ETH/BTC", 2.0, 3.0));
    table.set(CoinShare("USDT", 5.0, 1.0));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.begin()->pairname, "USDT");
    EXPECT_EQ(table.begin()->amount, 5.0) << "replaced in its place";
    EXPECT_EQ(table.find("ETH/BTC")->amount, 2.0);
    EXPECT_EQ(table.find("XRP/BTC"), nullptr);
}

// ---- The coin-share table ----

class Shares : public ::testing::Test {
protected:
    Shares() { strat.strat_loadconfigdict(testhelp::rebal_config()); }

    SharesResult shares(PairDict& pairs, double balance_usdt) {
        return strat.strat_check_shares(pairs, balance_usdt, pairs.at("BTC/USDT")->getamount(), nullptr);
    }
    static std::vector<std::string> keys(const CoinShares& table) {
        std::vector<std::string> out;
        for (const CoinShare& s : table) out.push_back(s.pairname);
        return out;
    }

    TradeRebalStrategy strat;
};

TEST_F(Shares, WhichPairsEnterAndTheirShares) {
    // BTC held but no variable coin; XRP a variable coin not held; LTC held outside the list;
    // DOGE neither held nor listed.
    PairDict pairs = portfolio({{"BTC/USDT", 0.01, 1.0},
                                {"XRP/BTC", 0.0, kXrp},
                                {"DOGE/BTC", 0.0, 0.000001},
                                {"ETH/BTC", 2.0, kEth},
                                {"LTC/BTC", 0.5, kLtc}},
                               kBtc);
    const SharesResult r = shares(pairs, 500.0);
    EXPECT_EQ(r.portfolio_bal, 1050.0) << "500 + 200 (BTC) + 300 (ETH) + 50 (LTC)";
    EXPECT_EQ(keys(r.shares), (std::vector<std::string>{"USDT", "BTC/USDT", "XRP/BTC", "ETH/BTC", "LTC/BTC"}));
    struct Want {
        const char* key;
        double amount, price, should, is;
    };
    for (const Want& w : std::vector<Want>{{"USDT", 500.0, 1.0, 0.5, 500.0 / 1050.0},
                                           {"BTC/USDT", 0.01, kBtc, 0.0, 200.0 / 1050.0},
                                           {"XRP/BTC", 0.0, 0.5, 0.25, 0.0},
                                           {"ETH/BTC", 2.0, 150.0, 0.25, 300.0 / 1050.0},
                                           {"LTC/BTC", 0.5, 100.0, 0.0, 50.0 / 1050.0}}) {
        const CoinShare* s = r.shares.find(w.key);
        ASSERT_NE(s, nullptr) << w.key;
        EXPECT_EQ(s->amount, w.amount) << w.key;
        EXPECT_EQ(s->price_usdt, w.price) << w.key;
        EXPECT_EQ(s->share_should, w.should) << w.key;
        EXPECT_EQ(s->share_is, w.is) << w.key;
    }
    // Without BTC held, BTC outside the list has no entry.
    pairs.at("BTC/USDT")->setamount(0.0);
    EXPECT_EQ(keys(shares(pairs, 500.0).shares), (std::vector<std::string>{"USDT", "XRP/BTC", "ETH/BTC", "LTC/BTC"}));
}

TEST_F(Shares, WorkedExample) {
    // USDT 500; BTC 0.01 at 10000, ETH 2.0 at 150 and XRP not held at 0.5 USDT; 50 % USDT, the
    // variable coins eth_xrp; a band of 25 %.
    strat.config["coins_max_diff"] = "25";
    PairDict pairs = portfolio({{"BTC/USDT", 0.01, 1.0}, {"ETH/BTC", 2.0, 0.015}, {"XRP/BTC", 0.0, 0.00005}}, 10000.0);
    strat.setdebug(6);
    SharesResult r;
    EXPECT_EQ(console_of([&] { r = shares(pairs, 500.0); }),
              "USDT      : value $500, share 55.6% (is), 50.0% (should)\n"
              "BTC/USDT  : value $100, share 11.1% (is),  0.0% (should)\n"
              "ETH/BTC   : value $300, share 33.3% (is), 25.0% (should)\n"
              "XRP/BTC   : value $0, share  0.0% (is), 25.0% (should)\n");
    EXPECT_EQ(r.portfolio_bal, 900.0);
    ASSERT_EQ(keys(r.shares), (std::vector<std::string>{"USDT", "BTC/USDT", "ETH/BTC", "XRP/BTC"}));
    struct Want {
        const char* key;
        double value, should, sell, buy;
    };
    for (const Want& w : std::vector<Want>{{"USDT", 500.0, 0.5, 0.0, 0.0},
                                           {"BTC/USDT", 100.0, 0.0, 0.01, 0.0},  // all of it
                                           {"ETH/BTC", 300.0, 0.25, 0.5, 0.0},
                                           {"XRP/BTC", 0.0, 0.25, 0.0, 450.0}}) {
        const CoinShare& s = *r.shares.find(w.key);
        EXPECT_EQ(s.getbalance(), w.value) << w.key;
        EXPECT_EQ(s.share_should, w.should) << w.key;
        EXPECT_EQ(s.getsellamount(r.portfolio_bal, 0.25), w.sell) << w.key;
        EXPECT_EQ(s.getbuyamount(r.portfolio_bal, 0.25), w.buy) << w.key;
    }

    // Its orders: the BTC held places no order; with the BTC of the ETH sale (0.0075) it pays for
    // 0.0175 of the 0.0225 BTC that the XRP cost, and the top-up buys the rest, placed before the
    // XRP buy that needs it.
    const RebalancingResult orders = strat.strat_calc_rebalancing(pairs, 500.0, r.shares, r.portfolio_bal, nullptr);
    EXPECT_EQ(orders.balance_usdt, 500.0);
    expect_orders(orders.orderlist,
                  {{"ETH/BTC", "sell", 0.5, 0.015},
                   {"BTC/USDT", "buy", 0.005000000000000001, 10000.0},
                   {"XRP/BTC", "buy", 450.0, 0.00005}},
                  "worked example");
}

TEST_F(Shares, BtcAsAVariableCoin) {
    strat.config["coins_var"] = "BTC_eth";
    PairDict pairs = portfolio({{"BTC/USDT", 0.02, 1.0}, {"ETH/BTC", 1.0, kEth}}, kBtc);
    const SharesResult r = shares(pairs, 500.0);
    EXPECT_EQ(keys(r.shares), (std::vector<std::string>{"USDT", "BTC/USDT", "ETH/BTC"}));
    EXPECT_EQ(r.portfolio_bal, 1050.0);
    const CoinShare& btc = *r.shares.find("BTC/USDT");
    EXPECT_EQ(btc.price_usdt, kBtc);
    EXPECT_EQ(btc.share_should, 0.25);

    // Not held, BTC still enters as a variable coin.
    pairs.at("BTC/USDT")->setamount(0.0);
    EXPECT_EQ(keys(shares(pairs, 500.0).shares), (std::vector<std::string>{"USDT", "BTC/USDT", "ETH/BTC"}));
}

TEST_F(Shares, VariableCoinLists) {
    PairDict pairs = portfolio({{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 2.0, kEth}}, kBtc);
    struct Case {
        const char* coins_var;
        double eth_should;
    };
    // The divisor counts every name, empty ones, names without a pair and the stable coin too.
    for (const Case& c : std::vector<Case>{{"eth", 0.5},
                                           {"ETH__XRP", 0.5 / 3.0},
                                           {"eth_usdt", 0.25},
                                           {"eth_sol_ada_xrp", 0.125},
                                           {"", 0.0},             // one empty name: ETH is sold off
                                           {"xrp_ eth", 0.0}}) {  // names are not trimmed
        strat.config["coins_var"] = c.coins_var;
        const SharesResult r = shares(pairs, 300.0);
        EXPECT_EQ(r.shares.find("ETH/BTC")->share_should, c.eth_should) << c.coins_var;
        EXPECT_EQ(r.shares.find("USDT")->share_should, 0.5) << c.coins_var;
    }
    // A stable share above 100 per cent leaves the variable coins a negative share.
    strat.config["coins_var"] = "eth";
    strat.config["coin_stable_share"] = "120";
    EXPECT_EQ(shares(pairs, 300.0).shares.find("ETH/BTC")->share_should, 1.0 - 1.2);
}

TEST_F(Shares, PricesOfZero) {
    // ETH has no candles (price 0): it enters with value 0 and no target amount; LTC, held
    // outside the list without a price, is to be sold whole.
    PairDict pairs =
        portfolio({{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 3.0, kEth}, {"LTC/BTC", 2.0, kLtc}, {"XRP/BTC", 0.0, kXrp}},
                  kBtc);
    testhelp::without_candles(pairs, "ETH/BTC");
    testhelp::without_candles(pairs, "LTC/BTC");
    const SharesResult r = shares(pairs, 100.0);
    EXPECT_EQ(r.portfolio_bal, 100.0);
    const CoinShare& eth = *r.shares.find("ETH/BTC");
    EXPECT_EQ(eth.price_usdt, 0.0);
    EXPECT_EQ(eth.share_is, 0.0);
    EXPECT_EQ(eth.getsellamount(r.portfolio_bal, 0.1), 0.0);
    EXPECT_EQ(eth.getbuyamount(r.portfolio_bal, 0.1), 0.0);
    EXPECT_EQ(r.shares.find("LTC/BTC")->getsellamount(r.portfolio_bal, 0.1), 2.0);

    // Nothing of value at all: every actual share is 0, not a division by zero.
    PairDict nothing = portfolio({{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 0.0, kEth}}, kBtc);
    const SharesResult zero = shares(nothing, 0.0);
    EXPECT_EQ(zero.portfolio_bal, 0.0);
    for (const CoinShare& s : zero.shares) EXPECT_EQ(s.share_is, 0.0) << s.pairname;
}

TEST_F(Shares, ConsoleLinesAndErrors) {
    PairDict pairs = portfolio({{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 2.1, kEth}, {"XRP/BTC", 580.0, kXrp}}, kBtc);
    strat.config["coin_stable_share"] = "40";
    strat.setdebug(6);
    EXPECT_EQ(console_of([&] { shares(pairs, 400.0); }),
              "USDT      : value $400, share 39.8% (is), 40.0% (should)\n"
              "ETH/BTC   : value $315, share 31.3% (is), 30.0% (should)\n"
              "XRP/BTC   : value $290, share 28.9% (is), 30.0% (should)\n");
    strat.setdebug(5);
    EXPECT_EQ(console_of([&] { shares(pairs, 400.0); }), "");

    for (const char* key : {"coin_stable", "coin_stable_share", "coins_var"}) {
        TradeRebalStrategy other;
        other.config = strat.config;
        other.config.erase(key);
        EXPECT_THROW(other.strat_check_shares(pairs, 1.0, 0.0, nullptr), std::out_of_range) << key;
    }
    strat.config["coin_stable_share"] = "half";
    EXPECT_THROW(shares(pairs, 1.0), StratConfigError);
}

// ---- Rebalancing orders of scripted portfolios ----

class Rebalance : public Shares {
protected:
    // The orders and the balance of one rebalancing, with the coin-share table made from the
    // pairs as the strategy run makes it.
    RebalancingResult run(PairDict& pairs, double balance_usdt) {
        const SharesResult s = shares(pairs, balance_usdt);
        return strat.strat_calc_rebalancing(pairs, balance_usdt, s.shares, s.portfolio_bal, nullptr);
    }
};

TEST_F(Rebalance, InBandOnlyTheTopUp) {
    // 1005 USDT: USDT 400 (target 402), ETH 2.1 (target 2.01), XRP 580 (target 603), all within
    // 10 %.
    strat.config["coin_stable_share"] = "40";
    PairDict pairs = portfolio({{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 2.1, kEth}, {"XRP/BTC", 580.0, kXrp}}, kBtc);
    const RebalancingResult r = run(pairs, 400.0);
    EXPECT_EQ(r.balance_usdt, 400.0);
    expect_orders(r.orderlist, {{"BTC/USDT", "buy", 0.0005, kBtc}}, "in band");

    // An empty table is in band too.
    const RebalancingResult empty = strat.strat_calc_rebalancing(pairs, 7.0, CoinShares(), 0.0, nullptr);
    EXPECT_EQ(empty.balance_usdt, 7.0);
    expect_orders(empty.orderlist, {{"BTC/USDT", "buy", 0.0005, kBtc}}, "empty table");
}

TEST_F(Rebalance, HeldBtcOutsideTheVariableCoins) {
    // BTC is no variable coin: the BTC held is to go (target 0) but places no order; it is BTC
    // that the other orders use. USDT 500 and ETH 3.2 (480 USDT) lie within 10 % of their
    // targets in every case below.
    strat.config["coins_var"] = "eth";
    struct Case {
        double btc, usdt;
        std::vector<testhelp::OrderRow> orders;
        double balance;
    };
    for (const Case& c : std::vector<Case>{
             // 20 USDT of BTC: more than the 0.0005 BTC of a top-up, so no order at all.
             {0.001, 500.0, {}, 500.0},
             // 10 USDT of BTC, the dust limit itself: not counted, so the top-up buys 0.0005.
             {0.0005, 500.0, {{"BTC/USDT", "buy", 0.0005, kBtc}}, 500.0},
             // USDT 100 below its target (500 of 1000): its 0.02 BTC sale stands, paid by the
             // 0.021 BTC held, and no top-up buys it back.
             {0.021, 100.0, {{"BTC/USDT", "sell", 0.02, kBtc}}, 500.0},
         }) {
        PairDict pairs = portfolio({{"BTC/USDT", c.btc, 1.0}, {"ETH/BTC", 3.2, kEth}}, kBtc);
        const RebalancingResult r = run(pairs, c.usdt);
        EXPECT_EQ(r.balance_usdt, c.balance) << c.btc;
        expect_orders(r.orderlist, c.orders, "BTC held " + std::to_string(c.btc));
    }
}

TEST_F(Rebalance, OutOfBandBothWays) {
    // 1650 USDT: USDT 1000 (target 825, above 907.5), ETH 4.0 (target 2.75, above 3.025),
    // XRP 0 (target 825), LTC 0.5 outside the list (worth 50). The BTC of the USDT surplus and of
    // the sales (0.00875 + 0.009375 + 0.0025) just pays for the XRP (0.020625), so 0.0005 BTC is
    // topped up. The coin sales come first in table order, then the surplus buy and the top-up as
    // one BTC/USDT buy, then the coin buy that uses that BTC.
    PairDict pairs = portfolio(
        {{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 4.0, kEth}, {"XRP/BTC", 0.0, kXrp}, {"LTC/BTC", 0.5, kLtc}}, kBtc);
    const RebalancingResult r = run(pairs, 1000.0);
    EXPECT_EQ(r.balance_usdt, 825.0);
    expect_orders(r.orderlist,
                  {{"ETH/BTC", "sell", 1.25, kEth},
                   {"LTC/BTC", "sell", 0.5, kLtc},
                   {"BTC/USDT", "buy", 0.00875 + 0.0005, kBtc},
                   {"XRP/BTC", "buy", 825.0, kXrp}},
                  "both ways");

    // The console lines are those of the plan, in plan order.
    strat.setdebug(6);
    const std::string console = console_of([&] { run(pairs, 1000.0); });
    EXPECT_NE(console.find("- buy 0.00875 BTC/USDT for $175\n"
                           "- sell 1.25 ETH/BTC for $188\n"
                           "- sell 0.5 LTC/BTC for $50\n"
                           "- buy 825.0 XRP/BTC for $412\n"),
              std::string::npos)
        << console;
}

TEST_F(Rebalance, ListInTheOrderOfTheBtcFlow) {
    // ETH 10 (1500 USDT) far above its target and LTC 1 (100 USDT, outside the list) are sold, XRP
    // and ADA (1 USDT each, at 0.00005 BTC) are bought from nothing; variable share 1/6 each.
    // The orders yield no BTC net but for the stable coin's trade, so the top-up is 0.0005. The
    // list puts the coin sales first and the coin buys after them, each in table order, and nets
    // the stable coin's BTC/USDT order with the top-up into one order: a buy between the sales and
    // the buys, a sale after the buys. The console lines show the plan in plan order.
    strat.config["coins_var"] = "eth_xrp_ada";
    const double ada = 0.00005;
    struct Case {
        double usdt;
        std::vector<testhelp::OrderRow> orders;
        double balance;
        const char* console;
    };
    for (const Case& c : std::vector<Case>{
             // 3600 USDT: USDT 200 above its target buys 0.01 BTC, placed with the top-up before
             // the coin buys.
             {2000.0,
              {{"ETH/BTC", "sell", 6.0, kEth},
               {"LTC/BTC", "sell", 1.0, kLtc},
               {"BTC/USDT", "buy", 0.01 + 0.0005, kBtc},
               {"XRP/BTC", "buy", 1200.0, kXrp},
               {"ADA/BTC", "buy", 600.0, ada}},
              1800.0,
              "- buy 0.01 BTC/USDT for $200\n"
              "- sell 6.0 ETH/BTC for $900\n"
              "- sell 1.0 LTC/BTC for $100\n"
              "- buy 1200.0 XRP/BTC for $600\n"
              "- buy 600.0 ADA/BTC for $600\n"},
             // 1600 USDT: USDT 800 below its target sells 0.04 BTC; less the top-up it is sold
             // after the coin buys that use the BTC of the coin sales.
             {0.0,
              {{"ETH/BTC", "sell", 8.222222222222223, kEth},
               {"LTC/BTC", "sell", 1.0, kLtc},
               {"XRP/BTC", "buy", 533.3333333333333, kXrp},
               {"ADA/BTC", "buy", 266.66666666666663, ada},
               {"BTC/USDT", "sell", 0.04 - 0.0005, kBtc}},
              800.0,
              "- sell 8.222222222222223 ETH/BTC for $1233\n"
              "- sell 1.0 LTC/BTC for $100\n"
              "- sell 0.04 BTC/USDT for $800\n"
              "- buy 533.3333333333333 XRP/BTC for $267\n"
              "- buy 266.66666666666663 ADA/BTC for $267\n"},
         }) {
        PairDict pairs = portfolio(
            {{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 10.0, kEth}, {"XRP/BTC", 0.0, kXrp}, {"LTC/BTC", 1.0, kLtc},
             {"ADA/BTC", 0.0, ada}},
            kBtc);
        strat.setdebug(6);
        RebalancingResult r;
        const std::string console = console_of([&] { r = run(pairs, c.usdt); });
        const std::string what = "USDT " + std::to_string(c.usdt);
        EXPECT_EQ(r.balance_usdt, c.balance) << what;
        expect_orders(r.orderlist, c.orders, what);
        EXPECT_NE(console.find(c.console), std::string::npos) << what << "\n" << console;
    }
}

TEST_F(Rebalance, StableCoinBelowItsBand) {
    // 1900 USDT: USDT 100 (target 950) gets 850 USDT from selling 0.0425 BTC; ETH 6 and XRP 1800
    // (targets 3.1667 and 950) are sold for 0.02125 BTC each. The top-up of 0.0005 merges into
    // the BTC/USDT sale queued last.
    PairDict pairs = portfolio({{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 6.0, kEth}, {"XRP/BTC", 1800.0, kXrp}}, kBtc);
    const RebalancingResult r = run(pairs, 100.0);
    EXPECT_EQ(r.balance_usdt, 950.0000000000001);
    expect_orders(r.orderlist,
                  {{"ETH/BTC", "sell", 2.8333333333333335, kEth},
                   {"XRP/BTC", "sell", 850.0, kXrp},
                   {"BTC/USDT", "sell", 0.042, kBtc}},
                  "stable coin below its band");
}

TEST_F(Rebalance, TopUpAgainstTheStableCoinSale) {
    // Only ETH, inside a band of 50 %; USDT 0 below its target. The BTC sold for the USDT is
    // topped up again: a sale of 0.003 BTC (60 USDT) and the top-up cancel out; a sale of 0.0003
    // BTC (6 USDT) and the top-up of 0.0005 leave a buy of the difference. The balance counts the
    // sale either way.
    strat.config["coins_var"] = "eth";
    strat.config["coins_max_diff"] = "50";
    strat.config["dustlimit_usdt"] = "1";
    PairDict pairs = portfolio({{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 2.0, kEth}}, kBtc);
    strat.config["coin_stable_share"] = "20";
    const RebalancingResult cancel = run(pairs, 0.0);
    EXPECT_EQ(cancel.balance_usdt, 60.0);
    EXPECT_TRUE(cancel.orderlist.empty());

    strat.config["coin_stable_share"] = "2";
    const RebalancingResult merged = run(pairs, 0.0);
    EXPECT_EQ(merged.balance_usdt, 5.999999999999999);
    expect_orders(merged.orderlist, {{"BTC/USDT", "buy", 0.00020000000000000004, kBtc}}, "merged top-up");
}

TEST_F(Rebalance, TopUpForTheCoinsBought) {
    // USDT 1000 within its band (target 900, band 20 %); ETH bought for 0.005 BTC, which the
    // top-up buys before the ETH buy; the top-up leaves the balance as it is.
    strat.config["coins_var"] = "eth";
    strat.config["coin_stable_share"] = "90";
    strat.config["coins_max_diff"] = "20";
    PairDict pairs = portfolio({{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 0.0, kEth}}, kBtc);
    const RebalancingResult r = run(pairs, 1000.0);
    EXPECT_EQ(r.balance_usdt, 1000.0);
    expect_orders(r.orderlist,
                  {{"BTC/USDT", "buy", 0.004999999999999998, kBtc}, {"ETH/BTC", "buy", 0.6666666666666665, kEth}},
                  "top-up for the coins bought");
}

TEST_F(Rebalance, BtcAsAVariableCoinPlacesNoOrderOfItsOwn) {
    // 1050 USDT: BTC 0.02 lies 0.006875 BTC above its target (0.013125); ETH 1.0 (target 1.75)
    // is bought for 0.005625 BTC of it. No BTC/USDT order sells the BTC, and no top-up buys it
    // back: the ETH buy is the only order.
    strat.config["coins_var"] = "btc_eth";
    PairDict pairs = portfolio({{"BTC/USDT", 0.02, 1.0}, {"ETH/BTC", 1.0, kEth}}, kBtc);
    strat.setdebug(6);
    RebalancingResult r;
    const std::string console = console_of([&] { r = run(pairs, 500.0); });
    EXPECT_EQ(r.balance_usdt, 500.0);
    expect_orders(r.orderlist, {{"ETH/BTC", "buy", 0.75, kEth}}, "BTC above its band");
    EXPECT_EQ(console.find("BTC/USDT for"), std::string::npos) << console;

    // The first check of an empty portfolio: the 500 USDT above the stable share buy 0.025 BTC,
    // which pay for BTC's own target (0.0125) and for the ETH (0.0125 BTC); only the top-up of
    // 0.0005 comes on top, in the same BTC/USDT buy before the ETH.
    pairs = portfolio({{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 0.0, kEth}}, kBtc);
    const RebalancingResult first = run(pairs, 1000.0);
    EXPECT_EQ(first.balance_usdt, 500.0);
    expect_orders(first.orderlist,
                  {{"BTC/USDT", "buy", 0.025 + 0.0005, kBtc}, {"ETH/BTC", "buy", 1.6666666666666667, kEth}},
                  "first check");

    // The BTC above the band is tested against the dust limit in USDT: 416 USDT with USDT 200,
    // LTC 1.0 (100 USDT) and BTC 0.0058 (116 USDT), 12 USDT above its target of 104. Counted
    // (dust limit 10), its 0.0006 BTC need no top-up; as dust (limit 20) they count nothing.
    strat.config["coins_var"] = "btc_ltc";
    pairs = portfolio({{"BTC/USDT", 0.0058, 1.0}, {"LTC/BTC", 1.0, kLtc}}, kBtc);
    expect_orders(run(pairs, 200.0).orderlist, {}, "BTC above its band");
    strat.config["dustlimit_usdt"] = "20";
    expect_orders(run(pairs, 200.0).orderlist, {{"BTC/USDT", "buy", 0.0005, kBtc}}, "BTC above its band, dust");
}

TEST_F(Rebalance, DustLimit) {
    // ETH and USDT within a band of 20 %; three coins outside the list worth 9.765625 USDT (the
    // dust limit itself), a little less, and 19.53125: only the last is sold, and its 0.0009765625
    // BTC need no top-up.
    strat.config["coins_var"] = "eth";
    strat.config["coins_max_diff"] = "20";
    strat.config["dustlimit_usdt"] = "9.765625";
    const double doge = 0.00000762939453125;  // 0.152587890625 USDT
    PairDict pairs = portfolio({{"BTC/USDT", 0.0, 1.0},
                                {"ETH/BTC", 2.0, kEth},
                                {"DOGE/BTC", 64.0, doge},
                                {"SHIB/BTC", 63.99, doge},
                                {"ADA/BTC", 128.0, doge}},
                               kBtc);
    const RebalancingResult r = run(pairs, 339.0);
    EXPECT_EQ(r.balance_usdt, 339.0);
    expect_orders(r.orderlist, {{"ADA/BTC", "sell", 128.0, doge}}, "dust");

    // The stable coin's difference is tested against the dust limit in USDT: 40 USDT above its
    // target of 340 is no order with a dust limit of 40, and a buy of 0.002 BTC with 39.99.
    CoinShares table;
    table.set(CoinShare("USDT", 380.0, 1.0));
    table.begin()->calcshares(std::vector<std::string>{"ETH"}, "USDT", 680.0, 0.5, 0.5);
    strat.config["coins_max_diff"] = "1";
    strat.config["dustlimit_usdt"] = "40";
    expect_orders(strat.strat_calc_rebalancing(pairs, 380.0, table, 680.0, nullptr).orderlist,
                  {{"BTC/USDT", "buy", 0.0005, kBtc}}, "USDT at the dust limit");
    strat.config["dustlimit_usdt"] = "39.99";
    const RebalancingResult above = strat.strat_calc_rebalancing(pairs, 380.0, table, 680.0, nullptr);
    EXPECT_EQ(above.balance_usdt, 340.0);
    expect_orders(above.orderlist, {{"BTC/USDT", "buy", 0.002, kBtc}}, "USDT above the dust limit");
}

TEST_F(Rebalance, WithoutPrices) {
    // BTC/USDT without candles: no price to trade the stable coin or to top up at; the coins
    // still trade against BTC. ETH 4 above its target (2.75) at 1650 USDT.
    PairDict pairs = portfolio(
        {{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 4.0, kEth}, {"XRP/BTC", 0.0, kXrp}, {"LTC/BTC", 0.5, kLtc}}, kBtc);
    testhelp::without_candles(pairs, "BTC/USDT");
    const RebalancingResult r = run(pairs, 1000.0);
    EXPECT_EQ(r.balance_usdt, 1000.0);
    expect_orders(r.orderlist,
                  {{"ETH/BTC", "sell", 1.25, kEth}, {"LTC/BTC", "sell", 0.5, kLtc}, {"XRP/BTC", "buy", 825.0, kXrp}},
                  "BTC/USDT without a price");

    // A variable coin without candles is neither bought nor sold; a coin outside the list
    // without candles is worth nothing, so its sale is dust. Only the USDT above its target
    // (500 of 1000) is traded.
    PairDict coins = portfolio({{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 0.0, kEth}, {"LTC/BTC", 3.0, kLtc}}, kBtc);
    testhelp::without_candles(coins, "ETH/BTC");
    testhelp::without_candles(coins, "LTC/BTC");
    strat.config["coins_var"] = "eth";
    expect_orders(run(coins, 1000.0).orderlist, {{"BTC/USDT", "buy", 0.025, kBtc}}, "coins without a price");
}

TEST_F(Rebalance, MarketDropSellOff) {
    // USDT 1000; BTC 0.01, ETH 4.0 and LTC 0.5 held, XRP a variable coin not held, DOGE held as
    // dust (9.77 USDT).
    const double doge = 0.00000762939453125;
    PairDict pairs = portfolio({{"BTC/USDT", 0.01, 1.0},
                                {"ETH/BTC", 4.0, kEth},
                                {"XRP/BTC", 0.0, kXrp},
                                {"LTC/BTC", 0.5, kLtc},
                                {"DOGE/BTC", 64.0, doge}},
                               kBtc);
    const SharesResult s = shares(pairs, 1000.0);
    auto orders_at = [&](const char* use_drop_check, int range) {
        if (use_drop_check)
            strat.config["use_drop_check"] = use_drop_check;
        else
            strat.config.erase("use_drop_check");
        strat.strat_setrange(range, "range", std::nullopt);
        return strat.strat_calc_rebalancing(pairs, 1000.0, s.shares, s.portfolio_bal, nullptr);
    };
    const RebalancingResult rebalancing = orders_at(nullptr, -2);
    ASSERT_EQ(rebalancing.orderlist.size(), 4u);

    // In a badbear market or lower, with the switch "yes": every coin held above the dust limit
    // is sold whole against BTC, then that BTC (0.03 + 0.0025) and the BTC held (0.01) in one
    // BTC/USDT sale; the balance stays, and nothing is topped up.
    for (const int range : {-2, -3}) {
        strat.setdebug(6);
        RebalancingResult r;
        const std::string console = console_of([&] { r = orders_at("yes", range); });
        EXPECT_EQ(r.balance_usdt, 1000.0) << range;
        expect_orders(r.orderlist,
                      {{"ETH/BTC", "sell", 4.0, kEth}, {"LTC/BTC", "sell", 0.5, kLtc}, {"BTC/USDT", "sell", 0.0425, kBtc}},
                      "sell-off at " + std::to_string(range));
        EXPECT_EQ(console,
                  "- badbear: sell 4.0 ETH/BTC for $600\n"
                  "- badbear: sell 0.5 LTC/BTC for $50\n"
                  "- badbear: sell 0.0425 BTC/USDT for $850\n")
            << range;
    }
    strat.setdebug(0);
    // Otherwise the rebalancing, the same as without the switch.
    struct Case {
        const char* use_drop_check;
        int range;
    };
    for (const Case& c : std::vector<Case>{{"yes", -1}, {"no", -2}, {"Yes", -2}, {"", -2}}) {
        const RebalancingResult r = orders_at(c.use_drop_check, c.range);
        const std::string what = std::string(c.use_drop_check) + " at " + std::to_string(c.range);
        EXPECT_EQ(r.balance_usdt, rebalancing.balance_usdt) << what;
        ASSERT_EQ(r.orderlist.size(), rebalancing.orderlist.size()) << what;
        for (std::size_t i = 0; i < r.orderlist.size(); ++i) {
            EXPECT_EQ(r.orderlist[i].orderpairname, rebalancing.orderlist[i].orderpairname) << what;
            EXPECT_EQ(r.orderlist[i].ordertype, rebalancing.orderlist[i].ordertype) << what;
            EXPECT_EQ(r.orderlist[i].orderamount, rebalancing.orderlist[i].orderamount) << what;
        }
    }

    // Only the BTC held: one BTC/USDT sale. Nothing above the dust limit: no order at all.
    PairDict btc_only = portfolio({{"BTC/USDT", 0.01, 1.0}, {"DOGE/BTC", 64.0, doge}}, kBtc);
    const SharesResult b = shares(btc_only, 0.0);
    strat.config["use_drop_check"] = "yes";
    strat.strat_setrange(-2, "badbear", std::nullopt);
    expect_orders(strat.strat_calc_rebalancing(btc_only, 0.0, b.shares, b.portfolio_bal, nullptr).orderlist,
                  {{"BTC/USDT", "sell", 0.01, kBtc}}, "BTC only");
    btc_only.at("BTC/USDT")->setamount(0.0004);  // 8 USDT
    const SharesResult d = shares(btc_only, 0.0);
    EXPECT_TRUE(strat.strat_calc_rebalancing(btc_only, 0.0, d.shares, d.portfolio_bal, nullptr).orderlist.empty());
}

TEST_F(Rebalance, Errors) {
    PairDict pairs = portfolio({{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 4.0, kEth}}, kBtc);
    const SharesResult s = shares(pairs, 1000.0);
    for (const char* key : {"coins_max_diff", "dustlimit_usdt"}) {
        TradeRebalStrategy other;
        other.config = strat.config;
        other.config.erase(key);
        EXPECT_THROW(other.strat_calc_rebalancing(pairs, 1000.0, s.shares, s.portfolio_bal, nullptr), std::out_of_range)
            << key;
    }
    strat.config["coins_max_diff"] = "ten";
    EXPECT_THROW(strat.strat_calc_rebalancing(pairs, 1000.0, s.shares, s.portfolio_bal, nullptr), StratConfigError);
    strat.config["coins_max_diff"] = "10";

    PairDict no_btc = pairs;
    no_btc.erase("BTC/USDT");
    EXPECT_THROW(strat.strat_calc_rebalancing(no_btc, 1000.0, s.shares, s.portfolio_bal, nullptr), std::out_of_range);

    // An entry that keys no pair fails only when it is out of its band.
    CoinShares table;
    table.set(CoinShare("SOL/BTC", 1.0, 100.0));
    table.begin()->calcshares(std::vector<std::string>{"SOL"}, "USDT", 100.0, 0.0, 1.0);
    EXPECT_NO_THROW(strat.strat_calc_rebalancing(pairs, 0.0, table, 100.0, nullptr));
    EXPECT_THROW(strat.strat_calc_rebalancing(pairs, 0.0, table, 300.0, nullptr), std::out_of_range);
}

}  // namespace
}  // namespace vt
