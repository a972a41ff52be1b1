/*
 * Reduces an order list to one summary line. For each order, the pair is upper-cased and the type
 * lower-cased. coin_of then takes the coin out of USDT- or BTC-quoted pairs, and the coin plus ",
 * " is added to the sells or the buys text. The trailing separators are then cut off, and the two
 * parts are joined with the sells first. At debug level 1, every order and the final pieces are
 * also printed through print_line.
 */
#include "vthelper/tradeorder.hpp"

#include "platform/text/format.hpp"
#include "vthelper/common.hpp"
#include "vthelper/internal.hpp"

namespace vt {
namespace {

// The coin of a pair quoted in USDT or BTC (every "/USDT", else every "/BTC" removed);
// nothing for a pair quoted in anything else.
bool coin_of(const std::string& pair_upper, std::string& coin) {
    // "/USDT" is tested first, so "BTC/USDT" yields "BTC" rather than being treated as a BTC
    // quote.
    const char* quote = nullptr;
    if (pair_upper.find("/USDT") != std::string::npos)
        quote = "/USDT";
    else if (pair_upper.find("/BTC") != std::string::npos)
        quote = "/BTC";
    else
        return false;
    std::string_view q(quote);
    coin.clear();
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = pair_upper.find(q, pos);
        // This appends the text between the current position and the next match, or the rest of
        // the pair when there is no match. For "ETH/BTC" it appends "ETH", skips past the match to
        // position 7, and then appends the empty remainder.
        coin.append(pair_upper, pos, hit == std::string::npos ? std::string::npos : hit - pos);
        if (hit == std::string::npos) break;
        pos = hit + q.size();
    }
    return true;
}

// Only a final ", " is removed. For example, "XRP, ETH, " becomes "XRP, ETH", and text shorter
// than two characters is left as it is.
void drop_trailing_separator(std::string& text) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, ", ") == 0) text.resize(text.size() - 2);
}

}  // namespace

std::string hlp_orderlist2str(const std::vector<TradeOrder>& orderlist) {
    const bool debug = hlpr_getdebug() == 1;
    std::string sells, buys, result;
    // The coin buffer is reused for every order; coin_of clears it before filling it.
    std::string coin;
    for (const TradeOrder& order : orderlist) {
        if (debug) {
            detail::print_line("Order:");
            detail::print_line(format("- pairname:    {}", order.orderpairname));
            detail::print_line(format("- ordertype:   {}", order.ordertype));
            detail::print_line(format("- orderamount: {}", order.orderamount));
            detail::print_line(format("- orderprice:  {}", order.orderprice));
            detail::print_line(format("- ordercosts:  {}", order.ordercosts));
            detail::print_line(format("- flags: {}", order.flags));
        }
        std::string pair = detail::to_upper(order.orderpairname);
        std::string type = detail::to_lower(order.ordertype);
        std::string* target = type == "buy" ? &buys : type == "sell" ? &sells : nullptr;
        // When the type is neither buy nor sell, target is null and coin_of is not called at all.
        // A pair with any other quote adds nothing.
        if (target && coin_of(pair, coin)) {
            *target += coin;
            *target += ", ";
        }
    }
    drop_trailing_separator(buys);
    drop_trailing_separator(sells);
    if (!sells.empty()) {
        result = "sells: " + sells;
        // The two-space gap goes in only when both parts are present.
        if (!buys.empty()) result += "  ";
    }
    if (!buys.empty()) result += "buys: " + buys;
    if (result.empty()) result = "-- no orders --";
    if (debug && !orderlist.empty()) {
        detail::print_line("Result:");
        detail::print_line(format("s_sells:   {}", sells));
        detail::print_line(format("s_buys:    {}", buys));
        detail::print_line(format("s_orders:  {}", result));
    }
    return result;
}

}  // namespace vt
