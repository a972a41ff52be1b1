// The portfolio of the rebalancing strategy: the coin shares and their table, and the
// rebalancing orders made from it.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/console.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"

namespace vt {

// ---- CoinShare and its table ----

CoinShare::CoinShare(std::string name_coin, double coin_amount, double price_coin_usdt)
    : pairname(std::move(name_coin)), amount(coin_amount), price_usdt(price_coin_usdt) {
    if (pairname.find("/USDT") != std::string::npos)
        coinname = replace_all(pairname, "/USDT", "");
    else if (pairname.find("/BTC") != std::string::npos)
        coinname = replace_all(pairname, "/BTC", "");
}

void CoinShare::calcshares(std::span<const std::string> portfolio_coins, std::string_view stablecoin,
                           double portfolio_bal, double stable_share, double var_share) {
    if (pairname == stablecoin) {
        share_should = stable_share;
    } else if (coinname &&
               std::find(portfolio_coins.begin(), portfolio_coins.end(), *coinname) != portfolio_coins.end()) {
        share_should = var_share;
    } else {
        share_should = 0.0;
    }
    share_is = portfolio_bal != 0.0 ? (amount * price_usdt) / portfolio_bal : 0.0;
}

double CoinShare::getsellamount(double portfolio_bal, double maxdiff) const {
    if (share_should == 0.0) return amount;
    if (price_usdt == 0.0) return 0.0;
    const double coinamount_should = (share_should * portfolio_bal) / price_usdt;
    if (amount < (1.0 + maxdiff) * coinamount_should) return 0.0;
    return amount - coinamount_should;
}

double CoinShare::getbuyamount(double portfolio_bal, double maxdiff) const {
    if (share_should == 0.0) return 0.0;
    if (price_usdt == 0.0) return 0.0;
    const double coinamount_should = (share_should * portfolio_bal) / price_usdt;
    if (amount > (1.0 - maxdiff) * coinamount_should) return 0.0;
    return coinamount_should - amount;
}

void CoinShares::set(CoinShare share) {
    for (CoinShare& entry : entries_) {
        if (entry.pairname == share.pairname) {
            entry = std::move(share);
            return;
        }
    }
    entries_.push_back(std::move(share));
}

const CoinShare* CoinShares::find(std::string_view key) const {
    for (const CoinShare& entry : entries_)
        if (entry.pairname == key) return &entry;
    return nullptr;
}

// ---- The coin-share table ----

SharesResult TradeRebalStrategy::strat_check_shares(PairDict& pairdict, double balance_usdt, double /*balance_btc*/,
                                                    std::ostream* /*logfile*/) {
    const std::string stablecoin = to_upper(cfg_text(config, "coin_stable"));
    const double stable_share = cfg_float(config, "coin_stable_share") / 100.0;
    const std::string coins_var = to_upper(cfg_text(config, "coins_var"));
    std::vector<std::string> portfolio_coins;
    for (std::string_view coin : split_all(coins_var, '_')) portfolio_coins.emplace_back(coin);
    const double var_share = (1.0 - stable_share) / static_cast<double>(portfolio_coins.size());
    auto is_variable = [&](const std::string& coin) {
        return std::find(portfolio_coins.begin(), portfolio_coins.end(), coin) != portfolio_coins.end();
    };

    SharesResult result;
    result.portfolio_bal = balance_usdt;
    result.shares.reserve(pairdict.size() + 1);
    result.shares.set(CoinShare(stablecoin, balance_usdt, 1.0));
    for (const auto& [pairname, onepair] : pairdict) {
        const double amount = onepair->getamount();
        if (amount == 0.0 && !is_variable(onepair->getcoinname())) continue;
        const double price_usdt = std::get<2>(onepair->getlastprices());
        result.portfolio_bal += amount * price_usdt;
        result.shares.set(CoinShare(pairname, amount, price_usdt));
    }

    for (CoinShare& share : result.shares) {
        share.calcshares(portfolio_coins, stablecoin, result.portfolio_bal, stable_share, var_share);
        if (dbg_module >= 6)
            strat_say(format("{0:10s}: value ${1:.0f}, share {2:4.1f}% (is), {3:4.1f}% (should)", share.pairname,
                             share.getbalance(), 100.0 * share.share_is, 100.0 * share.share_should));
    }
    return result;
}

// ---- The rebalancing orders ----

namespace {

enum class Side { buy, sell };

const char* side_text(Side side) { return side == Side::buy ? "buy" : "sell"; }

// The orders of one rebalancing, the BTC that they yield (btc_got, negative for BTC used) and the
// USDT balance that they leave.
//
// The plan counts in BTC, but the exchange fills the list one order after the other, each against
// the holdings that the orders before it left. So the list that leaves the strategy is put in the
// order in which the BTC flows: the coin sales (which bring BTC), then the BTC/USDT order when it
// buys BTC, then the coin buys (which use it), then the BTC/USDT order when it sells BTC. All
// BTC/USDT orders of the plan (the stable coin's surplus buy or shortfall sell, the top-up) are
// netted into that one order by vt_addorder, so no check sells BTC for USDT and buys it back: its
// amount is the BTC bought less the BTC sold (no order when they are equal), its price the
// BTC/USDT price that every BTC/USDT order of the plan carries. Coin sales keep the order of the
// table among themselves, and so do coin buys; a coin is never both sold and bought in one check,
// so vt_addorder merges no coin orders. What the plan computes (every order's amount and price,
// btc_got, the top-up, the balance, the console lines) does not depend on the list's order.
class Rebalancing {
public:
    Rebalancing(double balance_usdt, double price_btc_usdt, double dustlimit_usdt, int dbg_module)
        : balance_usdt_(balance_usdt), price_btc_usdt_(price_btc_usdt), dustlimit_(dustlimit_usdt), dbg_(dbg_module) {}

