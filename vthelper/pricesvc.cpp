/*
 * Fetches candle history from an HTTP price service. hlpr_cc_getprices builds a request URL from
 * coin, market, exchange and interval, and request_json fetches and parses it; on failure
 * request_json prints scrubbed error details and returns an empty JSON text. convert then turns
 * the answer's "Data" list into CcCandle rows. hlpr_cc_getallprices calls hlpr_cc_getprices
 * repeatedly, at most 1000 candles at a time, walking backwards from an end time, and then drops
 * rows that do not advance by a full period. The base URL is the one piece of shared state; it
 * sits behind a mutex and is read on every request and for error texts.
 */
#include "vthelper/pricesvc.hpp"

#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/http/http.hpp"
#include "platform/text/format.hpp"
#include "platform/text/json.hpp"
#include "platform/text/numbers.hpp"
#include "vthelper/common.hpp"
#include "vthelper/internal.hpp"

namespace vt {
namespace {

using ojson = nlohmann::ordered_json;

// Guards base_url, which hlpr_cc_setbaseurl writes and every request reads, possibly from
// different threads.
std::mutex base_url_mutex;
std::string base_url = kPriceServiceDefaultUrl;

// Symbols that the price service spells differently from the exchange (exchange -> given -> sent).
const std::map<std::string, std::map<std::string, std::string>>& diffcoinnames() {
    // A function-local static, built once on first use; its keys are upper case, so lookups use
    // upper-cased exchange and coin names.
    static const std::map<std::string, std::map<std::string, std::string>> table = {
        {"BINANCE", {{"BCC", "BCH"}, {"IOTA", "IOT"}, {"NANO", "XRB"}, {"YOYO", "YOYOW"}, {"RDN", "RDN*"}, {"CMT", "CMT*"}}},
        {"BITTREX", {{"BCC", "BCH"}}},
        {"POLONIEX", {{"STR", "XLM"}}},
    };
    return table;
}

std::string service_domain() {
    std::string url = hlpr_cc_getbaseurl();
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t end = url.find_first_of("/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The api_key value of a URL as written in it and percent-decoded, for scrubbing texts.
std::vector<std::string> key_forms(const std::string& url) {
    std::vector<std::string> forms;
    std::size_t q = url.find('?');
    if (q == std::string::npos) return forms;
    std::size_t pos = q + 1;
    while (pos <= url.size()) {
        std::size_t amp = url.find('&', pos);
        std::string part = url.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        // "api_key=" is 8 characters, so an empty value adds no form.
        if (part.rfind("api_key=", 0) == 0 && part.size() > 8) {
            std::string raw = part.substr(8), decoded;
            for (std::size_t i = 0; i < raw.size(); ++i) {
                // Only "%" followed by two hex digits is decoded, e.g. "a%2Fb" gives "a/b"; "+"
                // becomes a space and everything else is copied.
                if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
                    decoded += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    decoded += raw[i] == '+' ? ' ' : raw[i];
                }
            }
            forms.push_back(raw);
            // Both spellings are kept, so the key is masked whether a text echoes it encoded or
            // decoded; the decoded one is added only when it differs.
            if (decoded != raw && !decoded.empty()) forms.push_back(decoded);
        }
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return forms;
}

// An empty secret is skipped, since it would match at every position. After a replacement the
// search resumes just past the inserted "***".
std::string scrub(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (std::size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3))
            text.replace(pos, secret.size(), "***");
    }
    return text;
}

// `kind` and `message` go to the console; `why` goes back to a caller that asked for a reason.
struct RequestFailure {
    std::string kind;
    std::string message;
    std::string why;  // the reason in words for the user
};

// Both causes are checked before the timeout kind, and only the host name appears in the text,
// never the full URL with its key.
std::string transport_failure_text(const http::HttpError& e) {
    const std::string domain = service_domain();
    if (e.cause() == http::HttpError::Cause::HostNotResolved)
        return format("the price service's name '{}' could not be resolved", domain);
    if (e.cause() == http::HttpError::Cause::NotConnected)
        return format("the price service at '{}' refused the connection or cannot be reached", domain);
    if (e.kind() == http::HttpError::Kind::Timeout)
        return format("the price service at '{}' did not answer in time", domain);
    return format("the request to the price service at '{}' failed", domain);
}

// The empty text is what request_json returns when it fails.
bool is_empty_answer(const ojson& answer) {
    return (answer.is_string() && answer.get_ref<const std::string&>().empty()) || (answer.is_object() && answer.empty());
}

// A success needs "Response" to be exactly the text "Success"; any other kind of value counts as
// no success.
bool is_success(const ojson& answer) {
    if (!answer.is_object() || answer.empty()) return false;
    auto it = answer.find("Response");
    return it != answer.end() && it->is_string() && it->get_ref<const std::string&>() == "Success";
}

// Counts the entries of "Data" for comparison with the requested count: a list or object gives its
// size, a text gives its length, and anything else gives 0.
std::size_t rows_of(const ojson& answer) {
    if (!answer.is_object()) return 0;
    auto it = answer.find("Data");
    if (it == answer.end()) return 0;
    if (it->is_array() || it->is_object()) return it->size();
    if (it->is_string()) return it->get_ref<const std::string&>().size();
    return 0;
}

// A number is taken as a double, a boolean as 1 or 0, and a text through parse_double. A missing
// key or any other kind of value throws std::runtime_error.
double number_of(const ojson& candle, const char* key) {
    auto it = candle.find(key);
    if (it == candle.end()) throw std::runtime_error(format("price service candle without '{}'", key));
    if (it->is_number()) return it->get<double>();
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_string()) return parse_double(it->get_ref<const std::string&>());
    throw std::runtime_error(format("price service candle value '{}' is no number", key));
}

// An integer time is taken exactly. Any other value is cut toward zero and bounded to ±9.2e18,
// inside the int64 range, so the cast stays defined.
std::int64_t time_of(const ojson& candle) {
    auto it = candle.find("time");
    if (it != candle.end() && it->is_number_integer()) return it->get<std::int64_t>();
    double t = std::trunc(number_of(candle, "time"));
    if (!std::isfinite(t) || t < -9.2e18 || t > 9.2e18) throw std::runtime_error("price service candle time is out of range");
    return static_cast<std::int64_t>(t);
}

std::vector<CcCandle> convert(const ojson& answer) {
    auto data = answer.find("Data");
    if (data == answer.end()) throw std::runtime_error("price service answer without 'Data'");
    if (!data->is_array()) throw std::runtime_error("price service answer 'Data' is no list");
    std::vector<CcCandle> rows;
    rows.reserve(data->size());
    for (const ojson& candle : *data) {
        if (!candle.is_object()) throw std::runtime_error("price service candle is no dictionary");
        CcCandle row;
        row.time = time_of(candle);
        row.open = number_of(candle, "open");
        row.high = number_of(candle, "high");
        row.low = number_of(candle, "low");
        row.close = number_of(candle, "close");
        row.volume = number_of(candle, "volumeto");
        // Repairs inconsistent rows in order: close is raised to low, then to half of open, then
        // low is raised to half of min(close, open). For open 10, low 1, close 4: close 4 < 5
        // becomes 5, the smaller value is 5, and low 1 < 2.5 becomes 2.5.
        if (row.low > row.close) row.close = row.low;
        if (row.close < 0.5 * row.open) row.close = 0.5 * row.open;
        double smaller = std::min(row.close, row.open);
        if (row.low < 0.5 * smaller) row.low = 0.5 * smaller;
        rows.push_back(row);
    }
    return rows;
}

// The builtin reports overflow instead of wrapping, so a time far out of range throws
// std::overflow_error rather than yielding a wrong date.
std::int64_t checked_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) throw std::overflow_error("time stamp out of range");
    return r;
}

