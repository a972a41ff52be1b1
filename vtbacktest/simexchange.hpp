#pragma once
// The backtester's simulated exchange: order lists filled at each pair's last prices with the
// backtest's fee and spread, the books of a run (trade accumulators, coin result records), the
// equity check and the owned-pair list.
//
// Holdings live in the VTPair objects; the USDT balance is handed in and back. "BTC/USDT" is
// traded against the USDT balance, every other pair (a coin quoted in BTC) against the BTC
// holding. Everything a run changes besides the pairs is kept in a RunContext that the caller
// owns, so runs on separate contexts, pairs and strategies can proceed side by side.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/ordered_map.h>

#include "vthelper/tradeorder.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt {

// The pair that bridges BTC and USDT.
inline constexpr char kBtcUsdt[] = "BTC/USDT";

// Fee and spread of every fill, as fractions (the configuration's per cent divided by 100).
struct SimFees {
    double fees = 0.0;
    double spread = 0.0;
};

// What one backtest run changes besides its pairs and its strategy.
struct RunContext {
    // Trade accumulators.
    double sum_win = 0.0;           // USDT, the winning gains
    double sum_loss = 0.0;          // USDT, kept positive: the losses and the buy fees
    std::int64_t no_wintrades = 0;  // winning sales
    std::int64_t no_alltrades = 0;  // all sales
    double sumsq = 0.0;             // ulcer sum of the run's steps
    // The account value of the last equity check (checkequity); the driver sets the start
    // balance before the first run.
    double equity = 1000.0;

    // The trade accumulators to 0 (equity stays), as every run starts.
    void reset_accumulators() {
        sum_win = 0.0;
        sum_loss = 0.0;
        no_wintrades = 0;
        no_alltrades = 0;
        sumsq = 0.0;
    }
};

// The results of one pair in one run; only sales change them.
struct CoinResult {
    std::string pairname;
    double win = 0.0;         // sum of the gains of 0 or more
    double loss = 0.0;        // sum of the losses, negative
    double total = 0.0;       // win + loss
    std::int64_t trades = 0;  // sales
};

// Pair name to coin result record, in the order of the run's pair list.
using CoinResults = tsl::ordered_map<std::string, CoinResult>;

// What executeOrders returns: the result texts of the filled orders, then the USDT balance.
struct ExecutionResult {
    std::vector<std::string> s_results;
    double balance_usdt = 0.0;
};

// Fills `tradeorders` one after the other at the last prices of each order's pair (the order's
// own price is ignored): "buy" and "sell" fill (exact lower case), any other type fills
// nothing. A sell of 0 or less sells the whole holding; costs above 0 set the amount only when
// the amount is 0 or less. Buys are cut to what the balance (BTC/USDT) or the BTC held (a coin)
// can pay; sells to the holding. The fee (and for a coin the spread) comes off what is
// received. Buy fees and spreads in USDT go to sum_loss; every sale books its gain (a gain of 0
// or more is a win) into the accumulators and the pair's record in `coin_results`. The BTC
// pair's buy price is the average USDT cost of the BTC held, refreshed after every order (0.0
// once no BTC is held); a coin's buy price is the USDT price of its last buy.
//
// Cases that the fill cannot price are settled so: an order whose pair price is not above 0
// (the BTC/USDT price for BTC/USDT, the price in BTC for a coin) is skipped without a fill, with
// a debug line from level 1; a coin buy whose amount is still not above 0 once the costs are
// taken into account fills nothing; a BTC/USDT sell while no BTC is held fills 0 and changes
// nothing, the BTC buy price included.
//
// Debug lines ("DBG ...") go to the console from debug level 2. With `texts` false no result
// text is made (the list stays empty); everything else is the same. A pair map without
// "BTC/USDT" or an order of a pair not in it throws std::out_of_range, a sale of a pair without
// a record as well; nothing is caught, so what earlier orders changed stays changed.
ExecutionResult executeOrders(RunContext& ctx, const SimFees& costs, double balance_usdt, const PairDict& pairsdict,
                              const std::vector<TradeOrder>& tradeorders, CoinResults& coin_results,
                              bool texts = true);

// The older three-argument fill, kept beside executeOrders: the BTC pair's amount is read and
// changed afresh by every order, its buy price changes only on a BTC/USDT buy (the USDT spent on
// all BTC held over the BTC held; left as it was when no BTC is held after the buy), buys book
// no fees, a sale's gain is the amount after the fee times (price - buy price), and no coin
// result records are kept. Its texts differ as told in the source. The same settled cases as
// executeOrders, except that a BTC/USDT sell of no BTC fills 0 and books a gain of 0 like any
// other sale of nothing.
ExecutionResult executeOrders_old(RunContext& ctx, const SimFees& costs, double balance_usdt,
                                  const PairDict& pairsdict, const std::vector<TradeOrder>& tradeorders);

// Values the account: ctx.equity = `balance_usdt` plus amount × last USDT price of every pair
// of `pairslist` that holds more than 0 (summed in list order, stored after each pair), and
// returns "current equity: $<equity .2f>, current coins: <coin text>", the coin text holding
// "<coin> $<value .0f>  " per held pair or "--- no coins ---". With `text` false it returns the
// empty text and makes none.
std::string checkequity(RunContext& ctx, const PairList& pairslist, double balance_usdt, bool text = true);
// One held coin of such a text: "<coin> $<value .0f>  " appended to `text`.
void append_coin_value(std::string& text, std::string_view coin, double value_usdt);

// The pairs of `coinlist` that hold more than 0, and "BTC/USDT" whatever it holds, in list order.
PairList getownedpairslist(const PairList& coinlist);
// The same into `ownedpairs` (emptied first), so that a run can reuse one list.
void getownedpairslist(const PairList& coinlist, PairList& ownedpairs);

}  // namespace vt