    // A coin traded against BTC on its own pair, when the trade is worth more than the dust
    // limit.
    void coin(const std::string& pairname, Side side, double amount, double price_btc, double price_usdt) {
        if (!(amount * price_usdt > dustlimit_)) return;
        order(side == Side::sell ? coin_sales_ : coin_buys_, pairname, side, amount, price_btc);
        const double btc = amount * price_btc;
        btc_got_ += side == Side::sell ? btc : -btc;
        say(side, amount, pairname, amount * price_usdt);
    }
    // The BTC of the portfolio (the entry BTC/USDT) places no order of its own: BTC above its
    // band after a sale decision (`side` sell) is BTC that the other orders can use, BTC below it
    // after a buy decision (`side` buy) is BTC that they have to bring, one BTC counting as one
    // BTC. A difference worth no more than the dust limit counts nothing.
    void btc(Side side, double amount_btc, double price_usdt) {
        if (!(amount_btc * price_usdt > dustlimit_)) return;
        btc_got_ += side == Side::sell ? amount_btc : -amount_btc;
    }
    // The stable coin above its band (BTC bought with the surplus) or below it (BTC sold for the
    // shortfall), when the difference is worth more than the dust limit.
    void stable(bool above, double amount_usdt) {
        if (price_btc_usdt_ == 0.0 || !(amount_usdt > dustlimit_)) return;
        btc_order(above ? Side::buy : Side::sell, amount_usdt / price_btc_usdt_);
    }
    // The BTC top-up: a BTC/USDT buy when the orders yield less than kBtcTopUp BTC. It leaves
    // the balance as it is.
    void topup() {
        if (price_btc_usdt_ == 0.0 || !(btc_got_ < rebal::kBtcTopUp)) return;
        order(btc_usdt_, "BTC/USDT", Side::buy, std::max(rebal::kBtcTopUp, -btc_got_), price_btc_usdt_);
    }

    // The market-drop sell-off of a coin: its whole holding sold against BTC, when it is worth
    // more than the dust limit.
    void dropsale(const std::string& pairname, double amount, double price_btc, double price_usdt) {
        if (!(amount * price_usdt > dustlimit_)) return;
        order(coin_sales_, pairname, Side::sell, amount, price_btc);
        btc_got_ += amount * price_btc;
        if (dbg_ >= 6)
            strat_say(format("- badbear: sell {0} {1:s} for ${2:.0f}", amount, pairname, amount * price_usdt));
    }
    // The end of the sell-off: the BTC of the coins sold and the BTC held (`btc_held`) sold on
    // BTC/USDT in one order, when they are worth more than the dust limit. The balance is left as
    // it is.
    void dropsale_btc(double btc_held) {
        const double amount_btc = btc_got_ + btc_held;
        if (price_btc_usdt_ == 0.0 || !(amount_btc * price_btc_usdt_ > dustlimit_)) return;
        order(btc_usdt_, "BTC/USDT", Side::sell, amount_btc, price_btc_usdt_);
        if (dbg_ >= 6)
            strat_say(format("- badbear: sell {0} {1:s} for ${2:.0f}", amount_btc, "BTC/USDT",
                             amount_btc * price_btc_usdt_));
    }

