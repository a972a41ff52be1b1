/*
 * Fills a strategy's orders against the pairs' holdings and last prices, books each sale's gain or
 * loss in the run context, and values the holdings in USDT. Each order becomes a Fill holding its
 * own copy of the order's values and the pairs' state. begin_fill skips orders without a usable
 * price, complete_order derives a missing amount or cost, and the fill_* steps cap the amount and
 * take off the fees. executeOrders carries the BTC held and its USDT cost in locals across the
 * orders and writes them back to the BTC/USDT pair after each order. checkequity and
 * getownedpairslist read the holdings the fills leave.
 */
#include "vtbacktest/simexchange.hpp"

#include <stdexcept>
#include <tuple>

#include "platform/text/format.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/internal.hpp"
#include "vtpairs/vtpair.hpp"

namespace vt {
namespace {

using btdetail::print;

VTPair& pair_of(const PairDict& pairsdict, const std::string& pairname) {
    const auto& pair = pairsdict.at(pairname);
    // A null entry under the name stops the whole order list with std::invalid_argument rather
    // than skipping that one order.
    if (!pair) throw std::invalid_argument(format("the pair map holds no pair under '{}'", pairname));
    return *pair;
}

// One order as the fill works on it: the order's values, which the fill changes in its own
// copy, and the pair's holdings and prices as the order found them.
struct Fill {
    // The two names are references into the order, so a Fill must not outlive the TradeOrder it
    // was made from.
    const std::string& pairname;
    const std::string& ordertype;
    // The fill's own copies of amount, price and costs: complete_order and the caps change these,
    // and the result and debug lines read them, while the TradeOrder stays as it was.
    double orderamount;
    double orderprice;
    double ordercosts;
    double coinamount = 0.0;
    double coinprice_btc = 0.0;
    double coinprice_usdt = 0.0;
    double btcamount = 0.0;
    double btcprice_usdt = 0.0;

    Fill(const TradeOrder& order, const VTPair& onepair, const VTPair& btcpair)
        : pairname(order.orderpairname),
          ordertype(order.ordertype),
          orderamount(order.orderamount),
          orderprice(order.orderprice),
          ordercosts(order.ordercosts) {
        coinamount = onepair.getamount();
        // Of the three last prices, the second is used as the coin's price in BTC and the third as
        // its price in USDT; the first is not read.
        std::tie(std::ignore, coinprice_btc, coinprice_usdt) = onepair.getlastprices();
        btcamount = btcpair.getamount();
        // From the BTC/USDT pair only the USDT price is needed. For an order on BTC/USDT itself,
        // onepair and btcpair are the same pair, so coinamount and btcamount agree.
        std::tie(std::ignore, std::ignore, btcprice_usdt) = btcpair.getlastprices();
    }

    bool is_btc() const { return pairname == kBtcUsdt; }
    // The price the fill divides by: USDT per BTC for BTC/USDT, BTC per coin for a coin.
    double price() const { return is_btc() ? btcprice_usdt : coinprice_btc; }

    // A BTC/USDT buy spends what it asks for, but no more than the balance; without an amount
    // it spends the whole balance.
    void cap_btc_buy(double balance_usdt) {
        // Example: with a balance of 1000 USDT at 20000 USDT per BTC, an amount of 0 or less
        // becomes 0.05, an amount of 0.1 (costing 2000) is cut to 0.05, and 0.02 stays.
        if (orderamount <= 0)
            orderamount = balance_usdt / btcprice_usdt;
        else if (orderamount * btcprice_usdt > balance_usdt)
            orderamount = balance_usdt / btcprice_usdt;
    }
    // A coin buy costs at most the BTC held.
    void cap_coin_buy() {
        // Example: with 0.01 BTC held and a price of 0.0005 BTC per coin, an order of 30 coins
        // (0.015 BTC) is cut to 20.
        if (orderamount * coinprice_btc > btcamount) orderamount = btcamount / coinprice_btc;
    }
    // A sale sells at most the holding.
    void cap_sell(double holding) {
        if (orderamount > holding) orderamount = holding;
    }

