/*
 * Implements a fake Telegram Bot API server for tests. Each request goes through one regex route
 * into handle, which, under a single mutex, records the method, checks the token, and then serves
 * the first scripted raw answer for that method or one of getMe, sendMessage and getUpdates;
 * anything else gets 404. The test-side methods queue updates, script failures and read counters
 * under the same mutex. Every state change notifies cv_, which wakes both the wait_for_* helpers
 * and a getUpdates held open on an empty queue. The destructor sets closing_ and notifies before
 * stopping the server, so a held long poll returns instead of delaying shutdown.
 */
#include "testsupport/fake_telegram.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace vt::testing {
namespace {

using json = nlohmann::json;

// Counts UTF-16 code units by skipping continuation bytes and counting a four-byte lead as two.
// For example, "é" (two bytes) gives 1 and a four-byte emoji gives 2. Malformed UTF-8 is not
// checked.
std::size_t utf16_units(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        n += (c & 0xF8) == 0xF0 ? 2 : 1;
    }
    return n;
}

void answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), kJsonContentType);
}

void answer_error(httplib::Response& res, int code, const std::string& description) {
    answer(res, code, json{{"ok", false}, {"error_code", code}, {"description", description}});
}

// Accepts a JSON integer, or a string that stoll consumes completely. Inputs such as "12x", "" or
// an out-of-range string give the fallback.
std::int64_t to_int(const json& value, std::int64_t fallback) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_string()) {
        try {
            std::size_t used = 0;
            std::string s = value.get<std::string>();
            long long v = std::stoll(s, &used);
            if (used == s.size()) return v;
        } catch (const std::exception&) {
        }
    }
    return fallback;
}

}  // namespace

FakeTelegram::FakeTelegram(std::string token, std::string bot_username)
    : token_(std::move(token)), bot_username_(std::move(bot_username)) {
    auto route = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    // Group 1 is the token, which may be empty; group 2 is a method made of letters only. GET is
    // routed as well so that parameters can arrive in the query.
    server_.server.Post(R"(/bot([^/]*)/([A-Za-z]+))", route);
    server_.server.Get(R"(/bot([^/]*)/([A-Za-z]+))", route);
    server_.start();
}

