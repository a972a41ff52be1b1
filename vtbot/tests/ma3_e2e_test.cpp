// End to end: the real vtbot program in paper mode with the MA3 strategy of the shipped sample,
// against the fake exchange and the fake Bot API on a rising market. Its start-up check runs the
// strategy in the first cycle: a BTC top-up and two coin buys, carried out on paper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vtbot/tests/ma3_market.hpp"
#include "vtbot/tests/strategy_e2e.hpp"

namespace vt::testing {
namespace {

// 290 hourly candles up to the current one: BTC/USDT rising slowly to 30000 USDT, ETH and XRP
// (the range coins) 0.2 % an hour to 0.05 and 0.00002 BTC; then 10 more at these prices, in
// case the hour turns while the test runs.
std::int64_t first_candle() {
    const std::int64_t now = static_cast<std::int64_t>(real_clock().now());
    return now - now % 3600 - 289 * 3600;
}
void rising_market(BotWorld& world, std::int64_t first) {
    auto candles = [first](double last, double pct, double volume) {
        std::vector<double> closes = ma3_closes(290, 290, last, pct);
        closes.insert(closes.end(), 10, last);
        return ma3_candles(closes, first, volume);
    };
    world.exchange.set_candles("BTC/USDT", "1h", candles(30000.0, 0.01, 50.0));
    world.exchange.set_candles("ETH/BTC", "1h", candles(0.05, 0.2, 1000.0));
    world.exchange.set_candles("XRP/BTC", "1h", candles(0.00002, 0.2, 1e6));
}

// The test world's configuration with the shipped [ma3] section; a rising coin is bought while
// its oscillator stands above 0.5, and the strategy runs in the first cycle.
IniData rising_config(const BotWorld& world) {
    IniData config = shipped_strategy_config(world, "ma3");
    config["ma3"]["bull_osc_buy_type"] = "above";
    config["ma3"]["len_max"] = "100";  // fewer candles to fetch
    return config;
}

TEST(VtbotMA3EndToEnd, PaperRunBuysOnARisingMarket) {
    const std::int64_t first = first_candle();
    BotWorld world(first, 300);
    rising_market(world, first);
    write_file(world.dir.file("bot.ini"), ini_text(rising_config(world)));

    BotProcess bot({VTBOT_PROGRAM, "-c", world.dir.file("bot.ini")}, world.dir.file("out.txt"));
    const std::string name = "testbot (V0.8.0) [PAPER]";
    // The first cycle: the three orders and the account after them.
    ASSERT_TRUE(wait_first_cycle(bot, world, name)) << bot.output();

    const std::vector<std::string> notices = world.notices();
    ASSERT_GE(notices.size(), 8u) << bot.output();
    EXPECT_EQ(notices[0], name + "  -  [STARTUP]\nstartup");
    EXPECT_EQ(notices[1], name + "  -  [INFO]\nUsing strategy 'ma3' with 1h candles\n");
    EXPECT_EQ(notices[2].rfind(name + "  -   [MONEY]\n<b>whole account: $1000.00\ncurrent usdt: $1000.00\n", 0), 0u);
    EXPECT_EQ(notices[3], name + "  -  [?!]\nchecked sell/buy strategy (buys: BTC, ETH, XRP)");
    for (int i = 4; i < 7; ++i)
        EXPECT_EQ(notices[static_cast<std::size_t>(i)].rfind(name + "  -  [EURO]\n<b>bought</b> ", 0), 0u)
            << notices[static_cast<std::size_t>(i)];
    EXPECT_NE(notices[4].find("BTC/USDT"), std::string::npos);
    EXPECT_NE(notices[5].find("ETH/BTC"), std::string::npos);
    EXPECT_NE(notices[6].find("XRP/BTC"), std::string::npos);

    // The strategy's own lines (debug level 1): 100 USDT per coin, ETH at 1500 and XRP at 0.6
    // USDT, each 1/300 BTC; the top-up of 2/300 BTC plus 0.5 % costs 201 USDT.
    const std::string out = bot.output();
    for (const char* line : {"- we need 0.00667 btc to do 2 buys (having 0.00000 btc already)\n",
                             "- [tr=0.01] buying 0.00670 BTC/USDT (price    3e+04 usdt) at 201.00 usdt\n",
                             "- buying 0.06667 ETH/BTC at 100.00 usd\n", "- buying 166.66667 XRP/BTC at 100.00 usd\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// A short window too short for the best pairs' short trend leaves that text out, with one line
// that says why; the bot starts and trades as with any other short window.
TEST(VtbotMA3EndToEnd, BestPairsLeftOutDoNotStopTheStart) {
    const std::int64_t first = first_candle();
    BotWorld world(first, 300);
    rising_market(world, first);
    IniData config = rising_config(world);
    ASSERT_EQ(config["ma3"]["show_bestpairs"], "yes");
    config["ma3"]["len_short_min"] = "6";
    write_file(world.dir.file("bot.ini"), ini_text(config));

    BotProcess bot({VTBOT_PROGRAM, "-c", world.dir.file("bot.ini")}, world.dir.file("out.txt"));
    const std::string name = "testbot (V0.8.0) [PAPER]";
    ASSERT_TRUE(wait_first_cycle(bot, world, name)) << bot.output();
    bool checked = false;
    for (const std::string& text : world.notices())
        checked = checked || text.rfind(name + "  -  [?!]\nchecked sell/buy strategy (buys: ", 0) == 0;
    EXPECT_TRUE(checked) << bot.output();
    const std::string out = bot.output();
    const std::string why = "- show_bestpairs left out: len_short_min is 6, the best pairs need 8 or more";
    const std::size_t said = out.find(why);
    EXPECT_NE(said, std::string::npos) << out;
    EXPECT_EQ(out.find(why, said + 1), std::string::npos) << "said once";
}

}  // namespace
}  // namespace vt::testing