    // The steps that every fill of its kind takes first: the amount capped, the USDT of a
    // BTC/USDT order paid from or into `balance_usdt`; each returns the amount received after
    // the fees (and the spread of a coin).
    double fill_btc_buy(double& balance_usdt, double fees) {
        // The balance pays the whole capped amount at the BTC price; the fee comes off the BTC
        // received. Example, fees 0.001: buying 0.05 BTC at 20000 costs 1000 USDT and yields
        // 0.04995 BTC.
        cap_btc_buy(balance_usdt);
        balance_usdt = balance_usdt - orderamount * btcprice_usdt;
        return (1 - fees) * orderamount;
    }
    double fill_coin_buy(double fees, double spread) {
        cap_coin_buy();
        return (1 - fees - spread) * orderamount;
    }
    double fill_btc_sell(double& balance_usdt, double fees) {
        cap_sell(btcamount);
        // Here the fee comes off the BTC sold before it turns into USDT: selling 0.05 at 30000
        // with fees 0.001 adds 0.04995 × 30000 = 1498.5 to the balance.
        const double neworderamount = (1 - fees) * orderamount;
        balance_usdt = balance_usdt + neworderamount * btcprice_usdt;
        return neworderamount;
    }
    double fill_coin_sell(double fees, double spread) {
        // A coin sale returns the coins net of fees and spread; the caller turns them into BTC at
        // the coin's BTC price.
        cap_sell(coinamount);
        return (1 - fees - spread) * orderamount;
    }

