// The shipped sample configuration vtbot.ini runs the MA3 strategy: main in-process with a fake
// clock, against the fake exchange and the fake Bot API, only the files and the services' base
// URLs moved to the test. A paper start-up at 05:30 UTC, the first strategy run at 06:00 (the
// sample's strat_firststratcheck), then a stop.
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "vtbot/botmain.hpp"
#include "vtbot/strategies.hpp"
#include "vtbot/tests/bot_test_support.hpp"
#include "vtbot/tests/ma3_market.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

namespace vt::testing {
namespace {

// The MA3 strategy that records its runs and stops the bot with SIGTERM after each.
class RecordingMA3 : public TradeMA3Strategy {
public:
    struct Run {
        std::string strattype;
        std::optional<TradeOrderList> orders;
        StratRange range;
    };
    static std::vector<Run>& runs() {
        static std::vector<Run> r;
        return r;
    }

    std::optional<TradeOrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                                std::ostream* logfile = nullptr) override {
        std::optional<TradeOrderList> orders = TradeMA3Strategy::strat_execute(pairdict, strattype, logfile);
        runs().push_back({strattype, orders, strat_getrange()});
        std::raise(SIGTERM);
        return orders;
    }
};

class VtbotSample : public BotTest {
protected:
    static constexpr std::int64_t kDay = 1699574400;  // 2023-11-10 00:00 UTC
    static constexpr double kXlm = 0.000004;  // XLM/BTC

