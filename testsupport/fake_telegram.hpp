#pragma once
// A fake Telegram Bot API server on 127.0.0.1 for tests: point the client's base URL (or the
// bridge's [telegram] telegram.apiurl) at base_url() and use token() as the bot token.
//
//   vt::testing::FakeTelegram tg;
//   auto id = tg.queue_message("/buy ETH 0.5", {111, "Ann", "ann"});   // an incoming command
//   tg.wait_for_confirmed(id);      // the client has fetched and handled it
//   tg.wait_for_sent(1);            // a sendMessage arrived
//   tg.sent()[0].text;              // chat_id, text, parse_mode of every delivered sendMessage
//   tg.fail_sends(1);               // the next sendMessage gets an error answer
//
// Methods: getMe, getUpdates (offset, limit, timeout; long polling held at most max_wait on the
// server so that a client stops fast), sendMessage. Parameters come as JSON body, form or query.
// A request with another token gets 401, an unknown method 404. Everything is thread-safe.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/local_server.hpp"

namespace vt::testing {

class FakeTelegram {
public:
    static constexpr const char* kDefaultToken = "123456789:TESTtoken_abc-DEF";

    explicit FakeTelegram(std::string token = kDefaultToken, std::string bot_username = "vt_fake_bot");
    ~FakeTelegram();
    FakeTelegram(const FakeTelegram&) = delete;
    FakeTelegram& operator=(const FakeTelegram&) = delete;

    std::string base_url() const { return server_.base_url(); }
    const std::string& token() const { return token_; }
    const std::string& bot_username() const { return bot_username_; }

    // --- sendMessage
    struct SentMessage {
        std::int64_t chat_id = 0;
        std::string text;
        std::string parse_mode;  // empty when none was given
        bool operator==(const SentMessage&) const = default;
    };
    // Every delivered sendMessage, in the order of arrival.
    std::vector<SentMessage> sent() const;
    std::vector<std::string> sent_texts() const;
    // Waits (up to the time-out, real seconds) until at least `count` messages were delivered.
    bool wait_for_sent(std::size_t count, double timeout_seconds = 5.0) const;
    void clear_sent();
    // The next `count` sendMessage calls get an error answer (count < 0: every call until
    // fail_sends(0)). Failed calls are not recorded in sent().
    void fail_sends(int count, int error_code = 400, std::string description = "Bad Request: chat not found");
    std::size_t failed_sends() const;

    // --- incoming updates
    struct Sender {
        std::int64_t id = 0;
        std::string first_name;
        std::optional<std::string> username;
    };
    // Queues a new message with this text from `from` (chat_id 0: the sender's private chat)
    // and returns its update id. Update ids rise by one per queued update.
    std::int64_t queue_message(const std::string& text, const Sender& from, std::int64_t chat_id = 0);
    // Queues an edited message ("edited_message") with this text.
    std::int64_t queue_edited_message(const std::string& text, const Sender& from, std::int64_t chat_id = 0);
    // Queues any update body (its update_id is set here) and returns the id.
    std::int64_t queue_update(nlohmann::json update);
    // Updates not yet confirmed (or forgotten) by a getUpdates offset.
    std::size_t pending() const;

    // --- long polling
    // Highest offset a client has confirmed with getUpdates (0 before any).
    std::int64_t confirmed_offset() const;
    // Waits until the client has confirmed the update `update_id` (offset > update_id): it has
    // fetched it, handed it to its handler and asked for the next batch.
    bool wait_for_confirmed(std::int64_t update_id, double timeout_seconds = 5.0) const;
    // Number of getUpdates calls with a timeout > 0 (long polls) received so far.
    std::size_t long_polls() const;
    // Waits until at least `count` long polls have arrived.
    bool wait_for_long_polls(std::size_t count = 1, double timeout_seconds = 5.0) const;
    // Every getUpdates call received: (offset, timeout).
    std::vector<std::pair<std::int64_t, int>> get_updates_calls() const;
    // Longest time (real seconds) the server holds a long poll open (default 0.05).
    void set_max_wait(double seconds);
    // The next `count` getUpdates calls get an error answer (count < 0: until fail_updates(0)).
    void fail_updates(int count, int error_code = 502, std::string description = "Bad Gateway");
    // Requests that carried another token.
    std::size_t unauthorized_requests() const;
    // The method of every request received ("getMe", "sendMessage", ...), in order, whatever its
    // token and answer.
    std::vector<std::string> methods_called() const;

    // --- answers a well-behaved server never gives
    // The next `count` calls of `method` ("getMe", "getUpdates", "sendMessage") get this HTTP
    // status and body as they are, e.g. a deeply nested or a number out of range. A getUpdates
    // answered so still counts in get_updates_calls() and long_polls().
    void answer_raw(const std::string& method, int http_status, std::string body, int count = 1);
    // Raw answers delivered so far.
    std::size_t raw_answers() const;

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    nlohmann::json param(const httplib::Request& req, const nlohmann::json& body, const std::string& name) const;
    std::int64_t queue_locked(nlohmann::json update);
    nlohmann::json message_json(const std::string& text, const Sender& from, std::int64_t chat_id);
    template <typename Pred>
    bool wait_until(Pred pred, double timeout_seconds) const;

    std::string token_;
    std::string bot_username_;

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool closing_ = false;
    std::vector<SentMessage> sent_;
    int fail_sends_ = 0;
    int fail_send_code_ = 400;
    std::string fail_send_description_;
    std::size_t failed_sends_ = 0;
    int fail_updates_ = 0;
    int fail_updates_code_ = 502;
    std::string fail_updates_description_;
    std::deque<nlohmann::json> updates_;
    std::int64_t next_update_id_ = 700001;
    std::int64_t next_message_id_ = 1;
    std::int64_t confirmed_offset_ = 0;
    std::size_t long_polls_ = 0;
    std::vector<std::pair<std::int64_t, int>> get_updates_calls_;
    double max_wait_ = 0.05;
    std::size_t unauthorized_ = 0;
    std::vector<std::string> methods_called_;
    struct RawAnswer {
        std::string method;
        int status = 200;
        std::string body;
        int count = 0;
    };
    std::vector<RawAnswer> raw_answers_;
    std::size_t raw_answers_sent_ = 0;

    LocalServer server_;  // last: stopped first, before the state above goes away
};

}  // namespace vt::testing