std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::overflow_error("time span out of range");
    return r;
}

}  // namespace

void hlpr_cc_setbaseurl(const std::string& url) {
    std::lock_guard lock(base_url_mutex);
    base_url = url;
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
}

std::string hlpr_cc_getbaseurl() {
    std::lock_guard lock(base_url_mutex);
    return base_url;
}

namespace {

// hlpr_cc_getjsondata, telling in `why` (when given) why no answer could be read.
ojson request_json(const std::string& myapi, std::string* why) {
    // The key's forms are taken before the request so that every error text printed below can be
    // scrubbed of them.
    const std::vector<std::string> secrets = key_forms(myapi);
    try {
        http::Response response;
        try {
            response = http::get(myapi);
        } catch (const http::HttpError& e) {
            const char* kind = e.kind() == http::HttpError::Kind::Timeout      ? "TimeoutError"
                               : e.kind() == http::HttpError::Kind::Connection ? "ConnectionError"
                                                                               : "HTTPError";
            throw RequestFailure{kind, e.what(), transport_failure_text(e)};
        }
        // A status of 400 or above is a failure; its body is not parsed.
        if (response.status >= 400)
            throw RequestFailure{"HTTPError", format("HTTP status {}", response.status),
                                 format("the price service answered with HTTP status {}", response.status)};
        // The body must be wholly valid UTF-8 before it is parsed as JSON.
        if (detail::utf8_valid_prefix(response.body) != response.body.size())
            throw RequestFailure{"UnicodeDecodeError", "the answer is not valid UTF-8",
                                 "the price service's answer is no text"};
        try {
            return parse_json(response.body);
        } catch (const ojson::parse_error& e) {
            throw RequestFailure{"JSONDecodeError", e.what(), "the price service's answer is no JSON"};
        }
    } catch (const RequestFailure& failure_seen) {
        // Prints a heading, the error kind, the scrubbed message and the masked, scrubbed URL.
        detail::print_line("\ncc_getjsondata - exception:\n");
        detail::print_line(failure_seen.kind);
        detail::print_line(scrub(failure_seen.message, secrets));
        detail::print_line(scrub(http::mask_url(myapi), secrets));
        if (why) *why = failure_seen.why;
    } catch (const std::exception& e) {
        detail::print_line("\ncc_getjsondata - exception:\n");
        detail::print_line("Error");
        detail::print_line(scrub(e.what(), secrets));
        detail::print_line(scrub(http::mask_url(myapi), secrets));
        if (why) *why = "the request to the price service failed: " + scrub(e.what(), secrets);
    }
    // Every failure ends here with an empty JSON text, which is_empty_answer recognises.
    return ojson("");
}

// Why a JSON answer of the service is no usable answer: its own message where it has one.
std::string refusal_text(const ojson& answer, const std::string& cc_key) {
    // A non-empty "Message" of the service is quoted after the key is scrubbed from it and the
    // text is passed through shown_text with 200.
    if (answer.is_object()) {
        const auto message = answer.find("Message");
        if (message != answer.end() && message->is_string() && !message->get_ref<const std::string&>().empty())
            return format("the price service answered '{}'",
                          shown_text(scrub(message->get_ref<const std::string&>(), {cc_key}), 200));
    }
    return "the price service's answer reports no success";
}

}  // namespace

