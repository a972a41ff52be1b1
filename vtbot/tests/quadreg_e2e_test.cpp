// End to end: the real vtbot program in paper mode with the quadratic-regression strategy of the
// shipped sample, against the fake exchange and the fake Bot API on a market whose range coins
// rise faster and faster. It sends its information texts, and its start-up check runs the
// strategy in the first cycle: a BTC top-up and two coin buys, carried out on paper.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vtbot/tests/ma3_market.hpp"
#include "vtbot/tests/strategy_e2e.hpp"

namespace vt::testing {
namespace {

// n closes growing by `pct` per cent a candle (a convex rise), the one at index `at` being `price`.
std::vector<double> growing_closes(int n, int at, double price, double pct) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(price * std::pow(1.0 + pct / 100.0, i - at));
    return out;
}

TEST(VtbotQuadRegEndToEnd, PaperRunBuysTheRisingCoins) {
    // 290 hourly candles up to the current one and 10 more, in case the hour turns while the test
    // runs: BTC/USDT growing 0.01 % an hour to 30000 USDT, ETH and XRP (the range coins) 0.3 % and
    // 0.2 % an hour to 0.05 and 0.00002 BTC.
    const std::int64_t now = static_cast<std::int64_t>(real_clock().now());
    const std::int64_t first = now - now % 3600 - 289 * 3600;
    BotWorld world(first, 300);
    world.exchange.set_candles("BTC/USDT", "1h", ma3_candles(growing_closes(300, 289, 30000.0, 0.01), first, 50.0));
    world.exchange.set_candles("ETH/BTC", "1h", ma3_candles(growing_closes(300, 289, 0.05, 0.3), first, 1000.0));
    world.exchange.set_candles("XRP/BTC", "1h", ma3_candles(growing_closes(300, 289, 0.00002, 0.2), first, 1e6));

    // The test world's configuration with the shipped [quadreg] section; its texts are sent, and
    // the strategy runs in the first cycle.
    IniData config = shipped_strategy_config(world, "quadreg");
    config["quadreg"]["show_statuseachcandle"] = "yes";
    write_file(world.dir.file("bot.ini"), ini_text(config));

    BotProcess bot({VTBOT_PROGRAM, "-c", world.dir.file("bot.ini")}, world.dir.file("out.txt"));
    const std::string name = "testbot (V0.8.0) [PAPER]";
    // The first cycle: the three orders and the account after them.
    ASSERT_TRUE(wait_first_cycle(bot, world, name)) << bot.output();

    const std::vector<std::string> notices = world.notices();
    auto find_notice = [&](const std::string& start) -> std::string {
        for (const auto& text : notices)
            if (text.rfind(start, 0) == 0) return text;
        return "";
    };
    ASSERT_GE(notices.size(), 10u) << bot.output();
    EXPECT_EQ(notices[0], name + "  -  [STARTUP]\nstartup");
    EXPECT_EQ(notices[1], name + "  -  [INFO]\nUsing strategy 'quadreg' with 1h candles\n");

    // The information texts of the first cycle: a bull market led by ETH.
    const std::string trend = find_notice(name + "  -  [INFO]\nINFO MESSAGE\n\n<pre>Current Market Trend (");
    EXPECT_NE(trend.find("<pre>Range:        bull</pre>"), std::string::npos) << trend;
    const std::string best = find_notice(name + "  -  [INFO]\nINFO MESSAGE\n\n<pre>Best Pairs (");
    EXPECT_NE(best.find("</pre>\n\n<pre>ETH/BTC   :  amount 0.000000</pre>"), std::string::npos) << best;
    EXPECT_NE(best.find("<pre>XRP/BTC   :  amount 0.000000</pre>"), std::string::npos) << best;
    const std::string prices = find_notice(name + "  -  [INFO]\nINFO MESSAGE\n\n<pre>Price Changes (");
    EXPECT_NE(prices.find("<pre>BTC      : $30000.00</pre>\n<pre>+0.0% (1h), +0.1% (6h), +0.2% (24h)</pre>\n"),
              std::string::npos)
        << prices;
    EXPECT_NE(prices.find("<pre>ETH      : $1500.00</pre>\n<pre>+0.3% (1h), +1.9% (6h), +7.7% (24h)</pre>\n"),
              std::string::npos)
        << prices;
    const std::string pairswitch = find_notice(name + "  -  [INFO]\nINFO MESSAGE\n\n<pre>Pairs Switch (");
    EXPECT_NE(pairswitch.find("<pre>Best suitable of unowned pairs:   ETH/BTC</pre>\n"
                              "<pre>Best suitable of owned pairs:     None</pre>\n<pre>Range:               bull</pre>"),
              std::string::npos)
        << pairswitch;

    // The run: the BTC they need first, then ETH and XRP.
    EXPECT_EQ(find_notice(name + "  -  [?!]\n"), name + "  -  [?!]\nchecked sell/buy strategy (buys: BTC, ETH, XRP)");
    std::vector<std::string> bought;
    for (const auto& text : notices)
        if (text.rfind(name + "  -  [EURO]\n<b>bought</b> ", 0) == 0) bought.push_back(text);
    ASSERT_EQ(bought.size(), 3u) << bot.output();
    EXPECT_NE(bought[0].find("BTC/USDT"), std::string::npos);
    EXPECT_NE(bought[1].find("ETH/BTC"), std::string::npos);
    EXPECT_NE(bought[2].find("XRP/BTC"), std::string::npos);

    // The strategy's own lines (debug level 1): 1000 / 3 USDT per coin, each 1/90 BTC at 30000
    // USDT; the top-up of 2/90 BTC plus 0.5 % costs 670 USDT.
    const std::string out = bot.output();
    for (const char* line : {"- we need 0.02222 btc to do 2 buys (having 0.00000 btc already)\n",
                             "- [tr=0.01] buying 0.02233 BTC/USDT (price    3e+04 usdt) at 670.00 usdt\n",
                             " buying 0.22222 ETH/BTC at 333.33 usd\n", " buying 555.55556 XRP/BTC at 333.33 usd\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

    // Every setting that the strategy, its texts and the stop loss read is in the shipped section.
    const std::string log = read_file(world.dir.file("vtbot.log"));
    EXPECT_EQ(log.find("  WARNING: "), std::string::npos) << log;
    EXPECT_EQ(log.find("  ERROR: "), std::string::npos) << log;
}

}  // namespace
}  // namespace vt::testing
