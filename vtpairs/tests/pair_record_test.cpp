/*
 * Unit tests of a pair's record, apart from its price windows. They cover the coin name taken from
 * the pair name and the defaults a new pair starts with. They cover the high-water marks that
 * setamount, setath and setbuyprice keep, and the five-key dictionary that getpairdata writes and
 * setpairdata reads back. They also cover what clear keeps and drops, and the debug level that
 * every pair shares.
 */
#include <gtest/gtest.h>

#include <limits>

#include "vtpairs/tests/helpers.hpp"

namespace vt {
namespace {

using testhelp::kNoMarkets;

TEST(PairRecord, CoinNameFromPairName) {
    // Only a /USDT or /BTC suffix is cut off. Any other name, with or without a slash, stays
    // whole, so ABC/EUR keeps its suffix and USDT/BTC gives USDT.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"BTC/USDT", "BTC"}, {"ETH/BTC", "ETH"}, {"XYZ", "XYZ"}, {"ABC/EUR", "ABC/EUR"}, {"USDT/BTC", "USDT"}};
    for (const auto& [pair, coin] : cases) EXPECT_EQ(VTPair(pair, 1, kNoMarkets).getcoinname(), coin) << pair;
}

TEST(PairRecord, NewPairHoldsZeroArrayAndDefaults) {
    // A new pair has a zero array of the asked length but no grid. Its newest index, period and
    // both grid ends are -1, buying is allowed and the buy range starts at -99.
    VTPair p("ETH/BTC", 3, kNoMarkets);
    EXPECT_EQ(p.getname(), "ETH/BTC");
    EXPECT_EQ(p.getpairname(), "ETH/BTC");
    EXPECT_EQ(p.coinarraysize(), 3);
    EXPECT_EQ(p.coinarray(), CoinArray(3, 8, 0.0));
    EXPECT_EQ(p.newestindex(), -1);
    EXPECT_EQ(p.period(), -1);
    EXPECT_EQ(p.ts_start(), -1);
    EXPECT_EQ(p.ts_end(), -1);
    EXPECT_TRUE(p.allowbuy());
    EXPECT_FALSE(p.getdonttrade());
    EXPECT_EQ(p.getbuyrange(), -99);
    EXPECT_EQ(p.getbuystrat(), "");
    EXPECT_EQ(p.getamount(), 0.0);
    EXPECT_EQ(p.getbuysellinfo(), std::make_pair(std::string(), std::string()));
    // A length of 0 is allowed and gives an array without rows.
    EXPECT_EQ(VTPair("X/BTC", 0, kNoMarkets).coinarray().rows(), 0);
    EXPECT_EQ(VTPair("X/BTC", 2, {}).coinarraysize(), 2);  // an empty dictionary
    // The constructor refuses a negative length. A length whose zero array cannot be made at all
    // fails with length_error.
    EXPECT_THROW(VTPair("ETH/BTC", -1, kNoMarkets), std::invalid_argument);
    EXPECT_THROW(VTPair("ETH/BTC", std::numeric_limits<std::int64_t>::max() / 4, kNoMarkets), std::length_error);
}

TEST(PairRecord, AmountKeepsHighestSinceLastZero) {
    VTPair p("ETH/BTC", 1, kNoMarkets);
    // Each step is (new amount, expected highest). 5 sets the mark, 3 keeps 5, 0 resets it, 2 sets
    // it again and -1 keeps 2.
    const std::vector<std::pair<double, double>> steps = {{5, 5}, {3, 5}, {0, 0}, {2, 2}, {-1, 2}};
    for (const auto& [amount, ori] : steps) {
        p.setamount(amount);
        EXPECT_EQ(p.getamount(), amount);
        EXPECT_EQ(p.getamount_ori(), ori) << "after " << amount;
    }
}

TEST(PairRecord, AllTimeHighOnlyRisesExceptClear) {
    VTPair p("ETH/BTC", 1, kNoMarkets);
    // setath only raises the mark, so 8 after 10 is ignored until clearath.
    p.setath(10);
    p.setath(8);
    EXPECT_EQ(p.getath(), 10);
    p.clearath();
    p.setath(8);
    EXPECT_EQ(p.getath(), 8);

    p.setath(10);
    // A buy price above the mark raises the mark too. A later buy price of 0 leaves 12 in place.
    p.setbuyprice(12);
    EXPECT_EQ(p.getbuyprice(), 12);
    EXPECT_EQ(p.getath(), 12);
    p.setbuyprice(0);
    EXPECT_EQ(p.getbuyprice(), 0);
    EXPECT_EQ(p.getath(), 12);
}

TEST(PairRecord, SimpleAccessorsStoreWhatTheyGet) {
    VTPair p("ETH/BTC", 1, kNoMarkets);
    p.setbuyinfo("buy_bull");
    p.setsellinfo("sl_bear");
    p.setbuyrange(-2);
    p.setbuystrat("quadreg");
    p.setdonttrade(true);
    p.setbuyprice_tp(3.5);
    EXPECT_EQ(p.getbuysellinfo(), std::make_pair(std::string("buy_bull"), std::string("sl_bear")));
    EXPECT_EQ(p.getbuyrange(), -2);
    EXPECT_EQ(p.getbuystrat(), "quadreg");
    EXPECT_TRUE(p.getdonttrade());
    EXPECT_EQ(p.getbuyprice_tp(), 3.5);
}

TEST(PairRecord, PairDataRecordHasFiveKeysInOrder) {
    VTPair p("ETH/BTC", 1, kNoMarkets);
    // The record keeps its keys in the order they were written, so the dump lists pairname, ath,
    // buyprice, buyinfo and sellinfo in that order.
    EXPECT_EQ(p.getpairdata().dump(),
              R"({"pairname":"ETH/BTC","ath":0.0,"buyprice":0.0,"buyinfo":"","sellinfo":""})");
    p.setbuyprice(2.5);
    p.setsellinfo("sl");
    const CoinDataRecord rec = p.getpairdata();
    // The buy price of 2.5 raised the mark from 0, so ath reads 2.5 as well.
    EXPECT_EQ(rec.at("ath").get<double>(), 2.5);
    EXPECT_EQ(rec.at("buyprice").get<double>(), 2.5);
    EXPECT_EQ(rec.at("sellinfo").get<std::string>(), "sl");
}

TEST(PairRecord, SetPairDataTakesPresentKeys) {
    VTPair p("ETH/BTC", 1, kNoMarkets);
    p.setbuyinfo("old");
    // Text values are parsed as numbers, so "1.5" gives 1.5. pairname and unknown keys are
    // ignored, and absent keys keep their earlier values.
    p.setpairdata(CoinDataRecord{{"ath", "1.5"}, {"pairname", "OTHER/BTC"}, {"foo", 1}});
    EXPECT_EQ(p.getath(), 1.5);
    EXPECT_EQ(p.getbuyprice(), 0.0);
    EXPECT_EQ(p.getbuysellinfo().first, "old");
    EXPECT_EQ(p.getname(), "ETH/BTC");

    // ath can go down here, and buyprice does not raise it.
    p.setath(2.0);
    // Unlike setath, a record's ath is stored as it comes, and its buyprice is stored without
    // touching ath.
    p.setpairdata(CoinDataRecord{{"ath", 0.5}, {"buyprice", 9}, {"buyinfo", "b"}, {"sellinfo", "s"}});
    EXPECT_EQ(p.getath(), 0.5);
    EXPECT_EQ(p.getbuyprice(), 9.0);
    EXPECT_EQ(p.getbuysellinfo(), std::make_pair(std::string("b"), std::string("s")));
}

TEST(PairRecord, SetPairDataFailsAtTheBadKeyAndKeepsEarlierOnes) {
    VTPair p("ETH/BTC", 1, kNoMarkets);
    // Keys are applied in the fixed order ath, buyprice, buyinfo, sellinfo. ath 3.0 is stored, the
    // unparsable buyprice throws, and buyinfo is never reached.
    EXPECT_ANY_THROW(p.setpairdata(CoinDataRecord{{"ath", 3.0}, {"buyprice", "abc"}, {"buyinfo", "new"}}));
    EXPECT_EQ(p.getath(), 3.0);
    EXPECT_EQ(p.getbuyprice(), 0.0);
    EXPECT_EQ(p.getbuysellinfo().first, "");
    // A boolean is neither a number nor a text. A record that is no dictionary is refused before
    // any key is read.
    EXPECT_THROW(p.setpairdata(CoinDataRecord{{"ath", true}}), std::invalid_argument);
    EXPECT_THROW(p.setpairdata(CoinDataRecord{{"buyinfo", 5}}), std::invalid_argument);
    EXPECT_THROW(p.setpairdata(CoinDataRecord::array()), std::invalid_argument);
}

TEST(PairRecord, ClearDropsArrayAndKeepsHoldings) {
    VTPair p("ETH/BTC", 3, kNoMarkets);
    p.createpricesarray(600, 840, 60);
    p.setamount(4);
    p.setbuyprice(2);
    p.setbuyinfo("b");
    p.setsellinfo("s");
    p.setbuyrange(1);
    p.setdonttrade(true);
    // clear keeps the holdings, the buy price, ath, the buy range and the array size of 4 rows
    // (600 to 840 by 60). It resets the buy and no-trade flags, the grid and the buy and sell
    // infos, and it drops the array.
    p.clear();
    EXPECT_EQ(p.getamount(), 4);
    EXPECT_EQ(p.getbuyprice(), 2);
    EXPECT_EQ(p.getath(), 2);
    EXPECT_EQ(p.getbuyrange(), 1);
    EXPECT_EQ(p.coinarraysize(), 4);
    EXPECT_FALSE(p.allowbuy());
    EXPECT_FALSE(p.getdonttrade());
    EXPECT_EQ(p.newestindex(), -1);
    EXPECT_EQ(p.period(), -1);
    EXPECT_EQ(p.ts_start(), -1);
    EXPECT_EQ(p.ts_end(), -1);
    EXPECT_EQ(p.getbuysellinfo(), std::make_pair(std::string(), std::string()));
    EXPECT_FALSE(p.has_coinarray());
    // Reading the dropped array is an error, not undefined behaviour.
    EXPECT_THROW(p.coinarray(), std::logic_error);
    EXPECT_THROW(p.getlastprices(), std::logic_error);
    EXPECT_THROW(p.getlastcandles(0), std::logic_error);
    EXPECT_THROW(p.getlastbtccandles(0), std::logic_error);
    EXPECT_THROW(p.getpricediff(1), std::logic_error);
}

TEST(PairRecord, DebugLevelIsSharedAndConverted) {
    // One level is stored for all pairs. Texts must be whole numbers, and doubles are cut toward
    // zero.
    VTPair::setdebug("3");
    EXPECT_EQ(VTPair::getdebug(), 3);
    VTPair::setdebug(4.9);
    EXPECT_EQ(VTPair::getdebug(), 4);
    VTPair::setdebug(-2.7);
    EXPECT_EQ(VTPair::getdebug(), -2);
    VTPair::setdebug(7);
    // Refused inputs leave the earlier level 7 in place.
    EXPECT_ANY_THROW(VTPair::setdebug("4.0"));
    EXPECT_ANY_THROW(VTPair::setdebug("x"));
    EXPECT_ANY_THROW(VTPair::setdebug(std::nan("")));
    EXPECT_EQ(VTPair::getdebug(), 7);
    // Resets the level to 0 so that later tests in the same process see the default.
    VTPair::setdebug(0);
}

}  // namespace
}  // namespace vt
