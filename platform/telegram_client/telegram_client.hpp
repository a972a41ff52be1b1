#pragma once
// Our Telegram Bot API client (over vt::http and nlohmann-json).
//
//   vt::telegram::Updater updater(token);                 // throws InvalidToken for a malformed token
//   updater.add_command_handler("buy", handler);          // "/buy a b" -> handler(bot, update, {"a", "b"})
//   updater.start_polling();                              // long polling on a thread of its own
//   updater.bot().send_message(chat_id, "<b>hi</b>");     // parse mode "HTML"
//   updater.stop();                                       // idempotent: joins the thread, confirms the offset
//
// Updates that were waiting before polling started are skipped, so a command sent while the
// program was down never runs later; each update is handed to a handler at most once. Only new
// messages can be commands (edited messages and other kinds of update are confirmed and ignored).
// Handlers are called one at a time on the polling thread; an error thrown by a handler is
// logged and polling goes on. The bot token is part of every API URL and never appears in an
// error text or a log line: URLs are shown as ".../bot***/method".
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/text/strings.hpp"

namespace vt::telegram {

inline constexpr const char* kDefaultBaseUrl = "https://api.telegram.org";
// The Bot API's limit for the text of one message (UTF-16 code units after entity parsing).
inline constexpr std::size_t kMaxMessageLength = 4096;

struct Settings {
    std::string base_url = kDefaultBaseUrl;  // without a trailing slash
    int poll_timeout = 5;                    // seconds the server may hold a getUpdates open
    double connect_timeout = 15.0;           // seconds
    double request_timeout = 60.0;           // seconds, whole request (getUpdates adds poll_timeout)
    double retry_delay = 1.0;                // first wait after a failed getUpdates, doubled up to
    double max_retry_delay = 30.0;           // this many seconds
};

// The longest flood-control wait taken from an answer (retry_after), in seconds; a longer one
// is cut to it.
inline constexpr int kMaxRetryAfter = 3600;

// A failed call: transport error, error answer of the Bot API or an unreadable answer (also
// one nested too deeply or holding a number outside the range of its field).
class TelegramError : public std::runtime_error {
public:
    explicit TelegramError(const std::string& message, int error_code = 0, int retry_after = 0)
        : std::runtime_error(message), error_code_(error_code), retry_after_(retry_after) {}
    // The Bot API's error_code (or the HTTP status), 0 for a transport error.
    int error_code() const { return error_code_; }
    // Seconds the Bot API asks to wait (flood control), 0 when not given.
    int retry_after() const { return retry_after_; }

private:
    int error_code_;
    int retry_after_;
};

// The token does not have the form "<digits>:<letters, digits, - and _>".
class InvalidToken : public TelegramError {
public:
    InvalidToken() : TelegramError("Invalid token") {}
};

struct User {
    std::int64_t id = 0;
    bool is_bot = false;
    std::string first_name;
    std::optional<std::string> username;  // absent for a user who has none
};

struct Chat {
    std::int64_t id = 0;
    std::string type;
};

struct Message {
    std::int64_t message_id = 0;
    std::optional<User> from;  // absent for channel posts
    Chat chat;
    std::int64_t date = 0;
    std::optional<std::string> text;
};

struct Update {
    std::int64_t update_id = 0;
    std::optional<Message> message;         // a new message
    std::optional<Message> edited_message;  // an edited one (never a command)
};

// The bot's side of the Bot API: one HTTPS request per call, safe to use from several threads.
class Bot {
public:
    // Throws InvalidToken when the token is malformed (nothing is sent then).
    explicit Bot(std::string token, Settings settings = {});

    const Settings& settings() const { return settings_; }

    User get_me() const;
    // getUpdates: offset (negative: only the last -offset updates, the earlier ones forgotten),
    // timeout in seconds for long polling, limit 1 to 100.
    std::vector<Update> get_updates(std::int64_t offset, int timeout, int limit = 100) const;
    // sendMessage with chat_id, text and parse_mode; returns once the Bot API has answered.
    // Throws TelegramError on a network error or an error answer. One attempt, no retry.
    void send_message(std::int64_t chat_id, const std::string& text, const std::string& parse_mode = "HTML") const;

    // The text with every occurrence of the token and every "/bot<token>/" path hidden.
    std::string mask(std::string_view text) const;

private:
    std::string token_;
    Settings settings_;
};

using CommandHandler = std::function<void(Bot& bot, const Update& update, const std::vector<std::string>& args)>;

// Long polling and dispatching of commands to handlers.
class Updater {
public:
    // Throws InvalidToken when the token is malformed.
    explicit Updater(std::string token, Settings settings = {});
    ~Updater();  // stops
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    Bot& bot() { return bot_; }
    const Bot& bot() const { return bot_; }

    // Registers `handler` under a command word without its slash (1 to 32 of a-z, 0-9 and _;
    // matched case-insensitively). With pass_args the handler gets the blank-separated words
    // after the command, otherwise an empty list. A later registration of a word replaces an
    // earlier one. Throws std::invalid_argument for a malformed word.
    void add_command_handler(const std::string& command, CommandHandler handler, bool pass_args = true);

    // Starts the polling thread and returns at once; does nothing while polling runs.
    void start_polling();
    // Ends polling and dispatching: joins the polling thread (a running handler finishes first)
    // and confirms the offset of the last update fetched, so that no update is handed out again.
    // Idempotent. Called from a handler it only asks the thread to end.
    void stop();
    bool running() const { return running_; }

    // Offset for the next getUpdates: one more than the last update id fetched, 0 before any.
    std::int64_t next_offset() const { return next_offset_; }

private:
    struct Entry {
        CommandHandler handler;
        bool pass_args;
    };
    void run();
    void request_stop();
    void dispatch(const Update& update);
    bool wait_or_stop(double seconds);

    Bot bot_;
    std::mutex handlers_mutex_;
    std::map<std::string, Entry> handlers_;
    std::string username_;  // the bot's own user name, learnt from getMe on the polling thread

    std::mutex state_mutex_;  // guards start/stop
    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::int64_t> next_offset_{0};
    std::int64_t confirmed_offset_ = 0;  // offset of the last getUpdates answered (polling thread)
    std::atomic<std::thread::id> polling_thread_id_{};
    std::thread thread_;
};

// Splits a message text that is longer than `limit` UTF-16 code units into parts of at most
// `limit`, at line ends where it can (a line that is too long by itself is cut, never inside
// an HTML tag, an entity or a character). HTML elements open at a cut are closed at the end of
// one part and opened again at the start of the next. Parts with nothing but blanks are left
// out. A text within the limit comes back as the one part.
std::vector<std::string> split_message(std::string_view text, std::size_t limit = kMaxMessageLength);

// Length of a UTF-8 text in UTF-16 code units (as the Bot API counts).
std::size_t utf16_length(std::string_view text);

// Escapes &, < and > (and ") so that a text from outside shows as written in an HTML message
// (the text layer's helper, named here for the senders of messages).
using vt::html_escape;

}  // namespace vt::telegram
