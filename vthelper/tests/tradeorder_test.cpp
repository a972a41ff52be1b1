/*
 * Tests that TradeOrder keeps its constructor values unchanged and that hlp_orderlist2str builds
 * the expected summary text. The fixture's TearDown sets the debug level back to 0, so a level set
 * by one test does not carry over into the next. The table test checks each result and also checks
 * that nothing is printed. The debug test checks that lines are printed at level 1 only.
 */
#include <gtest/gtest.h>

#include "vthelper/vthelper.hpp"

namespace vt {
namespace {

TEST(TradeOrderRecord, StoresValuesAndFlags) {
    static_assert(TradeOrder::NOTHING == 0 && TradeOrder::IMMEDIATELY == 1 && TradeOrder::TRAILING == 8);
    // TradeOrder keeps special values such as a costs of -1 as they are given; flag_value starts
    // at 0.0 until setflags replaces both flag and value.
    TradeOrder o("XRP/BTC", "sell", 0.0, 0.0, -1.0, TradeOrder::IMMEDIATELY);
    EXPECT_EQ(o.orderpairname, "XRP/BTC");
    EXPECT_EQ(o.ordertype, "sell");
    EXPECT_EQ(o.orderamount, 0.0);
    EXPECT_EQ(o.orderprice, 0.0);
    EXPECT_EQ(o.ordercosts, -1.0);
    EXPECT_EQ(o.flags, 1);
    EXPECT_EQ(o.flag_value, 0.0);
    EXPECT_EQ(o.getflags(), std::make_pair(1, 0.0));
    o.setflags(8, 1.5);
    EXPECT_EQ(o.getflags(), std::make_pair(8, 1.5));
}

class OrderListText : public ::testing::Test {
protected:
    void TearDown() override { hlpr_setdebug(0); }
    static TradeOrder order(const char* pair, const char* type) { return TradeOrder(pair, type, 1.0, 0.5, -1.0, 0); }
};

TEST_F(OrderListText, Table) {
    struct Case {
        std::vector<TradeOrder> orders;
        const char* expected;
    };
    const Case cases[] = {
        {{order("XRP/BTC", "sell"), order("BTC/USDT", "buy"), order("ETH/BTC", "sell")}, "sells: XRP, ETH  buys: BTC"},
        {{order("ADA/BTC", "buy")}, "buys: ADA"},
        {{order("BTC/USDT", "sell")}, "sells: BTC"},
        {{}, "-- no orders --"},
        {{order("xrp/btc", "BUY")}, "buys: XRP"},
        {{order("XRP/ETH", "buy"), order("ADA/BTC", "hold")}, "-- no orders --"},
        {{order("ADA/BTC", "buy"), order("ADA/BTC", "buy"), order("XRP/BTC", "Sell")}, "sells: XRP  buys: ADA, ADA"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        std::string text = hlp_orderlist2str(c.orders);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(OrderListText, DebugLinesOnlyAtLevelOne) {
    std::vector<TradeOrder> orders{TradeOrder("XRP/ETH", "buy", 2.0, 0.25, -1.0, 1)};
    hlpr_setdebug(1);
    ::testing::internal::CaptureStdout();
    // The order is printed but gives no coin, so the result block shows empty sells and buys.
    EXPECT_EQ(hlp_orderlist2str(orders), "-- no orders --");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Order:\n- pairname:    XRP/ETH\n- ordertype:   buy\n- orderamount: 2.0\n- orderprice:  0.25\n"
              "- ordercosts:  -1.0\n- flags: 1\n"
              "Result:\ns_sells:   \ns_buys:    \ns_orders:  -- no orders --\n");

    ::testing::internal::CaptureStdout();
    // An empty list prints nothing at level 1, because the result block needs at least one order.
    hlp_orderlist2str({});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // Level 2 is silent because debugging compares the level with 1 exactly.
    hlpr_setdebug(2);
    ::testing::internal::CaptureStdout();
    hlp_orderlist2str(orders);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace vt
