/*
 * Runs a fake historical-candle HTTP service on the histoday, histohour and histominute paths,
 * answering each request either with an injected failure or with a page of candles laid on a time
 * grid. Setters called by the test store the default answer, a queue of answers, the page shaping
 * and an optional candle generator under one mutex. handle records the request and copies that
 * state under the lock, then builds the reply outside it. Queued answers are used one per request,
 * ahead of the default.
 */
#include "testsupport/fake_price_service.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vt::testing {
namespace {

// Floors toward negative infinity, not toward zero: t = -61 with step 60 gives t / step = -1, and
// the nonzero remainder lowers q to -2, so the result is -120; t = 130 gives 120.
std::int64_t floor_to(std::int64_t t, std::int64_t step) {
    std::int64_t q = t / step;
    if (t % step != 0 && t < 0) --q;
    return q * step;
}

// Succeeds only when stoll consumes the whole text, so "10x" fails; empty or out-of-range text
// makes stoll throw, and that is reported as false.
bool parse_whole(const std::string& text, std::int64_t& out) {
    try {
        std::size_t used = 0;
        out = std::stoll(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

// Leaves the status alone, so the failure shows only in the JSON envelope; Data is an empty array
// as in a real error body.
void error_answer(httplib::Response& res, const std::string& message) {
    nlohmann::ordered_json body = {{"Response", "Error"},
                                   {"Message", message},
                                   {"HasWarning", false},
                                   {"Type", 2},
                                   {"RateLimit", nlohmann::ordered_json::object()},
                                   {"Data", nlohmann::ordered_json::array()}};
    res.set_content(body.dump(), kJsonContentType);
}

}  // namespace

// An absent parameter reads as an empty string, which the checks in handle reject for every
// required parameter.
std::string FakePriceService::Request::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// The route is registered before the server starts, so the first request already finds it.
FakePriceService::FakePriceService() {
    server_.server.Get(R"(/data/(histoday|histohour|histominute))",
                       [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    server_.start();
}

FakePriceService::~FakePriceService() { server_.stop(); }

void FakePriceService::set_default(Answer answer) {
    std::lock_guard lock(mutex_);
    default_ = answer;
}

void FakePriceService::queue(std::initializer_list<Answer> answers) {
    std::lock_guard lock(mutex_);
    queued_.insert(queued_.end(), answers.begin(), answers.end());
}

void FakePriceService::set_short_by(std::int64_t rows) {
    std::lock_guard lock(mutex_);
    short_by_ = rows;
}

void FakePriceService::set_missing_slot(std::int64_t slot) {
    std::lock_guard lock(mutex_);
    missing_slot_ = slot;
}

void FakePriceService::set_history_start(std::optional<std::int64_t> time) {
    std::lock_guard lock(mutex_);
    history_start_ = time;
}

void FakePriceService::set_candles(std::function<Candle(std::int64_t)> generator) {
    std::lock_guard lock(mutex_);
    generator_ = std::move(generator);
}

// The generator is copied under the lock and called after it is released, so a generator never
// runs while the mutex is held.
FakePriceService::Candle FakePriceService::candle_at(std::int64_t time) const {
    std::function<Candle(std::int64_t)> generator;
    {
        std::lock_guard lock(mutex_);
        generator = generator_;
    }
    return generator ? generator(time) : default_candle(time);
}

FakePriceService::Candle FakePriceService::default_candle(std::int64_t time) {
    // A saw-tooth series in steps of 0.5 with low <= open < close <= high: nothing to repair.
    Candle c;
    c.time = time;
    // The double modulo keeps step in 0..96 even for negative times; time 120 gives step 2, close
    // 101, open 100.75, high 102, low 99.75, volumefrom 12, volumeto 1212.
    std::int64_t step = ((time / 60) % 97 + 97) % 97;
    c.close = 100.0 + 0.5 * static_cast<double>(step);
    c.open = c.close - 0.25;
    c.high = c.close + 1.0;
    c.low = c.open - 1.0;
    c.volumefrom = 10.0 + static_cast<double>(step);
    c.volumeto = c.volumefrom * c.close;
    return c;
}

std::vector<FakePriceService::Request> FakePriceService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakePriceService::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void FakePriceService::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FakePriceService::handle(const httplib::Request& req, httplib::Response& res) {
    Request record;
    record.path = req.path;
    record.target = req.target;
    for (const auto& [name, value] : req.params) record.params[name] = value;

    Answer answer;
    std::int64_t short_by;
    std::optional<std::int64_t> missing_slot, history_start;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(record);
        if (queued_.empty()) {
            answer = default_;
        } else {
            answer = queued_.front();
            queued_.pop_front();
        }
        short_by = short_by_;
        missing_slot = missing_slot_;
        history_start = history_start_;
    }

    // Injected failures return before the parameters are validated, so they are served even for
    // malformed requests.
    switch (answer) {
        case Answer::RateLimit:
            error_answer(res, "Rate limit excedeed! Please upgrade your plan.");
            return;
        case Answer::NonJson:
            res.set_content("<html><body>Service temporarily unavailable</body></html>", "text/html");
            return;
        case Answer::DeeplyNested:
            res.set_content("{\"Data\": " + std::string(100000, '[') + std::string(100000, ']') + "}", kJsonContentType);
            return;
        case Answer::Http500:
            res.status = 500;
            res.set_content("Internal Server Error", "text/plain");
            return;
        case Answer::ResponseError:
            error_answer(res, "There is no data for the symbol " + record.param("fsym") + " .");
            return;
        default:
            break;
    }

    // aggregate stays 1 when absent; limit 0 passes and yields an empty Data array.
    std::int64_t limit = 0, to_ts = 0, aggregate = 1;
    if (!parse_whole(record.param("limit"), limit) || limit < 0 || !parse_whole(record.param("toTs"), to_ts) ||
        (record.has("aggregate") && (!parse_whole(record.param("aggregate"), aggregate) || aggregate < 1)) ||
        record.param("fsym").empty() || record.param("tsym").empty()) {
        error_answer(res, "fsym, tsym, limit, aggregate or toTs is missing or invalid");
        return;
    }
    // Any other path falls through to minutes, but the route admits only the three known paths.
    std::int64_t unit = req.path == "/data/histoday" ? 86400 : req.path == "/data/histohour" ? 3600 : 60;
    std::int64_t period = unit * aggregate;
    std::int64_t end = floor_to(to_ts, period);

    // Grid slots of the page, oldest first.
    std::int64_t slots = limit;
    // MissingCandle builds one extra slot and then removes one, so it still returns limit rows but
    // with a gap in the grid.
    if (answer == Answer::OneMore || answer == Answer::MissingCandle) slots = limit + 1;
    std::vector<std::int64_t> times;
    // Oldest first and ending on the floored toTs: limit 3, period 60 and end 600 give 480, 540
    // and 600.
    for (std::int64_t k = slots - 1; k >= 0; --k) times.push_back(end - k * period);
    if (answer == Answer::Short) {
        // Drops the oldest slots; a negative short_by drops none, and one larger than the page
        // empties it.
        std::int64_t drop = std::clamp<std::int64_t>(short_by, 0, static_cast<std::int64_t>(times.size()));
        times.erase(times.begin(), times.begin() + drop);
    } else if (answer == Answer::MissingCandle && !times.empty()) {
        std::int64_t last = static_cast<std::int64_t>(times.size()) - 1;
        // Without a set slot the middle one goes: four slots give last = 3 and remove index 1.
        std::int64_t slot = std::clamp<std::int64_t>(missing_slot.value_or(last / 2), 0, last);
        times.erase(times.begin() + slot);
    }
    // Applied after the other shaping, so rows before the start of history are cut whatever the
    // answer kind.
    if (history_start)
        times.erase(std::remove_if(times.begin(), times.end(), [&](std::int64_t t) { return t < *history_start; }),
                    times.end());

    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    for (std::int64_t t : times) {
        Candle c = candle_at(t);
        data.push_back({{"time", t},
                        {"high", c.high},
                        {"low", c.low},
                        {"open", c.open},
                        {"volumefrom", c.volumefrom},
                        {"volumeto", c.volumeto},
                        {"close", c.close},
                        {"conversionType", "direct"},
                        {"conversionSymbol", ""}});
    }
    // TimeFrom falls back to end when no rows remain.
    nlohmann::ordered_json body = {{"Response", "Success"},
                                   {"Type", 100},
                                   {"Aggregated", aggregate > 1},
                                   {"TimeTo", end},
                                   {"TimeFrom", times.empty() ? end : times.front()},
                                   {"FirstValueInArray", true},
                                   {"ConversionType", {{"type", "direct"}, {"conversionSymbol", ""}}},
                                   {"Data", data}};
    res.set_content(body.dump(), kJsonContentType);
}

}  // namespace vt::testing