    // The balance and the list: coin sales, a net BTC/USDT buy, coin buys, a net BTC/USDT sale.
    RebalancingResult finish() {
        RebalancingResult result{balance_usdt_, std::move(coin_sales_)};
        TradeOrderList& orderlist = result.orderlist;
        const bool buys_btc = !btc_usdt_.empty() && btc_usdt_.front().ordertype == "buy";
        orderlist.reserve(orderlist.size() + coin_buys_.size() + btc_usdt_.size());
        if (buys_btc) rebal::vt_addorder(orderlist, btc_usdt_.front());
        for (const TradeOrder& buy : coin_buys_) rebal::vt_addorder(orderlist, buy);
        if (!btc_usdt_.empty() && !buys_btc) rebal::vt_addorder(orderlist, btc_usdt_.front());
        return result;
    }

private:
    // A BTC/USDT order of the stable coin at the BTC/USDT price, booked in BTC and in USDT.
    void btc_order(Side side, double amount_btc) {
        order(btc_usdt_, "BTC/USDT", side, amount_btc, price_btc_usdt_);
        const double usdt = amount_btc * price_btc_usdt_;
        if (side == Side::buy) {
            btc_got_ += amount_btc;
            balance_usdt_ -= usdt;
        } else {
            btc_got_ -= amount_btc;
            balance_usdt_ += usdt;
        }
        say(side, amount_btc, "BTC/USDT", usdt);
    }
    // Queues an order on one of the three lists; vt_addorder nets the BTC/USDT orders into one.
    static void order(TradeOrderList& orders, const std::string& pairname, Side side, double amount, double price) {
        rebal::vt_addorder(orders, TradeOrder(pairname, side_text(side), amount, price, -1, TradeOrder::NOTHING));
    }
    void say(Side side, double amount, std::string_view pairname, double value_usdt) const {
        if (dbg_ >= 6)
            strat_say(format("- {0:s} {1} {2:s} for ${3:.0f}", side_text(side), amount, pairname, value_usdt));
    }

    double balance_usdt_;
    double price_btc_usdt_;
    double dustlimit_;
    int dbg_;
    double btc_got_ = 0.0;
    TradeOrderList coin_sales_;  // in table order
    TradeOrderList coin_buys_;   // in table order
    TradeOrderList btc_usdt_;    // the BTC/USDT orders of the plan, netted: at most one
};

const VTPair& pair_of(const PairDict& pairdict, const std::string& pairname) {
    const auto it = pairdict.find(pairname);
    if (it == pairdict.end())
        throw std::out_of_range("strat_calc_rebalancing: no pair " + pairname + " in the pair dictionary");
    return *it->second;
}

}  // namespace

RebalancingResult TradeRebalStrategy::strat_calc_rebalancing(PairDict& pairdict, double balance_usdt,
                                                             const CoinShares& coinshares, double portfolio_bal,
                                                             std::ostream* /*logfile*/) {
    const double maxdiff = cfg_float(config, "coins_max_diff") / 100.0;
    const double dustlimit_usdt = cfg_float(config, "dustlimit_usdt");
    const double price_btc_usdt = std::get<2>(btcpair_of(pairdict, "strat_calc_rebalancing").getlastprices());
    Rebalancing run(balance_usdt, price_btc_usdt, dustlimit_usdt, dbg_module);

    // A market in free fall (badbear) with the drop check on: everything held is sold, and the
    // BTC goes to USDT.
    if (i_range <= -2 && cfg_isyes(config, "use_drop_check")) {
        double btc_held = 0.0;
        for (const CoinShare& share : coinshares) {
            if (share.pairname == "USDT" || !(share.amount > 0.0)) continue;
            if (share.pairname == "BTC/USDT") {
                btc_held = share.amount;
                continue;
            }
            const auto [ts, price_coin_btc, price_coin_usdt] = pair_of(pairdict, share.pairname).getlastprices();
            run.dropsale(share.pairname, share.amount, price_coin_btc, price_coin_usdt);
        }
        run.dropsale_btc(btc_held);
        return run.finish();
    }

    // The sell pass, then the buy pass, each in the order of the table.
    for (const Side side : {Side::sell, Side::buy}) {
        const bool sell = side == Side::sell;
        for (const CoinShare& share : coinshares) {
            const double amount_diff =
                sell ? share.getsellamount(portfolio_bal, maxdiff) : share.getbuyamount(portfolio_bal, maxdiff);
            if (!(amount_diff > 0.0)) continue;
            if (share.pairname == "USDT") {
                run.stable(sell, amount_diff);
                continue;
            }
            const auto [ts, price_coin_btc, price_coin_usdt] = pair_of(pairdict, share.pairname).getlastprices();
            if (share.pairname == "BTC/USDT")
                run.btc(side, amount_diff, price_coin_usdt);
            else
                run.coin(share.pairname, side, amount_diff, price_coin_btc, price_coin_usdt);
        }
    }
    run.topup();
    return run.finish();
}

}  // namespace vt
