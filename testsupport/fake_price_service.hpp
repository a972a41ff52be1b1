#pragma once
// A fake of the market-data price service (CryptoCompare history API) on 127.0.0.1 for tests.
// It serves /data/histoday, /data/histohour and /data/histominute, records every request and
// answers each one by the next scripted Answer (or the default one when none is queued):
//
//   vt::testing::FakePriceService fake;            // started, listening
//   vt::hlpr_cc_setbaseurl(fake.base_url());
//   fake.queue({Answer::RateLimit, Answer::Exact});
//   ... run the client ...
//   fake.requests()[0].param("fsym")
//
// Candles lie on the grid of the request's candle length (unit seconds times `aggregate`); a
// page ends at `toTs` rounded down to that grid. Candle values come from candle_at(time), so a
// test can compute what the client must return.
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/local_server.hpp"

namespace vt::testing {

class FakePriceService {
public:
    enum class Answer {
        Exact,          // exactly `limit` candles ending at toTs
        OneMore,        // limit + 1 candles, as the real service answers
        Short,          // only the newest limit - short_by candles
        MissingCandle,  // limit candles over limit + 1 grid slots: one slot inside the page left out
        RateLimit,      // {"Response": "Error", "Message": "Rate limit excedeed! ..."}
        NonJson,        // status 200 with an HTML body
        DeeplyNested,   // status 200 with JSON nested 100,000 levels deep
        Http500,        // status 500
        ResponseError,  // {"Response": "Error", "Message": "..."} with an empty Data list
    };

    struct Candle {
        std::int64_t time = 0;
        double open = 0, high = 0, low = 0, close = 0, volumefrom = 0, volumeto = 0;
    };

    struct Request {
        std::string path;                           // "/data/histohour"
        std::string target;                         // path and query as received (still encoded)
        std::map<std::string, std::string> params;  // decoded query values
        bool has(const std::string& name) const { return params.count(name) != 0; }
        std::string param(const std::string& name) const;  // "" when absent
    };

    FakePriceService();  // binds an ephemeral port and starts serving
    ~FakePriceService();
    FakePriceService(const FakePriceService&) = delete;
    FakePriceService& operator=(const FakePriceService&) = delete;

    std::string base_url() const { return server_.base_url(); }

    // Answer for requests when nothing is queued (initially Exact).
    void set_default(Answer answer);
    // Answers for the next requests, in order; used before the default.
    void queue(std::initializer_list<Answer> answers);
    // Rows left out by Short (initially 10; at most all of them).
    void set_short_by(std::int64_t rows);
    // Position, counted from the oldest of the limit + 1 grid slots, of the slot that
    // MissingCandle leaves out (initially the middle one). Clamped into the page.
    void set_missing_slot(std::int64_t slot);
    // The history begins here: no candle before this time is ever answered (pages get short).
    void set_history_start(std::optional<std::int64_t> time);
    // Candle values by time; the default is a deterministic series that needs no repair.
    void set_candles(std::function<Candle(std::int64_t time)> generator);
    Candle candle_at(std::int64_t time) const;

    std::vector<Request> requests() const;
    std::size_t request_count() const;
    void clear_requests();

    // The default candle series.
    static Candle default_candle(std::int64_t time);

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    LocalServer server_;
    mutable std::mutex mutex_;
    Answer default_ = Answer::Exact;
    std::deque<Answer> queued_;
    std::int64_t short_by_ = 10;
    std::optional<std::int64_t> missing_slot_;
    std::optional<std::int64_t> history_start_;
    std::function<Candle(std::int64_t)> generator_;
    std::vector<Request> requests_;
};

}  // namespace vt::testing
