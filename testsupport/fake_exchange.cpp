/*
 * Serves an in-process imitation of two exchange REST APIs over a local HTTP server, choosing
 * between them by the flavor each instance is built with, for tests of an exchange client. Tests
 * seed markets, tickers, balances, order books and candles through the public setters, then start
 * the server. Afterwards they read back the recorded requests, the orders and the balances. Every
 * request passes through serve, which sleeps out any configured delay, records the request, checks
 * the signature of private paths with this file's own SHA-256 and HMAC, applies injected answers,
 * and then hands over to the flavor's router. Handlers and public methods share State under its
 * one mutex, and orders placed through the routes move held and free balances that fill_order can
 * move further.
 */
#include "testsupport/fake_exchange.hpp"

#include "platform/text/strings.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/clock/clock.hpp"
#include "testsupport/local_server.hpp"

namespace vt::testing {
namespace {

using json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------
// SHA-256 / HMAC / base64 of the fake's own, so that a signing fault of the client cannot hide
// behind a shared implementation.

class Sha256 {
public:
    // Feeds bytes into a 64-byte block buffer and compresses each full block at once, so input
    // split across any number of calls hashes the same as one call. length_ counts bytes for the
    // final padding.
    void update(const unsigned char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            buffer_[fill_++] = data[i];
            if (fill_ == 64) {
                block(buffer_.data());
                fill_ = 0;
            }
        }
        length_ += n;
    }
    void update(const std::string& s) { update(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }
    // Finishes the hash in the object's own state: a 0x80 byte, zeros until 56 bytes of the block
    // are filled, then the bit length as 8 big-endian bytes, which ends exactly on a block
    // boundary. bits is taken first because update also adds the padding to length_. For "abc",
    // bits is 24, 52 zeros follow the 0x80, and the last byte is 0x18. The object then holds
    // padded state, so it yields one digest.
    std::string digest() {
        std::uint64_t bits = length_ * 8;
        unsigned char pad = 0x80;
        update(&pad, 1);
        unsigned char zero = 0;
        while (fill_ != 56) update(&zero, 1);
        unsigned char len[8];
        for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        update(len, 8);
        // Writes the eight state words big-endian into 32 raw bytes; callers encode them as hex or
        // base64.
        std::string out(32, '\0');
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<char>(h_[i] >> (24 - 8 * j));
        return out;
    }

private:
    // Rotate right. Every call here passes n within 1..31, so the left shift by 32 - n is defined.
    static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void block(const unsigned char* p) {
        static const std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        // Message schedule: the block's 16 big-endian words, then 48 more words, each derived from
        // four earlier ones.
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (std::uint32_t(p[4 * i]) << 24) | (std::uint32_t(p[4 * i + 1]) << 16) | (std::uint32_t(p[4 * i + 2]) << 8) |
                   std::uint32_t(p[4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // 64 rounds mix the schedule into working copies of the state. Their sums are added back
        // at the end so that consecutive blocks chain.
        std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e, h_[5] += f, h_[6] += g, h_[7] += h;
    }

    std::array<std::uint32_t, 8> h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // Partial block between calls; fill_ counts its bytes and stays within 0..63 outside update.
    std::array<unsigned char, 64> buffer_{};
    std::size_t fill_ = 0;
    std::uint64_t length_ = 0;
};

// One-shot hash returning 32 raw bytes. A fresh object is used for each call because digest leaves
// its object padded.
std::string sha256(const std::string& data) {
    Sha256 s;
    s.update(data);
    return s.digest();
}

// Lower-case hex of raw bytes, two characters per byte with the high nibble first; the binance
// flavor compares signatures in this form.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Base64 with '=' padding. Each full group of three bytes becomes four characters. A tail of one
// byte gives two characters and "==", and a tail of two gives three and "=". For "M" (0x4D), v is
// 0x4D0000, which gives indexes 19 and 16, so the result is "TQ==". Empty input gives an empty
// string.
std::string b64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16) |
                     (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Decimal text as the exchanges send numbers ("0.00012", "30000").
std::string num(double v) {
    // Prints twelve fixed decimals, then cuts trailing zeros and a bare point. 0.00012 prints as
    // "0.000120000000" and ends as "0.00012"; 30000 goes from "30000.000000000000" to "30000." to
    // "30000". Tiny negatives print as "-0", which is turned into "0".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

// True when value is a whole multiple of step within a tolerance of 1e-6 steps, which absorbs
// binary rounding: 0.3 / 0.1 gives 2.9999999999999996, close enough to 3. A step that is zero,
// negative or NaN imposes no constraint.
bool on_step(double value, double step) {
    if (!(step > 0)) return true;
    double n = value / step;
    return std::fabs(n - std::round(n)) <= 1e-6;
}

// strtod must consume the whole text and give a finite number. "1.5" passes; "1.5x", "", "inf" and
// "nan" fail. Except for empty text, out is overwritten even when false is returned.
bool parse_number(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(out);
}

// Accepts only unsigned decimal digits, at most 18 of them, so stoll cannot overflow: the largest
// accepted value, 999999999999999999, is below 2^63. Signs, spaces and empty text fail. On failure
// out is left untouched, which lets callers keep a default.
bool parse_whole(const std::string& text, std::int64_t& out) {
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = std::stoll(text);
    return true;
}

// A refusal: the HTTP status and the exchange's code and text.
struct Refusal {
    // HTTP status of the refusal. The kucoin flavor answers most refusals with 200 and puts the
    // failure in code.
    int status;
    // Exchange code as text; refuse turns binance's negative codes into JSON numbers.
    std::string code;
    std::string message;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

struct FakeExchange::State {
    // Selects the flavor for routing, signature checks, answer wrapping and error codes. The
    // constructor sets it.
    bool kucoin = true;
    // Guards the fields below. The request handler holds it while it answers, and each public
    // FakeExchange method that touches State holds it too.
    mutable std::mutex mutex;
    // Wakes handlers that are sleeping out a delay; their wait ends early only once stopping is
    // set.
    std::condition_variable wake;
    bool stopping = false;
    LocalServer server;

    // Credentials the signatures are checked against until set_credentials replaces them.
    std::string key = "fake-api-key-7c1e";
    std::string secret = "fake-api-secret-90d2f1";
    std::string passphrase = "fake-passphrase-3a";

    std::vector<Market> markets;
    // Symbol to (bid, ask); either side may be absent. Market buys fill at the ask and market
    // sells at the bid.
    std::map<std::string, std::pair<std::optional<double>, std::optional<double>>> tickers;
    // In order of first setting; a deque, so that a new coin leaves the references to the others
    // valid (an order moves the balances of its base and quote coin through two references).
    std::deque<std::pair<std::string, Balance>> balances;
    // Symbol to (asks, bids), kept in the order set_order_book received them; levels are served in
    // that order.
    std::map<std::string, std::pair<std::vector<Level>, std::vector<Level>>> books;
    // (symbol, short timeframe such as "1m") to candles, sorted by time ascending by set_candles.
    std::map<std::pair<std::string, std::string>, std::vector<Candle>> candles;
    // Every order placed, in placement order, including closed and canceled ones. Pointers from
    // order() are used only within the locked call that obtained them.
    std::vector<Order> orders;
    // Counter for the ids of both flavors; it advances only when a placement succeeds.
    std::uint64_t next_order = 1;
    // How a newly placed limit order fills; market orders fill completely whatever the mode.
    Fill fill = Fill::Full;
    double partial_fraction = 0.5;
    // Added to the clock's milliseconds, so tests can skew server time against the client's
    // timestamps.
    std::int64_t time_offset = 0;
    // An injected answer for paths starting with prefix, used up one request at a time until times
    // reaches zero.
    struct Failure {
        std::string prefix;
        Refusal refusal;
        int times;
        // a raw answer instead of the exchange's error body
        std::optional<std::string> body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    // Checked in the order added; the first match with uses left answers the request.
    std::vector<Failure> failures;
    // Path prefix to seconds of sleep before a request is handled; the longest matching delay
    // applies.
    std::vector<std::pair<std::string, double>> delays;
    // Every request seen, including those refused for their signature.
    std::vector<Request> requests;

    // Current time in whole milliseconds: the clock's seconds times 1000, floored, plus the test's
    // offset.
    std::int64_t server_ms() const {
        return static_cast<std::int64_t>(std::floor(vt::current_clock().now() * 1000.0)) + time_offset;
    }
    const Market* market_by_symbol(const std::string& symbol) const {
        for (const auto& m : markets)
            if (m.symbol == symbol) return &m;
        return nullptr;
    }
    // Finds a coin's balance and appends a zero one if the coin is absent, so a trade in an unseen
    // coin creates it.
    Balance& balance(const std::string& coin) {
        for (auto& [c, b] : balances)
            if (c == coin) return b;
        balances.emplace_back(coin, Balance{});
        return balances.back().second;
    }
    Order* order(const std::string& id) {
        for (auto& o : orders)
            if (o.id == id) return &o;
        return nullptr;
    }
    // Splits "BTC/USDT" into "BTC" and "USDT". For a symbol without '/', both return the whole
    // symbol, because npos + 1 wraps to 0.
    static std::string base_of(const std::string& symbol) { return symbol.substr(0, symbol.find('/')); }
    static std::string quote_of(const std::string& symbol) { return symbol.substr(symbol.find('/') + 1); }

    // Moves the balances for `qty` more filled of order `o` (its funds are already held).
    void book_fill(Order& o, double qty) {
        // A zero or negative quantity changes nothing. fill_order passes one when asked for less
        // than is already filled.
        if (qty <= 0) return;
        Balance& base = balance(base_of(o.symbol));
        Balance& quote = balance(quote_of(o.symbol));
        // A buy consumes held quote (qty times the order's price) and credits base; a sell
        // consumes held base and credits quote. For a buy of 2 at price 10 with qty 0.5, 5 leaves
        // quote.used and 0.5 is added to base.free.
        if (o.side == "buy") {
            quote.used -= qty * o.price;
            base.free += qty;
        } else {
            base.used -= qty;
            quote.free += qty * o.price;
        }
        o.filled += qty;
        // Within 1e-12 of the amount counts as complete. filled is snapped to the amount so that
        // release later sees a remainder of exactly zero.
        if (o.filled >= o.amount - 1e-12) {
            o.filled = o.amount;
            o.status = "closed";
        }
    }
    // Returns the unfilled rest of an order from held to free, as a cancel does. For a buy of 2 at
    // 10 with 0.5 filled, rest is 1.5, so 15 quote goes back to free. Filled parts stay traded.
    void release(Order& o) {
        double rest = o.amount - o.filled;
        Balance& base = balance(base_of(o.symbol));
        Balance& quote = balance(quote_of(o.symbol));
        if (o.side == "buy") {
            quote.used -= rest * o.price;
            quote.free += rest * o.price;
        } else {
            base.used -= rest;
            base.free += rest;
        }
    }

    // Places an order, or says why not.
    std::optional<Refusal> place(const std::string& symbol, const std::string& side, const std::string& type,
                                 double amount, std::optional<double> price, bool kucoin, Order& placed) {
        // Checks run in a fixed order and the first failure decides the answer; nothing is held
        // and no id is used until all of them pass. Each check returns the kucoin or the binance
        // form of the same refusal.
        const Market* m = market_by_symbol(symbol);
        if (!m || !m->trading)
            return kucoin ? Refusal{200, "900001", "Symbol [" + symbol + "] Not Exists"} : Refusal{400, "-1121", "Invalid symbol."};
        if (side != "buy" && side != "sell")
            return kucoin ? Refusal{200, "400100", "side invalid"} : Refusal{400, "-1100", "Illegal characters found in parameter 'side'."};
        // !(amount > 0) also rejects NaN. The amount must be a multiple of the market's step and
        // not below its minimum.
        if (!(amount > 0) || !on_step(amount, m->amount_step) || amount < m->min_amount)
            return kucoin ? Refusal{200, "400100", "Order size increment invalid."} : Refusal{400, "-1013", "Filter failure: LOT_SIZE"};
        double p = 0.0;
        if (type == "limit") {
            if (!price || !(*price > 0) || !on_step(*price, m->price_step))
                return kucoin ? Refusal{200, "400100", "Order price increment invalid."}
                              : Refusal{400, "-1013", "Filter failure: PRICE_FILTER"};
            p = *price;
        } else if (type == "market") {
            // Market orders take their price from the ticker: a buy at the ask (second), a sell at
            // the bid (first). Without that side the order is refused.
            auto it = tickers.find(symbol);
            std::optional<double> quote_price;
            if (it != tickers.end()) quote_price = side == "buy" ? it->second.second : it->second.first;
            if (!quote_price) return kucoin ? Refusal{200, "400100", "No liquidity."} : Refusal{400, "-2010", "Market is closed."};
            p = *quote_price;
        } else {
            return kucoin ? Refusal{200, "400100", "type invalid"} : Refusal{400, "-1116", "Invalid orderType."};
        }
        // The notional check compares amount times the resolved price against the minimum cost,
        // and runs only when a minimum is set. With min_cost 10, 0.001 at 30000 costs 30 and
        // passes.
        if (m->min_cost > 0 && amount * p < m->min_cost)
            return kucoin ? Refusal{200, "400100", "Order funds invalid."} : Refusal{400, "-1013", "Filter failure: NOTIONAL"};
        Balance& base = balance(base_of(symbol));
        Balance& quote = balance(quote_of(symbol));
        // Buys need amount times price in free quote, sells need the amount in free base. The
        // 1e-12 of slack lets exactly funded orders through despite rounding.
        const bool covered = side == "buy" ? quote.free + 1e-12 >= amount * p : base.free + 1e-12 >= amount;
        if (!covered)
            return kucoin ? Refusal{200, "200004", "Balance insufficient!"}
                          : Refusal{400, "-2010", "Account has insufficient balance for requested action."};
        // Holds the funds before any fill; book_fill and release then take from these held
        // amounts.
        if (side == "buy") {
            quote.free -= amount * p;
            quote.used += amount * p;
        } else {
            base.free -= amount;
            base.used += amount;
        }
        Order o;
        char id[32];
        // Kucoin ids are a fixed prefix followed by 20 lower-case hex digits of the counter.
        // Binance ids are decimal, 1000000 plus the counter, so the first is "1000001";
        // binance_order reads them back as numbers.
        if (kucoin)
            std::snprintf(id, sizeof id, "65a1%020llx", static_cast<unsigned long long>(next_order++));
        else
            std::snprintf(id, sizeof id, "%llu", static_cast<unsigned long long>(1000000 + next_order++));
        o.id = id;
        o.symbol = symbol;
        o.side = side;
        o.type = type;
        o.amount = amount;
        o.price = p;
        o.status = "open";
        o.created_ms = server_ms();
        // Market orders, and limit orders in Full mode, fill at once and close. Partial fills
        // amount times partial_fraction. Any other mode leaves a limit order open and unfilled.
        if (type == "market" || fill == Fill::Full) {
            book_fill(o, amount);
        } else if (fill == Fill::Partial) {
            book_fill(o, amount * partial_fraction);
        }
        // Stored before it is copied out, so the answer shows the status after the fill.
        orders.push_back(o);
        placed = o;
        return std::nullopt;
    }

    void serve(const httplib::Request& req, httplib::Response& res);
    std::optional<Refusal> check_kucoin_signature(const httplib::Request& req);
    std::optional<Refusal> check_binance_signature(const httplib::Request& req);
    void answer(httplib::Response& res, const json& data);
    void refuse(httplib::Response& res, const Refusal& r);
    void serve_kucoin(const httplib::Request& req, httplib::Response& res);
    void serve_binance(const httplib::Request& req, httplib::Response& res);
    const Market* market_by_kucoin_id(const std::string& id) const;
    const Market* market_by_binance_id(const std::string& id) const;
};

namespace {

// Market ids of the flavors.
std::string kucoin_id(const std::string& symbol) {
    std::string s = symbol;
    // "BTC/USDT" becomes "BTC-USDT".
    std::replace(s.begin(), s.end(), '/', '-');
    return s;
}
std::string binance_id(const std::string& symbol) {
    std::string s = symbol;
    // "BTC/USDT" becomes "BTCUSDT"; market_by_binance_id takes the first market whose id matches
    // this form.
    s.erase(std::remove(s.begin(), s.end(), '/'), s.end());
    return s;
}

// An order in the kucoin shape: numbers as strings, dealFunds as filled times price, isActive
// while open and cancelExist once canceled. Market orders show price "0", and the fee fields are
// fixed at zero in the quote coin.
json kucoin_order(const FakeExchange::Order& o) {
    json j;
    j["id"] = o.id;
    j["symbol"] = kucoin_id(o.symbol);
    j["opType"] = "DEAL";
    j["type"] = o.type;
    j["side"] = o.side;
    j["price"] = o.type == "market" ? "0" : num(o.price);
    j["size"] = num(o.amount);
    j["funds"] = "0";
    j["dealFunds"] = num(o.filled * o.price);
    j["dealSize"] = num(o.filled);
    j["fee"] = "0";
    j["feeCurrency"] = o.symbol.substr(o.symbol.find('/') + 1);
    j["stp"] = "";
    j["timeInForce"] = "GTC";
    j["postOnly"] = false;
    j["hidden"] = false;
    j["channel"] = "API";
    j["clientOid"] = "";
    j["isActive"] = o.status == "open";
    j["cancelExist"] = o.status == "canceled";
    j["createdAt"] = o.created_ms;
    j["tradeType"] = "TRADE";
    return j;
}

// An order in the binance shape. with_fills selects the placement answer, with transactTime and a
// fills list holding one aggregate fill when anything filled, over the query form with time and
// updateTime. orderId is the decimal id read back as a number.
json binance_order(const FakeExchange::Order& o, bool with_fills) {
    json j;
    j["symbol"] = binance_id(o.symbol);
    j["orderId"] = std::stoll(o.id);
    j["orderListId"] = -1;
    j["clientOrderId"] = "fake" + o.id;
    if (with_fills) {
        j["transactTime"] = o.created_ms;
    } else {
        j["time"] = o.created_ms;
        j["updateTime"] = o.created_ms;
    }
    j["price"] = o.type == "market" ? "0.00000000" : num(o.price);
    j["origQty"] = num(o.amount);
    j["executedQty"] = num(o.filled);
    j["cummulativeQuoteQty"] = num(o.filled * o.price);
    // closed maps to FILLED and canceled to CANCELED; an open order maps to PARTIALLY_FILLED once
    // some of it is filled, otherwise to NEW.
    j["status"] = o.status == "closed" ? "FILLED" : o.status == "canceled" ? "CANCELED" : o.filled > 0 ? "PARTIALLY_FILLED" : "NEW";
    j["timeInForce"] = "GTC";
    j["type"] = to_upper(o.type);
    j["side"] = to_upper(o.side);
    if (with_fills) {
        j["fills"] = json::array();
        if (o.filled > 0)
            j["fills"].push_back({{"price", num(o.price)}, {"qty", num(o.filled)}, {"commission", "0"}, {"commissionAsset", "BNB"}});
    }
    return j;
}

// At most limit levels, taken from the front in stored order, each as a [price, amount] pair of
// strings.
json levels_json(const std::vector<FakeExchange::Level>& levels, std::size_t limit) {
    json out = json::array();
    for (std::size_t i = 0; i < levels.size() && i < limit; ++i) out.push_back({num(levels[i].price), num(levels[i].amount)});
    return out;
}

// Pairs of a kucoin candle type and the short timeframe name that keys candles; the binance flavor
// accepts the short names as its intervals.
const char* kucoin_types[][2] = {{"1min", "1m"},   {"3min", "3m"},   {"5min", "5m"},   {"15min", "15m"}, {"30min", "30m"},
                                 {"1hour", "1h"},  {"2hour", "2h"},  {"4hour", "4h"},  {"6hour", "6h"},  {"8hour", "8h"},
                                 {"12hour", "12h"}, {"1day", "1d"},  {"1week", "1w"}};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Serving

const FakeExchange::Market* FakeExchange::State::market_by_kucoin_id(const std::string& id) const {
    // Linear scan; the first market whose dashed id matches wins.
    for (const auto& m : markets)
        if (kucoin_id(m.symbol) == id) return &m;
    return nullptr;
}

const FakeExchange::Market* FakeExchange::State::market_by_binance_id(const std::string& id) const {
    for (const auto& m : markets)
        if (binance_id(m.symbol) == id) return &m;
    return nullptr;
}

// Kucoin wraps each success in an envelope with code "200000" and the data; binance sends the data
// bare. The status is 200 in both cases.
void FakeExchange::State::answer(httplib::Response& res, const json& data) {
    res.status = 200;
    if (kucoin) {
        json body;
        body["code"] = "200000";
        body["data"] = data;
        res.set_content(body.dump(), kJsonContentType);
    } else {
        res.set_content(data.dump(), kJsonContentType);
    }
}

void FakeExchange::State::refuse(httplib::Response& res, const Refusal& r) {
    res.status = r.status;
    json body;
    std::int64_t numeric = 0;
    // Binance codes such as "-1121" become the number -1121 in the body. Any other code, and every
    // kucoin code, stays text.
    if (!kucoin && r.code.size() > 1 && r.code[0] == '-' && parse_whole(r.code.substr(1), numeric))
        body["code"] = -numeric;
    else
        body["code"] = r.code;
    body["msg"] = r.message;
    res.set_content(body.dump(), kJsonContentType);
}

// Checks the key, the passphrase, the timestamp and then the signature; the first mismatch gives a
// 401 refusal.
std::optional<Refusal> FakeExchange::State::check_kucoin_signature(const httplib::Request& req) {
    if (req.get_header_value("KC-API-KEY") != key) return Refusal{401, "400003", "KC-API-KEY not exists"};
    const std::string version = req.get_header_value("KC-API-KEY-VERSION");
    // With key version "2", the expected passphrase is itself signed: the base64 HMAC of the
    // passphrase under the secret. Any other version compares the plain passphrase.
    const std::string expected_pass = version == "2" ? b64(FakeExchange::hmac_sha256(secret, passphrase)) : passphrase;
    if (req.get_header_value("KC-API-PASSPHRASE") != expected_pass) return Refusal{401, "400004", "Invalid KC-API-PASSPHRASE"};
    const std::string ts = req.get_header_value("KC-API-TIMESTAMP");
    std::int64_t t = 0;
    // The timestamp must be digits, in milliseconds, within 5000 of server time in either
    // direction: at server time 10000, 15000 passes and 15001 fails.
    if (!parse_whole(ts, t) || std::llabs(t - server_ms()) > 5000)
        return Refusal{401, "400002", "KC-API-TIMESTAMP Invalid -- Time differs from server time by more than 5 seconds"};
    // The signed text is the timestamp, method, full target (path with query) and body,
    // concatenated. The expected signature is its HMAC in base64.
    const std::string expected = b64(FakeExchange::hmac_sha256(secret, ts + req.method + req.target + req.body));
    if (req.get_header_value("KC-API-SIGN") != expected) return Refusal{401, "400005", "Signature verification failed"};
    return std::nullopt;
}

std::optional<Refusal> FakeExchange::State::check_binance_signature(const httplib::Request& req) {
    if (req.get_header_value("X-MBX-APIKEY") != key)
        return Refusal{401, "-2015", "Invalid API-key, IP, or permissions for action."};
    // The signature is the last "signature=" in the query, accepted only at the start or right
    // after '&'. The payload is the query before that '&' plus the body, and the signature is
    // everything after the 10 characters of "signature=".
    const std::size_t q = req.target.find('?');
    const std::string query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    const std::size_t at = query.rfind("signature=");
    if (at == std::string::npos || (at != 0 && query[at - 1] != '&'))
        return Refusal{400, "-1102", "Mandatory parameter 'signature' was not sent, was empty/null, or malformed."};
    const std::string payload = query.substr(0, at == 0 ? 0 : at - 1) + req.body;
    const std::string signature = query.substr(at + 10);
    // The timestamp is required; recvWindow defaults to 5000 and may be at most 60000.
    std::int64_t ts = 0, window = 5000;
    if (!parse_whole(req.get_param_value("timestamp"), ts))
        return Refusal{400, "-1102", "Mandatory parameter 'timestamp' was not sent, was empty/null, or malformed."};
    if (req.has_param("recvWindow") && (!parse_whole(req.get_param_value("recvWindow"), window) || window > 60000))
        return Refusal{400, "-1131", "recvWindow must be less than 60000"};
    const std::int64_t now = server_ms();
    // A timestamp 1000 ms or more ahead of server time, or older than the window, is refused. At
    // now 10000 with the default window, 10999 and 5000 pass, while 11000 and 4999 fail.
    if (ts >= now + 1000 || now - ts > window)
        return Refusal{400, "-1021", "Timestamp for this request is outside of the recvWindow."};
    // Compared against the lower-case hex of the HMAC, so a signature in upper-case hex fails.
    if (signature != hex(FakeExchange::hmac_sha256(secret, payload)))
        return Refusal{400, "-1022", "Signature for this request is not valid."};
    return std::nullopt;
}

// Delays are read under the lock but slept outside it, so other requests and the test's setters
// proceed while this one waits.
void FakeExchange::State::serve(const httplib::Request& req, httplib::Response& res) {
    double delay = 0.0;
    {
        std::lock_guard lock(mutex);
        for (const auto& [prefix, seconds] : delays)
            if (req.path.rfind(prefix, 0) == 0) delay = std::max(delay, seconds);
    }
    if (delay > 0) {
        std::unique_lock lock(mutex);
        // The predicate keeps the wait going for the full delay unless stopping is set. A handler
        // that sees stopping returns without setting any content.
        wake.wait_for(lock, std::chrono::duration<double>(delay), [&] { return stopping; });
        if (stopping) return;
    }
    // The rest runs under the lock, so request handling and the test's setters never interleave.
    std::lock_guard lock(mutex);
    Request record;
    record.method = req.method;
    record.path = req.path;
    record.target = req.target;
    record.body = req.body;
    // Header names are lower-cased so that tests look them up in one case.
    for (const auto& [name, value] : req.headers) record.headers[to_lower(name)] = value;
    // Private paths by flavor: the kucoin accounts and orders paths match by prefix, the binance
    // account and order paths match exactly.
    if (kucoin)
        record.is_signed = req.path.rfind("/api/v1/accounts", 0) == 0 || req.path.rfind("/api/v1/orders", 0) == 0;
    else
        record.is_signed = req.path == "/api/v3/account" || req.path == "/api/v3/order" || req.path == "/api/v3/openOrders";
    std::optional<Refusal> refusal;
    if (record.is_signed) {
        refusal = kucoin ? check_kucoin_signature(req) : check_binance_signature(req);
        record.signature_ok = !refusal;
    }
    // Recorded before any refusal is sent, so tests also see rejected requests and whether their
    // signature held.
    requests.push_back(record);
    if (refusal) return refuse(res, *refusal);
    // Injected answers come after the signature check, so on a private path they fire only for
    // correctly signed requests. The first matching entry with uses left is spent. An entry with a
    // body sends it raw with its status and headers; one without goes through refuse.
    for (auto& f : failures) {
        if (f.times > 0 && req.path.rfind(f.prefix, 0) == 0) {
            --f.times;
            if (!f.body) return refuse(res, f.refusal);
            res.status = f.refusal.status;
            for (const auto& [name, value] : f.headers) res.set_header(name, value);
            res.set_content(*f.body, kJsonContentType);
            return;
        }
    }
    if (kucoin)
        serve_kucoin(req, res);
    else
        serve_binance(req, res);
}

// Routes by exact method and path and falls through to a 404 refusal. no_symbol is built up front
// from the symbol parameter for the market-data routes.
void FakeExchange::State::serve_kucoin(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    const std::string& method = req.method;
    const Refusal no_symbol{200, "900001", "Symbol [" + req.get_param_value("symbol") + "] Not Exists"};
    // Server time, answered as a bare number inside the envelope.
    if (method == "GET" && path == "/api/v1/timestamp") return answer(res, server_ms());
    if (method == "GET" && path == "/api/v2/symbols") {
        json list = json::array();
        for (const auto& m : markets) {
            json j;
            j["symbol"] = kucoin_id(m.symbol);
            j["name"] = kucoin_id(m.symbol);
            j["baseCurrency"] = base_of(m.symbol);
            j["quoteCurrency"] = quote_of(m.symbol);
            j["feeCurrency"] = quote_of(m.symbol);
            j["market"] = quote_of(m.symbol);
            // A zero minimum amount is reported as the amount step.
            j["baseMinSize"] = num(m.min_amount > 0 ? m.min_amount : m.amount_step);
            j["quoteMinSize"] = num(m.min_cost);
            j["baseMaxSize"] = "10000000000";
            j["quoteMaxSize"] = "99999999";
            j["baseIncrement"] = num(m.amount_step);
            j["quoteIncrement"] = num(m.price_step);
            j["priceIncrement"] = num(m.price_step);
            j["priceLimitRate"] = "0.1";
            j["minFunds"] = num(m.min_cost);
            j["isMarginEnabled"] = false;
            j["enableTrading"] = m.trading;
            list.push_back(j);
        }
        return answer(res, list);
    }
    if (method == "GET" && path == "/api/v1/market/allTickers") {
        json list = json::array();
        for (const auto& m : markets) {
            // Only markets with a ticker appear. A missing side is null, and last echoes the bid.
            auto it = tickers.find(m.symbol);
            if (it == tickers.end()) continue;
            json t;
            t["symbol"] = kucoin_id(m.symbol);
            t["symbolName"] = kucoin_id(m.symbol);
            t["buy"] = it->second.first ? json(num(*it->second.first)) : json(nullptr);
            t["sell"] = it->second.second ? json(num(*it->second.second)) : json(nullptr);
            t["last"] = it->second.first ? json(num(*it->second.first)) : json(nullptr);
            t["vol"] = "0";
            list.push_back(t);
        }
        return answer(res, json{{"time", server_ms()}, {"ticker", list}});
    }
    if (method == "GET" && path == "/api/v1/market/orderbook/level1") {
        const Market* m = market_by_kucoin_id(req.get_param_value("symbol"));
        if (!m) return refuse(res, no_symbol);
        auto it = tickers.find(m->symbol);
        std::optional<double> bid, ask;
        if (it != tickers.end()) bid = it->second.first, ask = it->second.second;
        json d;
        d["time"] = server_ms();
        d["sequence"] = "1";
        d["price"] = bid ? json(num(*bid)) : json(nullptr);
        d["size"] = "1";
        d["bestBid"] = bid ? json(num(*bid)) : json(nullptr);
        d["bestBidSize"] = bid ? json("1") : json(nullptr);
        d["bestAsk"] = ask ? json(num(*ask)) : json(nullptr);
        d["bestAskSize"] = ask ? json("1") : json(nullptr);
        return answer(res, d);
    }
    if (method == "GET" && (path == "/api/v1/market/orderbook/level2_20" || path == "/api/v1/market/orderbook/level2_100")) {
        const Market* m = market_by_kucoin_id(req.get_param_value("symbol"));
        if (!m) return refuse(res, no_symbol);
        // Depth is 20 or 100, taken from the path. Bids come from the second of the stored pair
        // and asks from the first.
        const std::size_t depth = path.ends_with("_20") ? 20 : 100;
        auto it = books.find(m->symbol);
        json d;
        d["sequence"] = "1";
        d["time"] = server_ms();
        d["bids"] = it == books.end() ? json::array() : levels_json(it->second.second, depth);
        d["asks"] = it == books.end() ? json::array() : levels_json(it->second.first, depth);
        return answer(res, d);
    }
    if (method == "GET" && path == "/api/v1/market/candles") {
        const Market* m = market_by_kucoin_id(req.get_param_value("symbol"));
        if (!m) return refuse(res, no_symbol);
        // Maps the kucoin type, such as "1hour", to the short key "1h"; unknown types are refused.
        const char* tf = nullptr;
        for (const auto& pair : kucoin_types)
            if (req.get_param_value("type") == pair[0]) tf = pair[1];
        if (!tf) return refuse(res, Refusal{200, "400100", "Unsupported type"});
        std::int64_t start = 0, end = 0;
        // Both bounds are required and are in seconds.
        if (!parse_whole(req.get_param_value("startAt"), start) || !parse_whole(req.get_param_value("endAt"), end))
            return refuse(res, Refusal{200, "400100", "startAt and endAt required"});
        json list = json::array();
        auto it = candles.find({m->symbol, tf});
        if (it != candles.end()) {
            // Walks newest first, converts stored milliseconds to seconds, keeps [startAt, endAt)
            // and stops at 1500 rows. Row order is time, open, close, high, low, volume, then
            // volume times close as turnover. With candles at 60, 120 and 180 seconds, startAt 60
            // and endAt 180 give 120 then 60.
            for (auto c = it->second.rbegin(); c != it->second.rend() && list.size() < 1500; ++c) {
                std::int64_t t = c->time_ms / 1000;
                if (t < start || t >= end) continue;
                list.push_back({std::to_string(t), num(c->open), num(c->close), num(c->high), num(c->low), num(c->volume),
                                num(c->volume * c->close)});
            }
        }
        return answer(res, list);
    }
    if (method == "GET" && path == "/api/v1/accounts") {
        json list = json::array();
        const std::string type = req.get_param_value("type");
        // Only an empty or "trade" type lists balances; other types get an empty list. Account ids
        // come from a count restarted on each request, so a coin's id follows its position in
        // balances.
        if (type.empty() || type == "trade") {
            int n = 0;
            for (const auto& [coin, b] : balances) {
                char id[32];
                std::snprintf(id, sizeof id, "5bd6e9216d99522a52e%05d", ++n);
                list.push_back({{"id", id},
                                {"currency", coin},
                                {"type", "trade"},
                                {"balance", num(b.free + b.used)},
                                {"available", num(b.free)},
                                {"holds", num(b.used)}});
            }
        }
        return answer(res, list);
    }
    if (method == "POST" && path == "/api/v1/orders") {
        // Parsed without exceptions: malformed JSON becomes a discarded value, which fails
        // is_object.
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("clientOid") || !body.contains("symbol") || !body.contains("side") ||
            !body.contains("type"))
            return refuse(res, Refusal{200, "400100", "Parameter error"});
        const Market* m = market_by_kucoin_id(body.value("symbol", ""));
        if (!m) return refuse(res, Refusal{200, "900001", "Symbol [" + body.value("symbol", "") + "] Not Exists"});
        double size = 0.0, price = 0.0;
        // size, and price when given, must be JSON strings holding finite numbers. place ignores
        // the price of a market order.
        if (!body.contains("size") || !body["size"].is_string() || !parse_number(body["size"].get<std::string>(), size))
            return refuse(res, Refusal{200, "400100", "size invalid"});
        std::optional<double> p;
        if (body.contains("price")) {
            if (!body["price"].is_string() || !parse_number(body["price"].get<std::string>(), price))
                return refuse(res, Refusal{200, "400100", "price invalid"});
            p = price;
        }
        Order placed;
        if (auto r = place(m->symbol, body.value("side", ""), body.value("type", ""), size, p, true, placed))
            return refuse(res, *r);
        return answer(res, json{{"orderId", placed.id}});
    }
    if (method == "GET" && path == "/api/v1/orders") {
        const Market* m = market_by_kucoin_id(req.get_param_value("symbol"));
        // Paging defaults to page 1 with 50 per page. An unparsable value keeps its default
        // because parse_whole leaves it untouched, and the size is clamped to 10..500.
        std::int64_t page = 1, size = 50;
        if (req.has_param("currentPage")) parse_whole(req.get_param_value("currentPage"), page);
        if (req.has_param("pageSize")) parse_whole(req.get_param_value("pageSize"), size);
        if (page < 1) page = 1;
        if (size < 10) size = 10;
        if (size > 500) size = 500;
        std::vector<const Order*> matching;
        for (const auto& o : orders) {
            // An unknown or missing symbol filters nothing. Status "active" keeps open orders and
            // "done" keeps the rest.
            if (m && o.symbol != m->symbol) continue;
            if (req.get_param_value("status") == "active" && o.status != "open") continue;
            if (req.get_param_value("status") == "done" && o.status == "open") continue;
            matching.push_back(&o);
        }
        json items = json::array();
        // Page p starts at index (p - 1) * size. With 23 matches and size 10, page 3 covers
        // indexes 20 to 22, and totalPage rounds up to 3.
        for (std::size_t i = static_cast<std::size_t>((page - 1) * size); i < matching.size() && items.size() < static_cast<std::size_t>(size); ++i)
            items.push_back(kucoin_order(*matching[i]));
        const std::int64_t total_pages = (static_cast<std::int64_t>(matching.size()) + size - 1) / size;
        return answer(res, json{{"currentPage", page},
                                {"pageSize", size},
                                {"totalNum", matching.size()},
                                {"totalPage", total_pages},
                                {"items", items}});
    }
    // Any other path under /api/v1/orders/ names an order id; methods besides GET and DELETE fall
    // through to the 404.
    if (path.rfind("/api/v1/orders/", 0) == 0) {
        const std::string id = path.substr(std::strlen("/api/v1/orders/"));
        Order* o = order(id);
        if (method == "GET") {
            if (!o) return refuse(res, Refusal{404, "400100", "order not exist."});
            return answer(res, kucoin_order(*o));
        }
        if (method == "DELETE") {
            // Only open orders cancel, and the unfilled rest is released before the status
            // changes.
            if (!o || o->status != "open")
                return refuse(res, Refusal{200, "400100", "order_not_exist_or_not_allow_to_cancel"});
            release(*o);
            o->status = "canceled";
            return answer(res, json{{"cancelledOrderIds", json::array({id})}});
        }
    }
    refuse(res, Refusal{404, "404000", "Url Not Found"});
}

// Routes like serve_kucoin, but with binance paths, a 400 refusal for unknown symbols and an HTML
// 404 for anything unmatched.
void FakeExchange::State::serve_binance(const httplib::Request& req, httplib::Response& res) {
    const std::string& path = req.path;
    const std::string& method = req.method;
    const Refusal bad_symbol{400, "-1121", "Invalid symbol."};
    if (method == "GET" && path == "/api/v3/time") return answer(res, json{{"serverTime", server_ms()}});
    if (method == "GET" && path == "/api/v3/exchangeInfo") {
        json list = json::array();
        for (const auto& m : markets) {
            json j;
            j["symbol"] = binance_id(m.symbol);
            j["status"] = m.trading ? "TRADING" : "BREAK";
            j["baseAsset"] = base_of(m.symbol);
            j["baseAssetPrecision"] = 8;
            j["quoteAsset"] = quote_of(m.symbol);
            j["quotePrecision"] = 8;
            j["quoteAssetPrecision"] = 8;
            j["orderTypes"] = json::array({"LIMIT", "LIMIT_MAKER", "MARKET", "STOP_LOSS_LIMIT", "TAKE_PROFIT_LIMIT"});
            j["icebergAllowed"] = true;
            j["isSpotTradingAllowed"] = true;
            j["isMarginTradingAllowed"] = false;
            // The filters mirror the market. The price step serves as tick and minimum price. The
            // lot size takes the minimum amount, or the step when that is zero, and the step. The
            // notional filter takes the minimum cost.
            j["filters"] = json::array(
                {json{{"filterType", "PRICE_FILTER"}, {"minPrice", num(m.price_step)}, {"maxPrice", "1000000"}, {"tickSize", num(m.price_step)}},
                 json{{"filterType", "LOT_SIZE"}, {"minQty", num(m.min_amount > 0 ? m.min_amount : m.amount_step)}, {"maxQty", "9000000"}, {"stepSize", num(m.amount_step)}},
                 json{{"filterType", "NOTIONAL"}, {"minNotional", num(m.min_cost)}, {"applyMinToMarket", true}, {"maxNotional", "9000000"}}});
            j["permissions"] = json::array({"SPOT"});
            list.push_back(j);
        }
        return answer(res, json{{"timezone", "UTC"},
                                {"serverTime", server_ms()},
                                {"rateLimits", json::array()},
                                {"exchangeFilters", json::array()},
                                {"symbols", list}});
    }
    if (method == "GET" && path == "/api/v3/ticker/bookTicker") {
        // A missing side shows price "0" with quantity "0"; a present side quotes a quantity of 1.
        auto ticker_json = [&](const Market& m) {
            auto it = tickers.find(m.symbol);
            std::optional<double> bid, ask;
            if (it != tickers.end()) bid = it->second.first, ask = it->second.second;
            return json{{"symbol", binance_id(m.symbol)},
                        {"bidPrice", num(bid.value_or(0.0))},
                        {"bidQty", bid ? "1" : "0"},
                        {"askPrice", num(ask.value_or(0.0))},
                        {"askQty", ask ? "1" : "0"}};
        };
        // With a symbol the answer is one object; without one it is a list of the markets that
        // have a ticker.
        if (req.has_param("symbol")) {
            const Market* m = market_by_binance_id(req.get_param_value("symbol"));
            if (!m) return refuse(res, bad_symbol);
            return answer(res, ticker_json(*m));
        }
        json list = json::array();
        for (const auto& m : markets)
            if (tickers.count(m.symbol)) list.push_back(ticker_json(m));
        return answer(res, list);
    }
    if (method == "GET" && path == "/api/v3/depth") {
        const Market* m = market_by_binance_id(req.get_param_value("symbol"));
        if (!m) return refuse(res, bad_symbol);
        std::int64_t limit = 100;
        if (req.has_param("limit")) {
            // limit must be one of these exact values and defaults to 100.
            static const std::int64_t valid[] = {5, 10, 20, 50, 100, 500, 1000, 5000};
            if (!parse_whole(req.get_param_value("limit"), limit) || std::find(std::begin(valid), std::end(valid), limit) == std::end(valid))
                return refuse(res, Refusal{400, "-1100", "Illegal characters found in parameter 'limit'; legal range is '5, 10, 20, 50, 100, 500, 1000, 5000'."});
        }
        auto it = books.find(m->symbol);
        json d;
        d["lastUpdateId"] = 1;
        d["bids"] = it == books.end() ? json::array() : levels_json(it->second.second, static_cast<std::size_t>(limit));
        d["asks"] = it == books.end() ? json::array() : levels_json(it->second.first, static_cast<std::size_t>(limit));
        return answer(res, d);
    }
    if (method == "GET" && path == "/api/v3/klines") {
        const Market* m = market_by_binance_id(req.get_param_value("symbol"));
        if (!m) return refuse(res, bad_symbol);
        const std::string interval = req.get_param_value("interval");
        bool known = false;
        // Intervals are the short names from kucoin_types.
        for (const auto& pair : kucoin_types) known = known || interval == pair[1];
        if (!known) return refuse(res, Refusal{400, "-1120", "Invalid interval."});
        // Bounds are in milliseconds and inclusive; start 0 and end INT64_MAX leave the range
        // open. limit defaults to 500 and must lie within 1..1000.
        std::int64_t start = 0, end = INT64_MAX, limit = 500;
        if (req.has_param("startTime") && !parse_whole(req.get_param_value("startTime"), start))
            return refuse(res, Refusal{400, "-1100", "Illegal characters found in parameter 'startTime'."});
        if (req.has_param("endTime") && !parse_whole(req.get_param_value("endTime"), end))
            return refuse(res, Refusal{400, "-1100", "Illegal characters found in parameter 'endTime'."});
        if (req.has_param("limit") && (!parse_whole(req.get_param_value("limit"), limit) || limit < 1 || limit > 1000))
            return refuse(res, Refusal{400, "-1100", "Illegal characters found in parameter 'limit'."});
        json list = json::array();
        auto it = candles.find({m->symbol, interval});
        if (it != candles.end()) {
            std::vector<const Candle*> picked;
            for (const auto& c : it->second)
                if (c.time_ms >= start && c.time_ms <= end) picked.push_back(&c);
            // Without a start time the latest candles come.
            std::size_t first = !req.has_param("startTime") && picked.size() > static_cast<std::size_t>(limit)
                                    ? picked.size() - static_cast<std::size_t>(limit)
                                    : 0;
            // With 800 candles in range, limit 500 and no startTime, first is 300 and rows 300 to
            // 799 are sent. With a startTime the earliest 500 are sent.
            for (std::size_t i = first; i < picked.size() && list.size() < static_cast<std::size_t>(limit); ++i) {
                const Candle& c = *picked[i];
                // Kline rows hold open time, open, high, low, close, volume, close time as open
                // time plus 59999, quote volume as volume times close, a trade count of 10, and
                // three zeros.
                list.push_back({c.time_ms, num(c.open), num(c.high), num(c.low), num(c.close), num(c.volume), c.time_ms + 59999,
                                num(c.volume * c.close), 10, "0", "0", "0"});
            }
        }
        return answer(res, list);
    }
    if (method == "GET" && path == "/api/v3/account") {
        json list = json::array();
        // free and locked come from each balance's free and used.
        for (const auto& [coin, b] : balances) list.push_back({{"asset", coin}, {"free", num(b.free)}, {"locked", num(b.used)}});
        return answer(res, json{{"makerCommission", 10},
                                {"takerCommission", 10},
                                {"canTrade", true},
                                {"canWithdraw", true},
                                {"canDeposit", true},
                                {"updateTime", server_ms()},
                                {"accountType", "SPOT"},
                                {"balances", list},
                                {"permissions", json::array({"SPOT"})}});
    }
    // Every order route needs a known symbol, even lookups by id.
    if (path == "/api/v3/order" || path == "/api/v3/openOrders") {
        const Market* m = market_by_binance_id(req.get_param_value("symbol"));
        if (!m) return refuse(res, bad_symbol);
        if (method == "GET" && path == "/api/v3/openOrders") {
            json list = json::array();
            for (const auto& o : orders)
                if (o.symbol == m->symbol && o.status == "open") list.push_back(binance_order(o, false));
            return answer(res, list);
        }
        if (method == "POST" && path == "/api/v3/order") {
            // The exchange's enums are upper case and case-sensitive.
            const std::string side_param = req.get_param_value("side"), type_param = req.get_param_value("type");
            // Sides and types are matched in upper case only, so "buy" or "limit" is refused.
            if (side_param != "BUY" && side_param != "SELL") return refuse(res, Refusal{400, "-1117", "Invalid side."});
            if (type_param != "LIMIT" && type_param != "MARKET")
                return refuse(res, Refusal{400, "-1116", "Invalid orderType."});
            const std::string type = to_lower(type_param);
            // Market orders may not carry price or timeInForce, and limit orders need timeInForce
            // GTC.
            for (const char* name : {"price", "timeInForce"})
                if (type == "market" && req.has_param(name))
                    return refuse(res, Refusal{400, "-1106", std::string("Parameter '") + name + "' sent when not required."});
            if (type == "limit" && req.get_param_value("timeInForce") != "GTC")
                return refuse(res, Refusal{400, "-1102", "Mandatory parameter 'timeInForce' was not sent, was empty/null, or malformed."});
            double quantity = 0.0, price = 0.0;
            if (!parse_number(req.get_param_value("quantity"), quantity))
                return refuse(res, Refusal{400, "-1102", "Mandatory parameter 'quantity' was not sent, was empty/null, or malformed."});
            std::optional<double> p;
            if (req.has_param("price")) {
                if (!parse_number(req.get_param_value("price"), price))
                    return refuse(res, Refusal{400, "-1100", "Illegal characters found in parameter 'price'."});
                p = price;
            }
            Order placed;
            // The side is lower-cased to place's form; the type already is.
            if (auto r = place(m->symbol, to_lower(side_param), type, quantity, p, false, placed))
                return refuse(res, *r);
            return answer(res, binance_order(placed, true));
        }
        // Reached by GET and DELETE of an order and by any other method on these two paths. A
        // missing or non-numeric orderId is refused first.
        std::int64_t id_number = 0;
        if (!parse_whole(req.get_param_value("orderId"), id_number))
            return refuse(res, Refusal{400, "-1102", "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!"});
        // Going back through to_string drops leading zeros, so "001000001" finds order "1000001".
        // An order of another symbol counts as missing.
        Order* o = order(std::to_string(id_number));
        if (o && o->symbol != m->symbol) o = nullptr;
        if (method == "GET") {
            if (!o) return refuse(res, Refusal{400, "-2013", "Order does not exist."});
            return answer(res, binance_order(*o, false));
        }
        if (method == "DELETE") {
            // Only open orders cancel. The unfilled rest returns to free, and the answer shows
            // CANCELED.
            if (!o || o->status != "open") return refuse(res, Refusal{400, "-2011", "Unknown order sent."});
            release(*o);
            o->status = "canceled";
            return answer(res, binance_order(*o, false));
        }
    }
    res.status = 404;
    res.set_content("<html><body><h1>404 Not Found</h1></body></html>", "text/html");
}

// ---------------------------------------------------------------------------------------------

FakeExchange::FakeExchange(Flavor flavor) : flavor_(flavor), state_(std::make_unique<State>()) {
    State& s = *state_;
    s.kucoin = flavor == Flavor::Kucoin;
    // Handlers capture the raw State pointer; the destructor stops the server before the members
    // are destroyed.
    State* st = state_.get();
    auto serve = [st](const httplib::Request& req, httplib::Response& res) { st->serve(req, res); };
    // One catch-all handler for each of GET, POST and DELETE; serve does all the routing.
    s.server.server.Get(".*", serve);
    s.server.server.Post(".*", serve);
    s.server.server.Delete(".*", serve);
}

FakeExchange::~FakeExchange() {
    {
        std::lock_guard lock(state_->mutex);
        // stopping is set and announced before the server stops, so handlers sleeping out a delay
        // return at once.
        state_->stopping = true;
    }
    state_->wake.notify_all();
    state_->server.stop();
}

void FakeExchange::start() { state_->server.start(); }
std::string FakeExchange::base_url() const { return state_->server.base_url(); }
std::string FakeExchange::exchange_id() const { return flavor_ == Flavor::Kucoin ? "kucoin" : "binance"; }

void FakeExchange::set_credentials(std::string api_key, std::string secret, std::string passphrase) {
    std::lock_guard lock(state_->mutex);
    state_->key = std::move(api_key);
    state_->secret = std::move(secret);
    state_->passphrase = std::move(passphrase);
}
std::string FakeExchange::api_key() const {
    std::lock_guard lock(state_->mutex);
    return state_->key;
}
std::string FakeExchange::secret() const {
    std::lock_guard lock(state_->mutex);
    return state_->secret;
}
std::string FakeExchange::passphrase() const {
    std::lock_guard lock(state_->mutex);
    return state_->passphrase;
}

void FakeExchange::add_market(const Market& market) {
    std::lock_guard lock(state_->mutex);
    state_->markets.push_back(market);
}
void FakeExchange::set_ticker(const std::string& symbol, std::optional<double> bid, std::optional<double> ask) {
    std::lock_guard lock(state_->mutex);
    state_->tickers[symbol] = {bid, ask};
}
void FakeExchange::set_balance(const std::string& coin, double free, double used) {
    std::lock_guard lock(state_->mutex);
    // Creates the coin if it is new; a new coin takes its place after the existing ones.
    state_->balance(coin) = Balance{free, used};
}
// Reads without creating: an unknown coin gives a default Balance.
FakeExchange::Balance FakeExchange::balance(const std::string& coin) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& [c, b] : state_->balances)
        if (c == coin) return b;
    return {};
}
void FakeExchange::set_order_book(const std::string& symbol, std::vector<Level> asks, std::vector<Level> bids) {
    std::lock_guard lock(state_->mutex);
    // Asks first, then bids, stored and served in the given order without sorting.
    state_->books[symbol] = {std::move(asks), std::move(bids)};
}
void FakeExchange::set_candles(const std::string& symbol, const std::string& timeframe, std::vector<Candle> rows) {
    std::lock_guard lock(state_->mutex);
    // Sorted by time, so that klines and candles walk the rows in time order.
    std::sort(rows.begin(), rows.end(), [](const Candle& a, const Candle& b) { return a.time_ms < b.time_ms; });
    state_->candles[{symbol, timeframe}] = std::move(rows);
}
void FakeExchange::set_fill(Fill mode, double partial_fraction) {
    std::lock_guard lock(state_->mutex);
    state_->fill = mode;
    state_->partial_fraction = partial_fraction;
}
// filled_total is the order's cumulative fill, clamped to its amount, and only the increase over
// what is already filled is booked. For amount 2 with 0.5 filled, fill_order(id, 1.5) books 1.0,
// and fill_order(id, 5) books 1.5 and closes the order. A total below 0.5 changes nothing. Closed,
// canceled and unknown orders are ignored.
void FakeExchange::fill_order(const std::string& id, double filled_total) {
    std::lock_guard lock(state_->mutex);
    Order* o = state_->order(id);
    if (!o || o->status != "open") return;
    state_->book_fill(*o, std::min(filled_total, o->amount) - o->filled);
}
std::vector<FakeExchange::Order> FakeExchange::orders() const {
    std::lock_guard lock(state_->mutex);
    return state_->orders;
}
// Shifts server time for time answers, order timestamps and both flavors' timestamp checks.
void FakeExchange::set_time_offset_ms(std::int64_t offset) {
    std::lock_guard lock(state_->mutex);
    state_->time_offset = offset;
}
void FakeExchange::fail_next(const std::string& path_prefix, int http_status, const std::string& code,
                             const std::string& message, int times) {
    std::lock_guard lock(state_->mutex);
    // A refusal in the flavor's error shape for the next times requests under the prefix.
    state_->failures.push_back({path_prefix, Refusal{http_status, code, message}, times, std::nullopt, {}});
}
void FakeExchange::respond_next(const std::string& path_prefix, int http_status, std::string body,
                                std::vector<std::pair<std::string, std::string>> headers, int times) {
    std::lock_guard lock(state_->mutex);
    // A raw body with its status and headers, sent in place of the error shape.
    state_->failures.push_back({path_prefix, Refusal{http_status, "", ""}, times, std::move(body), std::move(headers)});
}
void FakeExchange::set_delay(const std::string& path_prefix, double seconds) {
    {
        std::lock_guard lock(state_->mutex);
        auto& d = state_->delays;
        // Replaces any delay for the same prefix, and zero or less removes it. The notify follows
        // the unlock.
        d.erase(std::remove_if(d.begin(), d.end(), [&](const auto& e) { return e.first == path_prefix; }), d.end());
        if (seconds > 0) d.emplace_back(path_prefix, seconds);
    }
    state_->wake.notify_all();
}
std::vector<FakeExchange::Request> FakeExchange::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}
void FakeExchange::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

// HMAC-SHA-256 on 64-byte blocks. A key longer than 64 bytes is hashed first, the key is padded
// with zeros to 64, and it is XORed with 0x36 for the inner hash and 0x5c for the outer one.
// Returns the 32 raw digest bytes; the signature checks encode them as base64 or hex.
std::string FakeExchange::hmac_sha256(const std::string& key, const std::string& data) {
    std::string k = key.size() > 64 ? sha256(key) : key;
    k.resize(64, '\0');
    std::string inner(64, '\0'), outer(64, '\0');
    for (int i = 0; i < 64; ++i) {
        inner[i] = static_cast<char>(k[i] ^ 0x36);
        outer[i] = static_cast<char>(k[i] ^ 0x5c);
    }
    return sha256(outer + sha256(inner + data));
}

}  // namespace vt::testing