// The public form; it reports no reason.
ojson hlpr_cc_getjsondata(const std::string& myapi) { return request_json(myapi, nullptr); }

std::vector<CcCandle> hlpr_cc_getprices(const std::string& onecoin_in, const std::string& market_in,
                                        const std::string& exchange_in, const std::string& interval,
                                        std::int64_t count, std::int64_t ts_end, const std::string& cc_key,
                                        std::string* why) {
    const std::string exchange = detail::to_upper(exchange_in);
    std::string market = market_in;
    // "usdt" is sent as "usd" for every exchange except BINANCE, e.g. "usdt" on BITTREX becomes
    // "usd".
    if (detail::to_lower(market) == "usdt" && exchange != "BINANCE") market = "usd";
    std::string onecoin = onecoin_in;
    // An empty exchange skips the alias lookup here and also the "&e=" parameter below.
    if (!exchange.empty()) {
        auto table = diffcoinnames().find(exchange);
        if (table != diffcoinnames().end()) {
            // The coin is looked up upper-cased; a coin without an alias keeps its spelling as
            // given.
            auto alias = table->second.find(detail::to_upper(onecoin));
            if (alias != table->second.end()) onecoin = alias->second;
        }
    }

    // "15m" -> aggregate "15", unit "1m". A text without a digit, or without a unit, is no interval.
    std::string agg = interval;
    while (!agg.empty() && !std::isdigit(static_cast<unsigned char>(agg.back()))) agg.pop_back();
    if (agg.empty()) throw std::invalid_argument("candle interval '" + interval + "' holds no number");
    // Leading digits are counted separately from the trailing ones. "m" has no digit, so agg is
    // empty and throws above; "15" is all digits and throws below.
    std::size_t digits = 0;
    while (digits < interval.size() && std::isdigit(static_cast<unsigned char>(interval[digits]))) ++digits;
    if (digits == interval.size()) throw std::invalid_argument("candle interval '" + interval + "' holds no unit letter");
    // The unit is everything after the leading digits: "2d" gives "1d", while "2dx" gives "1dx",
    // which matches no path below.
    const std::string intv2 = "1" + interval.substr(digits);

    const char* path = intv2 == "1d" ? "/data/histoday" : intv2 == "1h" ? "/data/histohour" : intv2 == "1m" ? "/data/histominute" : nullptr;
    // An unknown unit prints the hint, sleeps 5 seconds on current_clock and throws ProgramExit
    // with code 1 instead of a recoverable error.
    if (!path) {
        detail::print_line(
            "\nError:\nWrong value for 'xxxx_interval' in config file - must be 'xxd' or 'xxh' or 'xxm'");
        detail::print_line("(xx as number, d for day, h for hour, m for minute)\n");
        current_clock().sleep(5);
        throw ProgramExit(1, "wrong candle interval '" + interval + "'");
    }

    // The key goes last, so myapi2 is the same request without the "&e=" exchange parameter.
    const std::string key_part = cc_key.empty() ? std::string() : "&api_key=" + http::url_encode(cc_key);
    const std::string common = hlpr_cc_getbaseurl() + path + "?fsym=" + http::url_encode(onecoin) +
                               "&tsym=" + http::url_encode(detail::to_upper(market)) + "&limit=" + std::to_string(count) +
                               "&aggregate=" + http::url_encode(agg) + "&toTs=" + std::to_string(ts_end);
    const std::string myapi2 = common + key_part;
    const std::string myapi = exchange.empty() ? myapi2 : common + "&e=" + http::url_encode(exchange) + key_part;

    ojson data_json = request_json(myapi, nullptr);
    // The first answer is accepted only when it reports success and its "Data" count equals
    // `count` exactly; with count 1000 and 999 rows, the request is retried. A negative count is
    // never accepted.
    const bool accepted = !is_empty_answer(data_json) && is_success(data_json) &&
                          count >= 0 && rows_of(data_json) == static_cast<std::uint64_t>(count);
    if (!accepted) {
        // When the service's message reports the rate limit, the retry waits 60 seconds first.
        if (data_json.is_object()) {
            auto message = data_json.find("Message");
            if (message != data_json.end() && message->is_string() &&
                message->get_ref<const std::string&>().find("Rate limit excedeed") != std::string::npos) {
                detail::print_line("  ERROR: Limit of maximal API calls exceeded on CryptoCompare");
                detail::print_line("         waiting for 60 seconds ...");
                detail::helper_logger().info("ERROR: Limit of maximal API calls exceeded on CryptoCompare");
                current_clock().sleep(60);
            }
        }
        std::string failure;
        // The retry leaves out the exchange and needs only a success, not the exact row count.
        // `failure` is filled only when the request itself failed.
        data_json = request_json(myapi2, &failure);
        if (is_empty_answer(data_json) || !is_success(data_json)) {
            const std::string pair = onecoin + "/" + detail::to_upper(market);
            // Only the service's own refusal says that it has no such pair; a request that failed
            // (or an answer that cannot be read) says nothing about the pair.
            if (failure.empty()) {
                // The refusal text is taken only when the request succeeded but the service
                // reported no success.
                failure = refusal_text(data_json, cc_key);
                detail::print_line(format("  WARNING: {} not found on CryptoCompare. Not able to monitor this pair.", pair));
            } else {
                detail::print_line(format("  WARNING: no usable answer of CryptoCompare for {} ({}). Not able to "
                                          "monitor this pair.",
                                          pair, failure));
            }
            if (why) *why = failure;
            detail::helper_logger().info(format("ERROR  - couldn't get any historic prices for coin {0:s} - API return was:", onecoin));
            // A text answer is logged as it is and anything else as JSON, with the key scrubbed in
            // both cases.
            std::string answer_text = data_json.is_string() ? data_json.get<std::string>() : data_json.dump();
            detail::helper_logger().info(scrub(answer_text, {cc_key}));
            return {};
        }
    }
    std::vector<CcCandle> rows = convert(data_json);
    // An accepted answer with an empty "Data" list still gets a reason.
    if (rows.empty() && why) *why = "the price service answered without candles";
    return rows;
}