    // Debug line 2, 3 or 4: the order's values as they stand.
    void print_order(const char* head) const {
        print(format("DBG  {} '{}': {} {} with price {}, whole costs {}", head, ordertype, orderamount, pairname,
                     orderprice, ordercosts));
    }
};

// Debug lines 1 and 2, then the checks that every fill needs. False when the order is skipped:
// a price of 0 or less (or none) cannot be divided by.
bool begin_fill(const Fill& f, int dbg) {
    if (dbg >= 2) {
        print(format("\nDBG  {} with amount {}, btc amount {}", f.pairname, f.coinamount, f.btcamount));
        f.print_order("got  order");
    }
    // Written as a negated comparison so that a NaN price is skipped too, not only 0 or a negative
    // one.
    if (!(f.price() > 0.0)) {
        if (dbg >= 1)
            print(format("DBG  skipped order '{}' of {}: its price {} is not above 0", f.ordertype, f.pairname,
                         f.price()));
        return false;
    }
    return true;
}

// Steps shared by every fill: a sell of 0 or less sells the whole holding, then the costs
// complete the amount or the amount the costs. Debug line 3.
void complete_order(Fill& f, int dbg) {
    // For a BTC/USDT sell, coinamount is the BTC held, since the order's pair is then BTC/USDT.
    if (f.ordertype == "sell" && f.orderamount <= 0) f.orderamount = f.coinamount;
    const double price = f.price();
    // Costs give the amount only when the amount is 0 or less; given both, both stay as they came.
    // Example: a coin buy of costs 0.01 BTC, no amount, price 0.0005 gets 20 coins. With neither
    // given, costs become 0; a coin buy then fills nothing, while a BTC buy spends the whole
    // balance.
    if (f.ordercosts <= 0)
        f.ordercosts = f.orderamount * price;
    else if (f.orderamount <= 0)
        f.orderamount = f.ordercosts / price;
    if (dbg >= 2) f.print_order("     order");
}

// A sale in the trade accumulators: a gain of 0 or more is a win.
void book_accumulators(RunContext& ctx, double gain_usdt) {
    // sum_loss is kept as a positive total: a gain of -12 adds 12 to it.
    if (gain_usdt >= 0) {
        ctx.sum_win = ctx.sum_win + gain_usdt;
        ctx.no_wintrades = ctx.no_wintrades + 1;
    } else {
        ctx.sum_loss = ctx.sum_loss - gain_usdt;
    }
}

}  // namespace

// balance_usdt is the USDT free to spend and comes back in the result; only BTC/USDT buys and
// sells change it, since a coin order moves BTC only. Result lines are built only when texts is
// set.
ExecutionResult executeOrders(RunContext& ctx, const SimFees& costs, double balance_usdt, const PairDict& pairsdict,
                              const std::vector<TradeOrder>& tradeorders, CoinResults& coin_results, bool texts) {
    const int dbg = vt_getdebug();
    const double fees = costs.fees;
    const double spread = costs.spread;
    ExecutionResult out;
    double& balance = out.balance_usdt;
    balance = balance_usdt;

    VTPair& btcpair = pair_of(pairsdict, kBtcUsdt);
    // btc_cur_value is what the BTC held cost in USDT, started as amount times the pair's buy
    // price, so the average cost per BTC carries across all orders of this call.
    double btc_cur_amount = btcpair.getamount();
    double btc_cur_value = btc_cur_amount * btcpair.getbuyprice();

    auto book_sell = [&](const std::string& pairname, double gain_usdt) {
        book_accumulators(ctx, gain_usdt);
        // coin_results must hold an entry for each pair sold. record.loss adds the negative gain
        // and so stays at 0 or below, unlike ctx.sum_loss.
        CoinResult& record = coin_results.at(pairname);
        if (gain_usdt >= 0)
            record.win = record.win + gain_usdt;
        else
            record.loss = record.loss + gain_usdt;
        record.total = record.total + gain_usdt;
        record.trades = record.trades + 1;
        ctx.no_alltrades = ctx.no_alltrades + 1;
    };

    for (const TradeOrder& order : tradeorders) {
        VTPair& onepair = pair_of(pairsdict, order.orderpairname);
        Fill f(order, onepair, btcpair);
        if (!begin_fill(f, dbg)) continue;
        complete_order(f, dbg);
        bool store_btc = true;

        if (f.ordertype == "buy" && f.is_btc()) {
            const double neworderamount = f.fill_btc_buy(balance, fees);
            // The fee of a BTC buy is booked at once as a loss, in USDT at the fill price.
            ctx.sum_loss = ctx.sum_loss + fees * f.orderamount * f.btcprice_usdt;
            btc_cur_amount = btc_cur_amount + neworderamount;
            btc_cur_value = btc_cur_value + f.orderamount * f.btcprice_usdt;
            btcpair.setamount(btc_cur_amount);
            if (texts)
                out.s_results.push_back(format("bought {0:6.4f} of planned amount of {1:6.4f} {2:s} for ${3:5.3f}",
                                               neworderamount, f.orderamount, f.pairname,
                                               f.orderamount * f.btcprice_usdt));
            f.orderprice = f.btcprice_usdt;
        } else if (f.ordertype == "buy" && f.orderamount > 0) {
            const double neworderamount = f.fill_coin_buy(fees, spread);
            ctx.sum_loss = ctx.sum_loss + (fees + spread) * f.orderamount * f.coinprice_usdt;
            // BTC spent on a coin leaves the cost at the current BTC price, not at the average
            // cost. Example: 0.1 BTC that cost 2000 (average 20000), spending 0.01 BTC at 30000,
            // leaves 0.09 costing 1700, an average of about 18888.9.
            btc_cur_amount = btc_cur_amount - f.orderamount * f.coinprice_btc;
            btc_cur_value = btc_cur_value - f.orderamount * f.coinprice_btc * f.btcprice_usdt;
            btcpair.setamount(btc_cur_amount);
            onepair.setamount(onepair.getamount() + neworderamount);
            // A coin's buy price becomes its latest fill price in USDT, not an average over its
            // buys; its next sale's gain is measured from it.
            onepair.setbuyprice(f.coinprice_usdt);
            if (texts)
                out.s_results.push_back(
                    format("bought {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} (${4:6.3f})",
                           neworderamount, f.orderamount, f.pairname, f.orderamount * f.coinprice_btc,
                           f.orderamount * f.coinprice_usdt));
            f.orderprice = f.coinprice_btc;
        } else if (f.ordertype == "sell" && f.is_btc() && !(btc_cur_amount > 0)) {
            // No BTC held: nothing to sell, nothing to book, and the average cost (which would
            // divide by no BTC) and the buy price stay as they are.
            f.orderamount = 0.0;
            if (texts)
                out.s_results.push_back(format("sold {0:6.4f} of planned amount of {1:6.4f} {2:s} for ${3:6.3f} - "
                                               "gain ${4:5.3f}",
                                               0.0, 0.0, f.pairname, 0.0, 0.0));
            f.orderprice = f.btcprice_usdt;
            store_btc = false;
        } else if (f.ordertype == "sell" && f.is_btc()) {
            const double neworderamount = f.fill_btc_sell(balance, fees);
            // Example: 0.1 BTC that cost 2000 (average 20000); selling 0.05 at 30000 with fees
            // 0.001 yields 1498.5 USDT, a gain of 1498.5 − 0.05 × 20000 = 498.5, and leaves 0.05
            // BTC costing 1000, the average unchanged.
            const double avg_cost = btc_cur_value / btc_cur_amount;
            const double gain_usdt = neworderamount * f.btcprice_usdt - f.orderamount * avg_cost;
            book_sell(f.pairname, gain_usdt);
            btc_cur_value = btc_cur_value - avg_cost * f.orderamount;
            btc_cur_amount = btc_cur_amount - f.orderamount;
            btcpair.setamount(btc_cur_amount);
            if (texts)
                out.s_results.push_back(format("sold {0:6.4f} of planned amount of {1:6.4f} {2:s} for ${3:6.3f} - "
                                               "gain ${4:5.3f}",
                                               neworderamount, f.orderamount, f.pairname,
                                               neworderamount * f.btcprice_usdt, gain_usdt));
            f.orderprice = f.btcprice_usdt;
        } else if (f.ordertype == "sell") {
            const double neworderamount = f.fill_coin_sell(fees, spread);
            // The gain is the USDT the coins bring net of fees and spread, less what they cost at
            // the coin's buy price.
            const double gain_usdt = neworderamount * f.coinprice_usdt - f.orderamount * onepair.getbuyprice();
            book_sell(f.pairname, gain_usdt);
            onepair.setamount(onepair.getamount() - f.orderamount);
            // The BTC received enters the cost at the current BTC price, as BTC spent on a coin
            // buy leaves it.
            btc_cur_value = btc_cur_value + neworderamount * f.coinprice_btc * f.btcprice_usdt;
            btc_cur_amount = btc_cur_amount + neworderamount * f.coinprice_btc;
            btcpair.setamount(btc_cur_amount);
            if (texts)
                out.s_results.push_back(format("sold {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} "
                                               "(${4:6.2f}) - gain ${5:5.3f}",
                                               neworderamount, f.orderamount, f.pairname,
                                               neworderamount * f.coinprice_btc, neworderamount * f.coinprice_usdt,
                                               gain_usdt));
            f.orderprice = f.coinprice_btc;
        }
        // A coin buy without an amount, or an order of another type, fills nothing.

        if (store_btc) {
            // Runs after each order that passed begin_fill, even one that filled nothing, so the
            // pair holds the running amount and average; with no BTC held the buy price becomes 0.
            btcpair.setamount(btc_cur_amount);
            btcpair.setbuyprice(btc_cur_amount == 0 ? 0.0 : btc_cur_value / btc_cur_amount);
        }
        if (dbg >= 2) f.print_order("done order");
    }
    return out;
}

// Fills the same way, but reads and writes the BTC amount and average on the BTC/USDT pair itself
// for each order. Coin orders leave the BTC buy price as it is, fees are booked as no loss of
// their own, no per-coin results are kept, and the result lines are always built.
ExecutionResult executeOrders_old(RunContext& ctx, const SimFees& costs, double balance_usdt,
                                  const PairDict& pairsdict, const std::vector<TradeOrder>& tradeorders) {
    const int dbg = vt_getdebug();
    const double fees = costs.fees;
    const double spread = costs.spread;
    ExecutionResult out;
    double& balance = out.balance_usdt;
    balance = balance_usdt;

    auto book_sell = [&](double gain_usdt) {
        book_accumulators(ctx, gain_usdt);
        ctx.no_alltrades = ctx.no_alltrades + 1;
    };

    for (const TradeOrder& order : tradeorders) {
        VTPair& onepair = pair_of(pairsdict, order.orderpairname);
        VTPair& btcpair = pair_of(pairsdict, kBtcUsdt);
        Fill f(order, onepair, btcpair);
        if (!begin_fill(f, dbg)) continue;
        complete_order(f, dbg);

        if (f.ordertype == "buy" && f.is_btc()) {
            const double neworderamount = f.fill_btc_buy(balance, fees);
            // The new average is the old cost plus the USDT paid, over the BTC held after the fee.
            // Example: 0.1 that cost 2000, plus 0.05 bought at 30000 with fees 0.001: (2000 +
            // 1500) / 0.14995 ≈ 23341.
            const double oldbtccosts = btcpair.getamount() * btcpair.getbuyprice();
            btcpair.setamount(btcpair.getamount() + neworderamount);
            // The average cost needs BTC held after the buy; without it the buy price stays.
            if (btcpair.getamount() != 0)
                btcpair.setbuyprice((oldbtccosts + f.orderamount * f.btcprice_usdt) / btcpair.getamount());
            out.s_results.push_back(format("bought {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f}",
                                           neworderamount, f.orderamount, f.pairname,
                                           f.orderamount * f.btcprice_usdt));
            f.orderprice = f.btcprice_usdt;
        } else if (f.ordertype == "buy" && f.orderamount > 0) {
            const double neworderamount = f.fill_coin_buy(fees, spread);
            btcpair.setamount(btcpair.getamount() - f.orderamount * f.coinprice_btc);
            onepair.setamount(onepair.getamount() + neworderamount);
            onepair.setbuyprice(f.coinprice_usdt);
            out.s_results.push_back(format("bought {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} "
                                           "(${4:6.2f})",
                                           neworderamount, f.orderamount, f.pairname,
                                           f.orderamount * f.coinprice_btc, f.orderamount * f.coinprice_usdt));
            f.orderprice = f.coinprice_btc;
        } else if (f.ordertype == "sell" && f.is_btc()) {
            const double neworderamount = f.fill_btc_sell(balance, fees);
            // The gain values the BTC received after the fee at the price's rise over the buy
            // price: selling 0.05 at 30000, bought at 20000, fees 0.001, gives 0.04995 × 10000 =
            // 499.5.
            const double gain_usdt = neworderamount * (f.btcprice_usdt - btcpair.getbuyprice());
            book_sell(gain_usdt);
            btcpair.setamount(btcpair.getamount() - f.orderamount);
            out.s_results.push_back(format("sold {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} - "
                                           "gain ${4:4.2f}",
                                           neworderamount, f.orderamount, f.pairname,
                                           f.orderamount * f.btcprice_usdt, gain_usdt));
            f.orderprice = f.btcprice_usdt;
        } else if (f.ordertype == "sell") {
            const double neworderamount = f.fill_coin_sell(fees, spread);
            const double gain_usdt = neworderamount * (f.coinprice_usdt - onepair.getbuyprice());
            book_sell(gain_usdt);
            onepair.setamount(onepair.getamount() - f.orderamount);
            btcpair.setamount(btcpair.getamount() + neworderamount * f.coinprice_btc);
            out.s_results.push_back(format("sold {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} "
                                           "(${4:6.2f}) - gain ${5:4.2f}",
                                           neworderamount, f.orderamount, f.pairname,
                                           f.orderamount * f.coinprice_btc, f.orderamount * f.coinprice_usdt,
                                           gain_usdt));
            f.orderprice = f.coinprice_btc;
        }
        if (dbg >= 2) f.print_order("done order");
    }
    return out;
}

// Appends the coin, " $", the value without decimals and two blanks that part it from the next
// coin.
void append_coin_value(std::string& text, std::string_view coin, double value_usdt) {
    text += coin;
    text += " $";
    append_fixed(text, value_usdt, 0);
    text += "  ";
}

// The equity is the USDT balance plus each held pair at its last USDT price; it is stored in
// ctx.equity whether or not the text is asked for.
std::string checkequity(RunContext& ctx, const PairList& pairslist, double balance_usdt, bool text) {
    ctx.equity = balance_usdt;
    std::string s_coins;
    for (const auto& pair : pairslist) {
        const double amount_coin = pair->getamount();
        // Negated so that a NaN amount is skipped like 0 or a negative one.
        if (!(amount_coin > 0)) continue;
        const double price_usdt = std::get<2>(pair->getlastprices());
        ctx.equity = ctx.equity + amount_coin * price_usdt;
        if (text) append_coin_value(s_coins, pair->getcoinname(), amount_coin * price_usdt);
    }
    // Without text the caller reads only ctx.equity, and no text is built.
    if (!text) return {};
    std::string out = "current equity: $";
    append_fixed(out, ctx.equity, 2);
    out += ", current coins: ";
    out += s_coins.empty() ? std::string_view("--- no coins ---") : std::string_view(s_coins);
    return out;
}

void getownedpairslist(const PairList& coinlist, PairList& ownedpairs) {
    // Cleared first, so one list can be reused from call to call. BTC/USDT stays in even with no
    // BTC held, the other pairs only with an amount above 0.
    ownedpairs.clear();
    for (const auto& onepair : coinlist)
        if (onepair->getamount() > 0 || onepair->getpairname() == kBtcUsdt) ownedpairs.push_back(onepair);
}

PairList getownedpairslist(const PairList& coinlist) {
    PairList ownedpairs;
    getownedpairslist(coinlist, ownedpairs);
    return ownedpairs;
}

}  // namespace vt