FakeTelegram::~FakeTelegram() {
    {
        // closing_ is set under the lock so that a waiting long poll's predicate is sure to see it
        // when woken.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    cv_.notify_all();
    server_.stop();
}

// A JSON body field wins over a form or query value. An absent parameter is JSON null, which
// to_int turns into its fallback and which fails the is_string checks.
json FakeTelegram::param(const httplib::Request& req, const json& body, const std::string& name) const {
    if (body.is_object() && body.contains(name)) return body.at(name);
    if (req.has_param(name)) return req.get_param_value(name);
    return nullptr;
}

void FakeTelegram::handle(const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.matches[1];
    const std::string method = req.matches[2];
    // A form-encoded or empty body does not parse and becomes an empty object, so the parameters
    // then come from req.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) body = json::object();

    std::unique_lock lock(mutex_);
    // Recorded before the token check, so unauthorized requests appear in methods_called too.
    methods_called_.push_back(method);
    if (token != token_) {
        ++unauthorized_;
        cv_.notify_all();
        lock.unlock();
        answer_error(res, 401, "Unauthorized");
        return;
    }

    // Entries are tried in the order answer_raw added them. Used-up entries stay in the vector but
    // are skipped.
    for (RawAnswer& raw : raw_answers_) {
        if (raw.method != method || raw.count <= 0) continue;
        --raw.count;
        ++raw_answers_sent_;
        if (method == "getUpdates") {
            int timeout = static_cast<int>(std::max<std::int64_t>(to_int(param(req, body, "timeout"), 0), 0));
            get_updates_calls_.emplace_back(to_int(param(req, body, "offset"), 0), timeout);
            if (timeout > 0) ++long_polls_;
        }
        // Copied before unlocking: once the lock is released, answer_raw may grow raw_answers_ and
        // invalidate `raw`.
        const int status = raw.status;
        const std::string text = raw.body;
        cv_.notify_all();
        lock.unlock();
        res.status = status;
        res.set_content(text, kJsonContentType);
        return;
    }

    if (method == "getMe") {
        lock.unlock();
        answer(res, 200,
               json{{"ok", true},
                    {"result", {{"id", 424242}, {"is_bot", true}, {"first_name", "FakeBot"}, {"username", bot_username_}}}});
        return;
    }

    if (method == "sendMessage") {
        std::int64_t chat_id = to_int(param(req, body, "chat_id"), 0);
        json text = param(req, body, "text");
        json mode = param(req, body, "parse_mode");
        // A negative count is never decremented, so every send fails until fail_sends(0). This
        // check comes before validation, so even an empty text gets the scripted error.
        if (fail_sends_ != 0) {
            if (fail_sends_ > 0) --fail_sends_;
            ++failed_sends_;
            int code = fail_send_code_;
            std::string description = fail_send_description_;
            cv_.notify_all();
            lock.unlock();
            answer_error(res, code, description);
            return;
        }
        if (!text.is_string() || text.get<std::string>().empty()) {
            ++failed_sends_;
            lock.unlock();
            answer_error(res, 400, "Bad Request: message text is empty");
            return;
        }
        // The limit is in UTF-16 units: 2048 four-byte emoji make 4096 and pass, while one more
        // fails.
        if (utf16_units(text.get<std::string>()) > 4096) {
            ++failed_sends_;
            lock.unlock();
            answer_error(res, 400, "Bad Request: message is too long");
            return;
        }
        // A missing or non-numeric chat_id also arrives here as 0 through to_int's fallback.
        if (chat_id == 0) {
            ++failed_sends_;
            lock.unlock();
            answer_error(res, 400, "Bad Request: chat not found");
            return;
        }
        SentMessage m{chat_id, text.get<std::string>(), mode.is_string() ? mode.get<std::string>() : std::string()};
        sent_.push_back(m);
        // This counter is shared with message_json, so sent and queued messages never share an id.
        std::int64_t message_id = next_message_id_++;
        cv_.notify_all();
        lock.unlock();
        answer(res, 200,
               json{{"ok", true},
                    {"result",
                     {{"message_id", message_id},
                      {"chat", {{"id", m.chat_id}, {"type", "private"}}},
                      {"date", static_cast<std::int64_t>(std::time(nullptr))},
                      {"text", m.text}}}});
        return;
    }

    if (method == "getUpdates") {
        std::int64_t offset = to_int(param(req, body, "offset"), 0);
        // For example, limit 0 becomes 1, 500 becomes 100, and a missing limit becomes 100.
        std::int64_t limit = std::clamp<std::int64_t>(to_int(param(req, body, "limit"), 100), 1, 100);
        int timeout = static_cast<int>(std::max<std::int64_t>(to_int(param(req, body, "timeout"), 0), 0));
        // The call is recorded and waiters are woken before the failure check, so failed polls
        // still count in get_updates_calls and long_polls.
        get_updates_calls_.emplace_back(offset, timeout);
        if (timeout > 0) ++long_polls_;
        cv_.notify_all();
        if (fail_updates_ != 0) {
            if (fail_updates_ > 0) --fail_updates_;
            int code = fail_updates_code_;
            std::string description = fail_updates_description_;
            lock.unlock();
            answer_error(res, code, description);
            return;
        }
        // A positive offset confirms every update below it; confirmed_offset_ only rises. A
        // negative offset keeps only the newest -offset updates (-1 keeps one) and confirms
        // nothing. An offset of 0 drops nothing.
        if (offset > 0) {
            while (!updates_.empty() && updates_.front().at("update_id").get<std::int64_t>() < offset) updates_.pop_front();
            if (offset > confirmed_offset_) confirmed_offset_ = offset;
            cv_.notify_all();
        } else if (offset < 0) {
            std::size_t keep = static_cast<std::size_t>(-offset);
            while (updates_.size() > keep) updates_.pop_front();
        }
        if (updates_.empty() && timeout > 0) {
            // For example, a client timeout of 30 with the default max_wait of 0.05 is held for 50
            // ms. wait_for releases the mutex, so a queue_* call can add an update and wake this
            // poll.
            double wait = std::min(static_cast<double>(timeout), max_wait_);
            cv_.wait_for(lock, std::chrono::duration<double>(wait), [this] { return closing_ || !updates_.empty(); });
        }
        json result = json::array();
        // At most `limit` updates are returned, oldest first, without removing them; they stay
        // pending until a later offset confirms them.
        for (const json& u : updates_) {
            if (static_cast<std::int64_t>(result.size()) >= limit) break;
            result.push_back(u);
        }
        lock.unlock();
        answer(res, 200, json{{"ok", true}, {"result", result}});
        return;
    }

    lock.unlock();
    answer_error(res, 404, "Not Found");
}

// The caller must hold mutex_, since next_message_id_ is advanced here.
json FakeTelegram::message_json(const std::string& text, const Sender& from, std::int64_t chat_id) {
    json user = {{"id", from.id}, {"is_bot", false}, {"first_name", from.first_name}};
    if (from.username) user["username"] = *from.username;
    json message = {{"message_id", next_message_id_++},
                    {"from", user},
                    {"chat", {{"id", chat_id != 0 ? chat_id : from.id}, {"type", "private"}}},
                    {"date", static_cast<std::int64_t>(std::time(nullptr))},
                    {"text", text}};
    // The command entity spans the text up to the first space, tab or newline, in UTF-16 units:
    // "/buy ETH 0.5" gives length 4.
    if (!text.empty() && text.front() == '/') {
        std::size_t end = text.find_first_of(" \t\n");
        std::size_t length = utf16_units(text.substr(0, end));
        message["entities"] = json::array({{{"type", "bot_command"}, {"offset", 0}, {"length", length}}});
    }
    return message;
}

// The caller must hold mutex_. Ids start at 700001 and overwrite any update_id already in the
// body.
std::int64_t FakeTelegram::queue_locked(json update) {
    std::int64_t id = next_update_id_++;
    update["update_id"] = id;
    updates_.push_back(std::move(update));
    cv_.notify_all();
    return id;
}

std::int64_t FakeTelegram::queue_message(const std::string& text, const Sender& from, std::int64_t chat_id) {
    std::lock_guard lock(mutex_);
    return queue_locked(json{{"message", message_json(text, from, chat_id)}});
}

std::int64_t FakeTelegram::queue_edited_message(const std::string& text, const Sender& from, std::int64_t chat_id) {
    std::lock_guard lock(mutex_);
    json message = message_json(text, from, chat_id);
    message["edit_date"] = static_cast<std::int64_t>(std::time(nullptr));
    return queue_locked(json{{"edited_message", message}});
}

std::int64_t FakeTelegram::queue_update(json update) {
    std::lock_guard lock(mutex_);
    return queue_locked(std::move(update));
}

std::size_t FakeTelegram::pending() const {
    std::lock_guard lock(mutex_);
    return updates_.size();
}

// The predicate runs with mutex_ held. The result is its last value, so false means the timeout
// expired first.
template <typename Pred>
bool FakeTelegram::wait_until(Pred pred, double timeout_seconds) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeout_seconds), pred);
}