std::vector<CcCandle> hlpr_cc_getallprices(const std::string& onecoin, const std::string& market,
                                           const std::string& exchange, const std::string& interval,
                                           std::int64_t count, std::int64_t enddate2, std::int64_t period_s,
                                           const std::string& cc_key, std::string* why) {
    // Progress lines are printed only at debug level 6 or above.
    const bool progress = hlpr_getdebug() >= 6;
    const std::string coin = detail::to_upper(onecoin);
    const std::string quote = detail::to_upper(market);
    std::vector<CcCandle> candledata_alt;
    while (count > 0) {
        // Each request asks for at most 1000 candles ending at enddate2. For count 2500 and period
        // 3600, the first request covers enddate2-3600000 to enddate2.
        std::int64_t count2 = count > 1000 ? 1000 : count;
        std::int64_t startdate2 = checked_sub(enddate2, checked_mul(count2, period_s));
        if (progress)
            detail::print_line(format("fetching {0:d} candles from timestamps {1:d} to {2:d}", count2, startdate2, enddate2));
        std::vector<CcCandle> candledata_alt2 =
            hlpr_cc_getprices(coin, quote, exchange, interval, count2, enddate2, cc_key, why);
        // Sleeps 3 seconds after every request, including the last one and a failed one.
        current_clock().sleep(3);
        // An empty chunk stops the loop; rows already fetched are kept, and `why` holds the last
        // call's reason.
        if (candledata_alt2.empty()) break;
        if (progress)
            detail::print_line(format("ok - got {0:d} lines of data from timestamps {1:d} to {2:d}",
                                      static_cast<std::int64_t>(candledata_alt2.size()), candledata_alt2.front().time,
                                      candledata_alt2.back().time));
        // The count and the end time move by the rows actually received, so a short chunk leads to
        // further requests for the rest.
        count2 = static_cast<std::int64_t>(candledata_alt2.size());
        count -= count2;
        // The chunk just fetched ends earlier than the rows already held, so it goes in front of
        // them.
        candledata_alt2.insert(candledata_alt2.end(), candledata_alt.begin(), candledata_alt.end());
        candledata_alt = std::move(candledata_alt2);
        enddate2 = checked_sub(enddate2, checked_mul(count2, period_s));
    }
    if (candledata_alt.empty()) {
        // The error names only the service's host, at debug level 2 or above.
        if (hlpr_getdebug() >= 2) detail::print_line("\nERROR - couldn't get any prices from " + service_domain() + "\n");
        return candledata_alt;
    }

    // Drop rows that do not move forward by at least one candle; report (and keep) gaps.
    std::vector<CcCandle> checked;
    checked.reserve(candledata_alt.size());
    checked.push_back(candledata_alt.front());
    // The next expected time is the last kept time plus one period. With period 60 and a kept time
    // of 1000, a row at 1030 is dropped, 1060 is kept, and a row at 1180 after that is kept with a
    // gap report.
    std::int64_t timestamp_next = 0;
    // If the first time plus one period overflows, the rows are returned unchecked.
    if (__builtin_add_overflow(candledata_alt.front().time, period_s, &timestamp_next)) return candledata_alt;
    for (std::size_t k = 1; k < candledata_alt.size(); ++k) {
        const CcCandle& row = candledata_alt[k];
        // Rows earlier than expected are dropped, including rows repeated where two chunks meet.
        if (row.time < timestamp_next) continue;
        if (row.time > timestamp_next)
            detail::print_line(format("gap at {0:d}: old {1:d}, now {2:d} ...", static_cast<std::int64_t>(checked.size()),
                                      checked.back().time, row.time));
        checked.push_back(row);
        if (__builtin_add_overflow(row.time, period_s, &timestamp_next)) {
            // The check cannot go on: the rest stays as it is.
            checked.insert(checked.end(), candledata_alt.begin() + static_cast<std::ptrdiff_t>(k) + 1, candledata_alt.end());
            break;
        }
    }
    return checked;
}

}  // namespace vt
