#include "vtpairs/vtpair.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vt {
namespace {

const std::map<std::string, std::string> kNoMarkets;

TEST(PairRecord, CoinNameFromPairName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"BTC/USDT", "BTC"}, {"ETH/BTC", "ETH"}, {"XYZ", "XYZ"}, {"ABC/EUR", "ABC/EUR"}, {"/BTC", ""}};
    for (const auto& [pair, coin] : cases) EXPECT_EQ(VTPair(pair, 1, kNoMarkets).getcoinname(), coin) << pair;
}

TEST(PairRecord, NewPairHoldsZeroArray) {
    VTPair p("ETH/BTC", 3, kNoMarkets);
    EXPECT_EQ(p.getname(), "ETH/BTC");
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
    EXPECT_THROW(VTPair("ETH/BTC", -1, kNoMarkets), std::invalid_argument);
}

}  // namespace
}  // namespace vt