std::vector<FakeTelegram::SentMessage> FakeTelegram::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::string> FakeTelegram::sent_texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : sent_) out.push_back(m.text);
    return out;
}

bool FakeTelegram::wait_for_sent(std::size_t count, double timeout_seconds) const {
    return wait_until([&] { return sent_.size() >= count; }, timeout_seconds);
}

void FakeTelegram::clear_sent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
}

void FakeTelegram::fail_sends(int count, int error_code, std::string description) {
    std::lock_guard lock(mutex_);
    fail_sends_ = count;
    fail_send_code_ = error_code;
    fail_send_description_ = std::move(description);
}

std::size_t FakeTelegram::failed_sends() const {
    std::lock_guard lock(mutex_);
    return failed_sends_;
}

std::int64_t FakeTelegram::confirmed_offset() const {
    std::lock_guard lock(mutex_);
    return confirmed_offset_;
}

bool FakeTelegram::wait_for_confirmed(std::int64_t update_id, double timeout_seconds) const {
    // A client confirms update N by polling with offset N + 1, which makes confirmed_offset_
    // greater than N.
    return wait_until([&] { return confirmed_offset_ > update_id; }, timeout_seconds);
}

std::size_t FakeTelegram::long_polls() const {
    std::lock_guard lock(mutex_);
    return long_polls_;
}

bool FakeTelegram::wait_for_long_polls(std::size_t count, double timeout_seconds) const {
    return wait_until([&] { return long_polls_ >= count; }, timeout_seconds);
}

std::vector<std::pair<std::int64_t, int>> FakeTelegram::get_updates_calls() const {
    std::lock_guard lock(mutex_);
    return get_updates_calls_;
}

void FakeTelegram::set_max_wait(double seconds) {
    std::lock_guard lock(mutex_);
    max_wait_ = seconds;
}

void FakeTelegram::fail_updates(int count, int error_code, std::string description) {
    std::lock_guard lock(mutex_);
    fail_updates_ = count;
    fail_updates_code_ = error_code;
    fail_updates_description_ = std::move(description);
}

std::size_t FakeTelegram::unauthorized_requests() const {
    std::lock_guard lock(mutex_);
    return unauthorized_;
}

std::vector<std::string> FakeTelegram::methods_called() const {
    std::lock_guard lock(mutex_);
    return methods_called_;
}

void FakeTelegram::answer_raw(const std::string& method, int http_status, std::string body, int count) {
    std::lock_guard lock(mutex_);
    // Appended after any earlier entries for the same method, so those are used up first.
    raw_answers_.push_back({method, http_status, std::move(body), count});
}

std::size_t FakeTelegram::raw_answers() const {
    std::lock_guard lock(mutex_);
    return raw_answers_sent_;
}

}  // namespace vt::testing