    void SetUp() override {
        BotTest::SetUp();
        RecordingMA3::runs().clear();
        register_strategy("ma3", [] { return std::make_unique<RecordingMA3>(); });
        // The sample holds the debug level of both strategies of the product.
        register_strategy("quadreg", [] { return std::make_unique<TradeQuadRegStrategy>(); });
    }
    void TearDown() override {
        unregister_strategy("ma3");
        unregister_strategy("quadreg");
        BotTest::TearDown();
    }
};

TEST_F(VtbotSample, ShippedSampleRunsTheMA3StrategyInPaperMode) {
    clock.set(static_cast<double>(kDay + 5 * 3600 + 1807));
    // 300 hourly candles up to the 06:00 candle: BTC/USDT rising slowly, the range coins rising
    // 0.2 % an hour (a bull market), XLM falling 0.04 % an hour over its last 80 candles.
    const std::int64_t first = kDay + 6 * 3600 - 299 * 3600;
    FakeExchange& ex = world.exchange;
    ex.add_market({"ADA/BTC", 1.0, 1e-8});
    ex.add_market({"XLM/BTC", 1.0, 1e-10});
    ex.set_ticker("ADA/BTC", 0.0000099, 0.0000101);
    ex.set_ticker("XLM/BTC", kXlm * 0.999, kXlm * 1.001);
    ex.set_order_book("XLM/BTC", {{kXlm * 1.001, 1e7}}, {{kXlm * 0.999, 1e7}});
    ex.set_candles("BTC/USDT", "1h", ma3_candles(ma3_closes(300, 300, 30000.0, 0.01), first, 50.0));
    ex.set_candles("ETH/BTC", "1h", ma3_candles(ma3_closes(300, 300, 0.05, 0.2), first, 1000.0));
    ex.set_candles("XRP/BTC", "1h", ma3_candles(ma3_closes(300, 300, 0.00002, 0.2), first, 1e6));
    ex.set_candles("LTC/BTC", "1h", ma3_candles(ma3_closes(300, 300, 0.002, 0.2), first, 1000.0));
    ex.set_candles("ADA/BTC", "1h", ma3_candles(ma3_closes(300, 300, 0.00001, 0.2), first, 1e6));
    ex.set_candles("XLM/BTC", "1h", ma3_candles(ma3_closes(300, 80, kXlm, -0.04), first, 1e6));
    ex.set_balance("USDT", 1000.0);
    ex.set_balance("XLM", 5000.0);
    ex.set_balance("BTC", 0.0);

    // The shipped sample; only the files and the services move to the test.
    IniData config = read_ini_file(std::string(VT_SOURCE_ROOT) + "/vtbot.ini");
    config["common"]["botlog"] = world.dir.file("vtbot.log");
    config["common"]["equity_csv"] = world.dir.file("equity.csv");
    config["common"]["file_secrets"] = world.dir.file("vtbot-secrets.ini");
    config["database"]["dbfile"] = world.dir.file("vtbot.db");
    config["exchange"]["apiurl"] = ex.base_url();
    config["exchange"]["cryptocompare_apiurl"] = "http://127.0.0.1:9";  // never asked: the exchange has every candle
    config["telegram"]["telegram.apiurl"] = world.telegram.base_url();
    write_file(world.dir.file("vtbot.ini"), ini_text(config));
    write_private_file(world.dir.file("vtbot-secrets.ini"),
               "[common]\nsecretapikey = " + ex.api_key() + "\nsecretapisecret = " + ex.secret() +
                   "\nsecretapipassphrase = " + ex.passphrase() + "\nsecretcryptocomparekey = cc-test-key\n" +
                   "secrettelegramtoken = " + world.telegram.token() + "\nsecrettelegramchatid = " +
                   std::to_string(kChatId) + "\nsecrettelegramadminid = " + std::to_string(kAdminId) + "\n");

    StdoutCapture out;
    const int code = bot_main({"vtbot", "-c", world.dir.file("vtbot.ini")});
    const std::string console = out.take();
    EXPECT_EQ(code, 1) << "stopped by the signal after the run";

    // One run, at the 06:00 candle, with both sides; a bull market; the falling XLM is sold
    // whole at its newest price. The BTC of the sale stays (BTC is rising).
    ASSERT_EQ(RecordingMA3::runs().size(), 1u) << console;
    const RecordingMA3::Run& run = RecordingMA3::runs().front();
    EXPECT_EQ(run.strattype, "sell/buy");
    EXPECT_EQ(run.range.s_range, "bull");
    ASSERT_TRUE(run.orders);
    ASSERT_EQ(run.orders->size(), 1u);
    const TradeOrder& sale = run.orders->front();
    EXPECT_EQ(sale.orderpairname, "XLM/BTC");
    EXPECT_EQ(sale.ordertype, "sell");
    EXPECT_EQ(sale.orderamount, 5000.0);
    EXPECT_EQ(sale.orderprice, kXlm);
    EXPECT_EQ(sale.ordercosts, -1.0);

    // The notices (the sample shows their tags as emoji): the strategy, the check with its sale,
    // the sale carried out on paper.
    const std::string name = "vtbot (V0.8.0) [PAPER]  -  ";
    const std::vector<std::string> notices = world.notices();
    auto noticed = [&](const std::string& text) {
        for (const auto& n : notices)
            if (n.rfind(name, 0) == 0 && n.size() >= text.size() && n.compare(n.size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(noticed("\nUsing strategy 'ma3' with 1h candles\n"));
    EXPECT_TRUE(noticed("\nchecked sell/buy strategy (sells: XLM)"));
    EXPECT_TRUE(noticed("\n<b>sold</b> 5000.0000 of planned amount of 5000.0000 XLM/BTC for 0.0199800 btc")) << console;
    EXPECT_TRUE(noticed("\nshutdown"));

    // Every setting that the strategy run, its information texts and the stop loss read is there:
    // the log holds no warning, and no error before the one of the stop.
    const std::string log = read_file(world.dir.file("vtbot.log"));
    EXPECT_EQ(log.find("  WARNING: "), std::string::npos) << log;
    EXPECT_EQ(log.find("  ERROR: "), log.find("  ERROR: worker: caught an exception\n")) << log;
    EXPECT_NE(log.find("  ERROR: UserInterrupt\n"), std::string::npos);
}

}  // namespace
}  // namespace vt::testing
