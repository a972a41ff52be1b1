/*
 * Shared base for REST exchange clients, with helpers that read loosely typed JSON (numbers may
 * come as numeric strings), fit amounts and prices to market steps, and format them as decimal
 * text. Each request goes through send, which copies and signs the Call again on every attempt,
 * then perform, which throttles and calls http::perform, and finally the subclass's is_error and
 * raise_error. Only GET requests are repeated, after timeouts, connection failures, HTTP 5xx or
 * 429. The market table is loaded once on first use and cached with a reverse map from exchange id
 * to symbol. createOrder validates and fits an order before the subclass's place_order sends it,
 * and fetch_ohlcv splits a candle run into pages fetched with fetch_candle_page.
 */
#include "platform/exchange_client/rest_exchange.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "platform/text/json.hpp"
#include "platform/text/numbers.hpp"

namespace vt::xc::detail {

using json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------
// Values

std::optional<double> opt_number(const nlohmann::ordered_json& value) {
    // JSON numbers are returned as they are. Strings are parsed, and a parse failure or a
    // non-finite result gives nullopt, as do null, booleans, arrays and objects.
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        try {
            double v = vt::parse_double(value.get<std::string>());
            if (std::isfinite(v)) return v;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// nullopt for a non-object, a missing key or a null value, so callers can test once for any absent
// number.
std::optional<double> opt_number(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return opt_number(*it);
}

// For required fields: a missing or unreadable number becomes a NetworkError that names the key.
double number(const nlohmann::ordered_json& object, const char* key, std::string_view what) {
    auto v = opt_number(object, key);
    if (!v) throw NetworkError(std::string(what) + ": answer without a number in \"" + key + "\"");
    return *v;
}

// Missing or null gives an empty string, and a non-string value comes back as its JSON text, e.g.
// 123 as "123" and true as "true".
std::string text(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

std::optional<std::int64_t> opt_whole(std::optional<double> value) {
    // [-2^63, 2^63): the doubles whose cut whole number an int64 holds.
    if (!value || !(*value >= -9223372036854775808.0 && *value < 9223372036854775808.0)) return std::nullopt;
    // The cast cuts toward zero: 1.9 gives 1 and -1.9 gives -1. NaN fails both comparisons above
    // and gives nullopt.
    return static_cast<std::int64_t>(*value);
}

std::string iso8601(std::int64_t ms) {
    // Floor division keeps milliseconds in 0..999 for times before the epoch: -1 ms is second -1
    // plus 999 ms, not second 0 minus 1 ms.
    std::int64_t seconds = vt::floordiv(ms, 1000);
    int millis = static_cast<int>(vt::floormod(ms, 1000));
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

// Counts the decimals a step needs: 0.01 gives 2, 0.25 gives 2 and 5 gives 0. The relative 1e-9
// tolerance absorbs binary error, as when 0.1 times 10 is not exactly 1. Steps that are zero,
// negative or not finite give 0, and the count stops at 18.
int step_decimals(double step) {
    if (!(step > 0) || !std::isfinite(step)) return 0;
    double scaled = step;
    for (int d = 0; d <= 18; ++d) {
        if (std::fabs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, scaled)) return d;
        scaled *= 10.0;
    }
    return 18;
}

// Rounds down to a multiple of the step: 1.2345 with step 0.01 has ratio 123.45 and gives 1.23.
// The 1e-9 lets 0.3/0.1, which is 2.9999999999999996, count as 3. The result is printed with the
// step's decimals and read back to remove binary noise, e.g. 3*0.1 = 0.30000000000000004 becomes
// 0.3. A zero step or a ratio above 1e15 leaves the value unchanged.
double fit_down(double value, double step) {
    if (!(step > 0) || !std::isfinite(value)) return value;
    double ratio = value / step;
    if (ratio > 1e15) return value;
    double n = std::floor(ratio + 1e-9);
    return vt::parse_double(decimal_text(n * step, step));
}

// Like fit_down but rounds to the nearest multiple, with halves going away from zero: 10.006 with
// step 0.01 has ratio 1000.6 and gives 10.01.
double fit_nearest(double value, double step) {
    if (!(step > 0) || !std::isfinite(value)) return value;
    double ratio = value / step;
    if (ratio > 1e15) return value;
    double n = std::round(ratio);
    return vt::parse_double(decimal_text(n * step, step));
}

// With a positive step, prints the step's decimals, so 1.5 with step 0.01 gives "1.50". Otherwise
// prints 12 decimals and trims trailing zeros and a bare point: 2.5 gives "2.5" and 3 gives "3".
// 512 bytes hold the longest fixed-point text of a finite double.
std::string decimal_text(double value, double step) {
    char buf[512];
    if (step > 0) {
        std::snprintf(buf, sizeof buf, "%.*f", step_decimals(step), value);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.12f", value);
    std::string out = buf;
    if (out.find('.') != std::string::npos) {
        while (!out.empty() && out.back() == '0') out.pop_back();
        if (!out.empty() && out.back() == '.') out.pop_back();
    }
    return out;
}

// 0 marks an unknown frame, which fetch_ohlcv rejects.
std::int64_t timeframe_seconds(std::string_view timeframe) {
    static const std::pair<const char*, std::int64_t> table[] = {
        {"1m", 60},       {"3m", 180},      {"5m", 300},      {"15m", 900},      {"30m", 1800},
        {"1h", 3600},     {"2h", 7200},     {"4h", 14400},    {"6h", 21600},     {"8h", 28800},
        {"12h", 43200},   {"1d", 86400},    {"1w", 604800}};
    for (const auto& [name, seconds] : table)
        if (timeframe == name) return seconds;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// RestExchange

RestExchange::RestExchange(std::string id, std::string name, const Config& config, double rate_limit)
    : ExchangeClient(std::move(id), std::move(name)),
      config_(config),
      api_key_(config.apiKey.value_or("")),
      secret_(config.secret.value_or("")),
      password_(config.password.value_or("")) {
    // Seconds per unit of request cost, used by throttle.
    rateLimit = rate_limit;
    verbose = config.verbose;
}

// Every time read and sleep goes through this clock, so a clock given in Config replaces both.
Clock& RestExchange::clock() const { return config_.clock ? *config_.clock : vt::current_clock(); }

std::int64_t RestExchange::milliseconds() const {
    return static_cast<std::int64_t>(std::floor(clock().now() * 1000.0));
}

// Stores local time minus server time. Local 1000500 ms against server 1000000 ms gives 500, and
// nonce_ms subtracts it to land on server time.
void RestExchange::load_time_difference() {
    std::int64_t server = fetch_server_time();
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(milliseconds(), server, &difference))
        fail<NetworkError>("server time " + std::to_string(server) + " is out of range");
    time_difference_ = difference;
    logger().debug(id() + " clock difference to the exchange: " + std::to_string(*time_difference_) + " ms");
}

// The difference is fetched on first need and then cached. load_markets also refreshes it on every
// load when the option is set.
std::int64_t RestExchange::nonce_ms() {
    if (!options.adjustForTimeDifference) return milliseconds();
    if (!time_difference_) load_time_difference();
    std::int64_t nonce = 0;
    if (__builtin_sub_overflow(milliseconds(), *time_difference_, &nonce))
        fail<InvalidNonce>("the adjusted time stamp is out of range");
    return nonce;
}

// Each request books the next free slot: with rateLimit 0.1, a cost-2 call at 10.0 s moves the
// slot to 10.2 s, and a call at 10.05 s then sleeps 0.15 s. perform calls this for every attempt,
// so retries are spaced too.
void RestExchange::throttle(double cost) {
    if (!enableRateLimit) return;
    Clock& c = clock();
    double t = c.now();
    if (t < next_request_) {
        c.sleep(next_request_ - t);
        t = next_request_;
    }
    next_request_ = t + cost * rateLimit;
}

std::string RestExchange::redact(std::string text) const {
    for (const std::string* secret : {&api_key_, &secret_, &password_}) {
        // Values shorter than 4 characters are skipped so they do not mask unrelated text. The
        // search resumes after the inserted "***", so every occurrence is replaced without looping
        // on the replacement.
        if (secret->size() < 4) continue;
        for (std::size_t pos = text.find(*secret); pos != std::string::npos; pos = text.find(*secret, pos + 3))
            text.replace(pos, secret->size(), "***");
    }
    return text;
}

void RestExchange::require_credentials(bool passphrase) const {
    if (api_key_.empty()) fail<AuthenticationError>("requires \"apiKey\" credential");
    if (secret_.empty()) fail<AuthenticationError>("requires \"secret\" credential");
    if (passphrase && password_.empty()) fail<AuthenticationError>("requires \"password\" credential");
}

// Default check by HTTP status only. Exchanges whose refusals come with status 200 override it.
bool RestExchange::is_error(long status, const nlohmann::ordered_json&) const { return status >= 400; }

// Default no-op for exchanges without signed calls. send calls it only when call.is_signed is set.
void RestExchange::sign(Call&) {}

namespace {

// The wait that an answer's Retry-After asks for, in whole seconds; 0 when it gives none or
// another form (an HTTP date), which leaves the growing waits.
double retry_after_seconds(const http::Response& response) {
    const std::string given = response.header("retry-after");
    if (given.empty()) return 0.0;
    try {
        return static_cast<double>(std::max<std::int64_t>(vt::parse_int(given), 0));
    } catch (const vt::ParseError&) {
        return 0.0;
    }
}

}  // namespace

// Each attempt waits the larger of the growing backoff (kFirstRetryWait, then doubled each time)
// and Retry-After. A Retry-After above kMaxRetryAfter ends the retries. Once retries end on a 5xx
// or 429 answer, it falls through to is_error and raise_error like any other answer.
nlohmann::ordered_json RestExchange::send(const Call& unsigned_call) {
    // Only reads are repeated: an order is never placed or cancelled twice.
    const int tries = unsigned_call.method == "GET" ? kRequestTries : 1;
    const std::string where = unsigned_call.method + " " + unsigned_call.path;
    double backoff = kFirstRetryWait;
    // Whether another try follows (after a wait of at least `at_least` seconds, logged with its reason).
    auto another_try = [&](int attempt, const std::string& reason, double at_least) {
        // With three tries, attempts 1 and 2 may wait and try again, and attempt 3 never does.
        if (attempt >= tries || at_least > kMaxRetryAfter) return false;
        const double wait = std::max(backoff, at_least);
        logger().warning(redact(id() + " " + where + " " + reason + "; try " + std::to_string(attempt + 1) + " of " +
                                std::to_string(tries) + " in " + decimal_text(wait, 0) + " s"));
        clock().sleep(wait);
        backoff *= 2.0;
        return true;
    };

    for (int attempt = 1;; ++attempt) {
        // Copied and signed again on every attempt so headers and timestamps are always fresh.
        Call call = unsigned_call;
        if (call.is_signed) sign(call);
        http::Response response;
        try {
            response = perform(call);
        } catch (const http::HttpError& e) {
            const bool timed_out = e.kind() == http::HttpError::Kind::Timeout;
            const std::string reason = (timed_out ? "timed out: " : "failed: ") + std::string(e.what());
            // Only timeouts and connection failures are tried again. Any other HttpError becomes a
            // NetworkError at once.
            if ((timed_out || e.kind() == http::HttpError::Kind::Connection) && another_try(attempt, reason, 0.0))
                continue;
            if (timed_out) fail<RequestTimeout>(where + " " + reason);
            fail<NetworkError>(where + " " + reason);
        }
        if ((response.status >= 500 || response.status == 429) &&
            another_try(attempt, "answered HTTP " + std::to_string(response.status), retry_after_seconds(response)))
            continue;
        // Nesting beyond the bound or a number out of range makes the answer unreadable, as a syntax error does.
        json answer = vt::parse_json_or_discarded(response.body);
        // is_error comes before the readability check so the subclass still maps HTTP errors whose
        // body is not JSON. An unreadable answer that is not an error ends as NetworkError.
        if (is_error(response.status, answer)) raise_error(call, response.status, answer, response.body);
        if (answer.is_discarded())
            fail<NetworkError>(where + ": answer is not readable JSON (HTTP " + std::to_string(response.status) + "): " +
                               response.body.substr(0, 200));
        return answer;
    }
}

// Throttles before every HTTP request, retries included. The printed and logged URL is masked and
// then redacted, and verbose output also shows the body and the answer.
http::Response RestExchange::perform(const Call& call) {
    throttle(call.cost);
    http::Request request;
    request.method = call.method;
    request.url = base_url + call.path;
    if (!call.query.empty()) request.url += "?" + http::build_query(call.query);
    request.headers = call.headers;
    request.body = call.body;
    request.connect_timeout = connect_timeout;
    request.timeout = timeout;
    const std::string shown_url = redact(http::mask_url(request.url));
    if (verbose) std::cout << redact(id() + " request: " + call.method + " " + shown_url + " " + call.body) << "\n";
    logger().debug(id() + " request: " + call.method + " " + shown_url);
    http::Response response = http::perform(request);
    if (verbose) std::cout << redact(id() + " answer: " + std::to_string(response.status) + " " + response.body) << "\n";
    return response;
}

const MarketTable& RestExchange::load_markets(bool reload) {
    if (markets_loaded_ && !reload) return markets_;
    // Refreshes the clock difference before the markets are fetched, on every load or reload.
    if (options.adjustForTimeDifference) load_time_difference();
    // The table is built in a local first, so if fetch_markets throws, the cached markets, the id
    // map and the loaded flag all stay as they were.
    MarketTable table = fetch_markets();
    symbol_by_id_.clear();
    for (const auto& [symbol, m] : table) symbol_by_id_[m.id] = symbol;
    markets_ = std::move(table);
    markets_loaded_ = true;
    return markets_;
}

// Unknown symbols raise BadSymbol. The reference points into markets_, which a reload replaces.
const Market& RestExchange::market(const std::string& symbol) {
    load_markets(false);
    auto it = markets_.find(symbol);
    if (it == markets_.end()) fail<BadSymbol>("does not have market symbol " + symbol);
    return it->second;
}

// Empty string for an id not in the loaded table. Callers skip it or fall back to another form.
std::string RestExchange::symbol_of(const std::string& market_id) {
    load_markets(false);
    auto it = symbol_by_id_.find(market_id);
    return it == symbol_by_id_.end() ? std::string() : it->second;
}

std::vector<Candle> RestExchange::fetch_ohlcv(const std::string& symbol, const std::string& timeframe,
                                              std::optional<std::int64_t> since, std::optional<int> limit) {
    const std::int64_t duration = timeframe_seconds(timeframe) * 1000;
    if (duration == 0) fail<BadRequest>("does not support the time frame '" + timeframe + "'");
    const int page = candle_page_limit();
    const int count = limit.value_or(page);
    if (count < 1) fail<BadRequest>("fetch_ohlcv needs a limit of at least 1");
    const Market& m = market(symbol);
    // Without `since`, the run ends with the current candle: for 1m, now 125000 ms and count 3,
    // floordiv gives 2, start is (2-3+1)*60000 = 0 and end is 180000, covering candles at 0, 60000
    // and 120000.
    std::int64_t start = since ? *since : (vt::floordiv(milliseconds(), duration) - count + 1) * duration;
    std::int64_t end = 0;
    if (__builtin_add_overflow(start, count * duration, &end))
        fail<BadRequest>("fetch_ohlcv: " + std::to_string(count) + " candles from " + std::to_string(start) +
                         " ms reach beyond the time range");
    const std::int64_t page_span = page * duration;
    std::vector<Candle> rows;
    for (std::int64_t chunk = start; chunk < end;) {
        // end - chunk never exceeds the run's length, so no sum here leaves the range.
        const std::int64_t chunk_end = end - chunk > page_span ? chunk + page_span : end;
        // Candles in the chunk, rounded up: a 90000 ms chunk of 1m candles gives 2.
        int n = static_cast<int>((chunk_end - chunk + duration - 1) / duration);
        for (const Candle& c : fetch_candle_page(m, timeframe, chunk, chunk_end, n))
            if (c.time >= chunk && c.time < chunk_end) rows.push_back(c);
        chunk = chunk_end;
    }
    // Stable sort, then removal of equal times, so the first copy of a candle seen on two pages is
    // the one kept.
    std::stable_sort(rows.begin(), rows.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
    rows.erase(std::unique(rows.begin(), rows.end(), [](const Candle& a, const Candle& b) { return a.time == b.time; }),
               rows.end());
    return rows;
}

// Checks type, side and amount before any request. The amount is rounded down to the lot step so
// it never exceeds what was asked: 0.0015 with step 0.001 gives 0.001, while 0.0005 gives 0 and is
// refused. A limit price is rounded to the nearest tick, and a market order's price is ignored.
// Both are sent as text with the step's decimals.
Order RestExchange::createOrder(const std::string& symbol, const std::string& type, const std::string& side,
                                double amount, std::optional<double> price) {
    if (type != "limit" && type != "market") fail<InvalidOrder>("does not support the order type '" + type + "'");
    if (side != "buy" && side != "sell") fail<InvalidOrder>("order side must be buy or sell, not '" + side + "'");
    if (!std::isfinite(amount) || amount <= 0)
        fail<InvalidOrder>("order amount must be a positive number, not " + decimal_text(amount, 0));
    const Market& m = market(symbol);
    const double fitted = fit_down(amount, m.amount_step);
    if (!(fitted > 0))
        fail<InvalidOrder>("order amount " + decimal_text(amount, 0) + " of " + symbol + " is below the lot step " +
                           decimal_text(m.amount_step, 0));
    if (m.min_amount && fitted < *m.min_amount)
        fail<InvalidOrder>("order amount " + decimal_text(fitted, m.amount_step) + " of " + symbol +
                           " is below the minimum " + decimal_text(*m.min_amount, 0));
    std::string price_text;
    if (type == "limit") {
        if (!price || !std::isfinite(*price) || *price <= 0)
            fail<InvalidOrder>("limit order price must be a positive number, not " +
                               (price ? decimal_text(*price, 0) : std::string("none")));
        const double fitted_price = fit_nearest(*price, m.price_step);
        if (!(fitted_price > 0))
            fail<InvalidOrder>("limit order price " + decimal_text(*price, 0) + " of " + symbol +
                               " is below the tick step " + decimal_text(m.price_step, 0));
        price_text = decimal_text(fitted_price, m.price_step);
    }
    const std::string amount_text = decimal_text(fitted, m.amount_step);
    logger().info(id() + " sending " + type + " " + side + " order of " + amount_text + " " + symbol +
                  (price_text.empty() ? std::string() : " at " + price_text));
    return place_order(m, type, side, amount_text, price_text);
}

}  // namespace vt::xc::detail
