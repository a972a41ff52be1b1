/*
 * Implements the Bot API client declared in the header: token checking, reading of JSON answers
 * into User, Message and Update, splitting of long HTML texts, the Bot calls and the Updater's
 * polling thread. Every Bot call goes through call_api, which sends one JSON POST and turns
 * transport failures, error answers and unreadable answers into TelegramError, with the token
 * masked. Updater::run fetches updates with get_updates, raises next_offset_ past each update and
 * hands commands to dispatch, which calls the registered handler. stop() joins that thread and
 * sends one more getUpdates so that the server forgets what was fetched. Shared state between the
 * caller's thread and the polling thread is held in atomics or under handlers_mutex_, state_mutex_
 * and wait_mutex_.
 */
#include "platform/telegram_client/telegram_client.hpp"

#include "platform/text/strings.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>

#include "platform/http/http.hpp"
#include "platform/log/log.hpp"
#include "platform/text/json.hpp"

namespace vt::telegram {
namespace {

using json = nlohmann::ordered_json;

// A part of an answer that cannot be read: a whole number missing or outside its range.
class Unreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A whole-number field, `fallback` when absent (without a fallback the field is required). A
// value that is no number or lies outside the 64-bit range makes the part unreadable.
std::int64_t whole_field(const json& j, const char* key, std::optional<std::int64_t> fallback = std::nullopt) {
    // A missing key yields the fallback, so a message without "date" reads as date 0, while a user
    // without "id" has no fallback and throws.
    auto it = j.find(key);
    if (it == j.end()) {
        if (fallback) return *fallback;
        throw Unreadable(std::string("\"") + key + "\" missing");
    }
    auto value = json_whole(*it);
    // An empty result from json_whole is turned into Unreadable, which the callers catch together
    // with json::exception.
    if (!value) throw Unreadable(std::string("\"") + key + "\" is no whole number in range");
    return *value;
}

log::Logger& client_logger() { return log::get_logger("vttgclient"); }

// Accepts "<digits>:<tail>" with a nonempty part on each side: "123:ab-c_9" passes, while ":abc"
// and "123:" fail. Only the first colon splits the token, so any later colon fails the tail check.
bool valid_token(std::string_view token) {
    std::size_t colon = token.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == token.size()) return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!std::isdigit(static_cast<unsigned char>(token[i]))) return false;
    for (std::size_t i = colon + 1; i < token.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(token[i]);
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Runs of blanks separate words and leading or trailing blanks make no empty word: "  a \t b "
// gives {"a", "b"} and an all-blank text gives an empty list.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

User parse_user(const json& j) {
    User u;
    // The id has no fallback, so a user without a whole-number id throws Unreadable.
    u.id = whole_field(j, "id");
    // j.value throws json::type_error when the key is present with another type; the callers catch
    // it.
    u.is_bot = j.value("is_bot", false);
    u.first_name = j.value("first_name", std::string());
    if (j.contains("username") && j.at("username").is_string()) u.username = j.at("username").get<std::string>();
    return u;
}

Message parse_message(const json& j) {
    Message m;
    // Absent numbers default to 0, and chat is read only when it is an object, so a message can
    // come back with chat id 0 and an empty type.
    m.message_id = whole_field(j, "message_id", 0);
    if (j.contains("from") && j.at("from").is_object()) m.from = parse_user(j.at("from"));
    if (j.contains("chat") && j.at("chat").is_object()) {
        const json& c = j.at("chat");
        m.chat.id = whole_field(c, "id", 0);
        m.chat.type = c.value("type", std::string());
    }
    m.date = whole_field(j, "date", 0);
    if (j.contains("text") && j.at("text").is_string()) m.text = j.at("text").get<std::string>();
    return m;
}

// One update (its id already checked); a part that cannot be read is left out rather than
// losing the update id.
Update parse_update(const json& j, std::int64_t update_id) {
    Update u;
    u.update_id = update_id;
    try {
        if (j.contains("message") && j.at("message").is_object()) u.message = parse_message(j.at("message"));
        if (j.contains("edited_message") && j.at("edited_message").is_object())
            u.edited_message = parse_message(j.at("edited_message"));
    } catch (const json::exception&) {
        u.message.reset();
        u.edited_message.reset();
    } catch (const Unreadable&) {
        u.message.reset();
        u.edited_message.reset();
    }
    return u;
}

// UTF-8 length of the character starting with byte c (1 for a stray byte).
std::size_t char_length(unsigned char c) {
    // Lead bytes: 0xxxxxxx is 1 byte, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4; a continuation byte
    // 10xxxxxx or an invalid byte counts as 1.
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text helpers

std::size_t utf16_length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = char_length(static_cast<unsigned char>(text[i]));
        // Four-byte characters lie outside the Basic Multilingual Plane and take two UTF-16 units,
        // so "a€😀" counts 1 + 1 + 2 = 4. A cut-off sequence at the end still counts once, because
        // i jumps past the end and the loop stops.
        n += len == 4 ? 2 : 1;
        i += len;
    }
    return n;
}

namespace {

// name matches closing tags (lowercased); text is replayed as it stands when the element is
// reopened in the next part.
struct OpenTag {
    std::string name;
    std::string text;  // the whole opening tag, attributes included
};

// Tag at `pos` (text[pos] == '<'): its length, or 0 when no '>' closes it.
std::size_t tag_length(std::string_view text, std::size_t pos) {
    std::size_t end = text.find('>', pos);
    // Ends at the first '>' after pos: "<b>x" gives 3, while "<b" with no '>' gives 0 and is then
    // treated as plain text.
    return end == std::string_view::npos ? 0 : end - pos + 1;
}

// Entity at `pos` (text[pos] == '&'): its length, or 0 when it is a plain ampersand.
std::size_t entity_length(std::string_view text, std::size_t pos) {
    // Accepts at most 10 letters, digits or '#' between '&' and ';': "&amp;" gives 5, "&#39;"
    // gives 5, while "&;", "& x" and a longer name give 0.
    for (std::size_t i = pos + 1; i < text.size() && i < pos + 12; ++i) {
        char c = text[i];
        if (c == ';') return i > pos + 1 ? i - pos + 1 : 0;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '#') return 0;
    }
    return 0;
}

void apply_tag(std::vector<OpenTag>& stack, std::string_view tag) {
    // tag is "<name ...>" or "</name>"
    bool closing = tag.size() > 1 && tag[1] == '/';
    std::size_t start = closing ? 2 : 1;
    std::size_t end = start;
    while (end < tag.size() && tag[end] != '>' && tag[end] != '/' && !is_blank(tag[end])) ++end;
    // Lowercased so that "<B>" is closed by "</b>".
    std::string name = to_lower(tag.substr(start, end - start));
    if (name.empty()) return;
    if (closing) {
        // Closes the innermost open element of that name together with everything opened inside
        // it: with stack [b, i], "</b>" leaves it empty. A closing tag with no match changes
        // nothing.
        for (std::size_t i = stack.size(); i-- > 0;) {
            if (stack[i].name == name) {
                stack.resize(i);
                break;
            }
        }
    } else if (tag.size() < 2 || tag[tag.size() - 2] != '/') {
        stack.push_back({name, std::string(tag)});
    }
}

std::string reopen(const std::vector<OpenTag>& stack) {
    std::string out;
    // Outer elements first, with their attributes: [b, a href] gives "<b><a href=...>".
    for (const auto& t : stack) out += t.text;
    return out;
}

std::string closing(const std::vector<OpenTag>& stack) {
    std::string out;
    // Innermost first: [b, i] gives "</i></b>", which keeps nesting valid.
    for (std::size_t i = stack.size(); i-- > 0;) out += "</" + stack[i].name + ">";
    return out;
}

// Units of `piece` that fit into `room`: the length in bytes of the longest prefix that does
// not cut a character, a tag or an entity; at least one such unit so that splitting advances.
std::size_t fitting_prefix(std::string_view piece, std::size_t room) {
    std::size_t pos = 0;
    std::size_t used = 0;
    while (pos < piece.size()) {
        std::size_t len;
        // A unit is a whole tag, a whole entity or one UTF-8 character clipped to the bytes left,
        // so no cut lands inside any of them; tags and entities count with their raw characters.
        if (piece[pos] == '<' && (len = tag_length(piece, pos)) > 0) {
        } else if (piece[pos] == '&' && (len = entity_length(piece, pos)) > 0) {
        } else {
            len = std::min(char_length(static_cast<unsigned char>(piece[pos])), piece.size() - pos);
        }
        std::size_t units = utf16_length(piece.substr(pos, len));
        // The first unit is always taken, even when it alone exceeds room: with room 1, "<b>x"
        // still returns the three bytes of "<b>".
        if (used + units > room && pos > 0) break;
        used += units;
        pos += len;
        // With room 3 and "ab😀", a and b use 2 units, then the emoji (2 more) would make 4 > 3, so
        // 2 bytes are returned.
        if (used >= room) break;
    }
    return pos;
}

// Applies every complete tag of the piece to the stack in order; a '<' without a closing '>' is
// skipped as text.
void scan_tags(std::vector<OpenTag>& stack, std::string_view piece) {
    for (std::size_t pos = 0; pos < piece.size();) {
        if (piece[pos] == '<') {
            std::size_t len = tag_length(piece, pos);
            if (len > 0) {
                apply_tag(stack, piece.substr(pos, len));
                pos += len;
                continue;
            }
        }
        ++pos;
    }
}

// Tags are skipped, so "<b> \n</b>" counts as empty; text inside a '<' that is never closed does
// count.
bool has_visible_text(std::string_view part) {
    for (std::size_t pos = 0; pos < part.size();) {
        if (part[pos] == '<') {
            std::size_t len = tag_length(part, pos);
            if (len > 0) {
                pos += len;
                continue;
            }
        }
        if (!is_blank(part[pos])) return true;
        ++pos;
    }
    return false;
}

}  // namespace

std::vector<std::string> split_message(std::string_view text, std::size_t limit) {
    // Covers the empty text as well, which comes back as one empty part.
    if (utf16_length(text) <= limit) return {std::string(text)};
    // A limit of 0 is treated as 1 so that every cut still takes at least one unit.
    if (limit == 0) limit = 1;

    std::vector<std::string> parts;
    std::vector<OpenTag> stack;     // elements open at the end of `current`
    std::string current;            // the part being filled, reopened tags first
    std::size_t current_prefix = 0;  // bytes of reopened tags at the start of `current`

    // Closes the open elements at the end of the part, keeps the part only if it shows some text,
    // and starts the next part with those elements reopened. current_prefix then marks where the
    // new part's own content begins.
    auto finish = [&] {
        std::string part = current + closing(stack);
        if (has_visible_text(part)) parts.push_back(std::move(part));
        current = reopen(stack);
        current_prefix = current.size();
    };

    // Pieces: lines with their line end.
    std::vector<std::string_view> pieces;
    // Each piece keeps its '\n', so joining the pieces gives back the text; "a\nb" becomes "a\n"
    // and "b".
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        pieces.push_back(text.substr(pos, end - pos));
        pos = end;
    }

    for (std::size_t k = 0; k < pieces.size(); ++k) {
        std::string_view piece = pieces[k];
        while (!piece.empty()) {
            // The stack after the whole piece decides which closing tags the part would need if it
            // ended there, and so the cost.
            std::vector<OpenTag> after = stack;
            scan_tags(after, piece);
            std::size_t cost = utf16_length(current) + utf16_length(piece) + utf16_length(closing(after));
            if (cost <= limit) {
                current += piece;
                stack = std::move(after);
                break;
            }
            // The part already holds content of its own: close it and try the same piece again in
            // a fresh part, so a line is cut only when it cannot fit into an empty part.
            if (current.size() > current_prefix) {
                finish();
                continue;
            }
            // The line does not fit into an empty part: cut it, as long a head as fits together
            // with the closing tags of what is open after it.
            std::size_t base = utf16_length(current);
            // When the reopened tags alone reach the limit, room becomes 1 and the loop below
            // stops at once, so the part goes over the limit but the text still advances.
            std::size_t room = base < limit ? limit - base : 1;
            std::size_t take = 0;
            std::vector<OpenTag> head_stack;
            // Shrinks room by the amount it went over until head and closing tags fit. With limit
            // 10 and a piece "<b>" plus long text: room 10 takes "<b>" and 7 characters, then
            // "</b>" makes 14; room becomes 6, which takes "<b>" and 3 characters, and 6 + 4 = 10
            // fits.
            while (true) {
                take = fitting_prefix(piece, room);
                head_stack = stack;
                scan_tags(head_stack, piece.substr(0, take));
                std::size_t total = base + utf16_length(piece.substr(0, take)) + utf16_length(closing(head_stack));
                if (total <= limit || room <= 1) break;
                std::size_t over = std::max<std::size_t>(total - limit, 1);
                room = over >= room ? 1 : room - over;
            }
            // The head goes into the part and the tail stays in piece; the while loop then carries
            // it on into the next part, which starts with the reopened tags.
            current += piece.substr(0, take);
            stack = std::move(head_stack);
            piece.remove_prefix(take);
            finish();
        }
    }
    // The last part is kept only if it holds more than reopened tags.
    if (current.size() > current_prefix) finish();
    return parts;
}

// ---------------------------------------------------------------------------------------------
// Bot

Bot::Bot(std::string token, Settings settings) : token_(std::move(token)), settings_(std::move(settings)) {
    // The token is checked before anything is sent; trailing slashes are then removed from
    // base_url so that joining it with "/bot" never doubles a slash.
    if (!valid_token(token_)) throw InvalidToken();
    while (!settings_.base_url.empty() && settings_.base_url.back() == '/') settings_.base_url.pop_back();
}

std::string Bot::mask(std::string_view text) const {
    std::string out = http::mask_url(text);
    if (!token_.empty()) {
        // The search resumes after the three characters just written, so the replacement "***" is
        // never scanned again.
        for (std::size_t pos = out.find(token_); pos != std::string::npos; pos = out.find(token_, pos + 3))
            out.replace(pos, token_.size(), "***");
    }
    return out;
}

namespace {

// Sends one JSON POST to base_url/bot<token>/method and returns the "result" of a successful
// answer. extra_timeout is added to the request timeout so that a long poll is not cut off by it.
json call_api(const Bot& bot, const std::string& token, const std::string& method, const json& params,
              double extra_timeout) {
    const Settings& s = bot.settings();
    http::Request request;
    request.method = "POST";
    request.url = s.base_url + "/bot" + token + "/" + method;
    request.headers = {{"Content-Type", "application/json"}};
    // The replace error handler substitutes invalid UTF-8 in the strings instead of throwing, so a
    // bad byte in a text still sends.
    request.body = params.dump(-1, ' ', false, json::error_handler_t::replace);
    request.connect_timeout = s.connect_timeout;
    request.timeout = s.request_timeout + extra_timeout;
    // The masked URL is built once here for the error texts below.
    std::string where = bot.mask(request.url);

    http::Response response;
    try {
        response = http::perform(request);
    } catch (const std::exception& e) {
        // A transport failure carries error code 0; its text is masked because it may contain the
        // URL.
        throw TelegramError("Telegram " + method + " failed: " + bot.mask(e.what()));
    }
    // Nesting beyond the bound or a number out of range makes the answer unreadable.
    json answer = parse_json_or_discarded(response.body);
    // An answer that is not an object with a boolean "ok" counts as unreadable and carries the
    // HTTP status as its code.
    if (answer.is_discarded() || !answer.is_object() || !answer.contains("ok") || !answer.at("ok").is_boolean()) {
        throw TelegramError("Telegram " + method + " failed: unreadable answer (HTTP " + std::to_string(response.status) +
                                ", " + where + ")",
                            static_cast<int>(response.status));
    }
    if (!answer.at("ok").get<bool>()) {
        int code = static_cast<int>(response.status);
        std::string description = "no description";
        int retry_after = 0;
        if (answer.contains("error_code") && answer.at("error_code").is_number_integer()) {
            auto given = json_whole(answer.at("error_code"));
            // error_code replaces the HTTP status only when it is a whole number from 0 to 999.
            if (given && *given >= 0 && *given <= 999) code = static_cast<int>(*given);
        }
        if (answer.contains("description") && answer.at("description").is_string())
            description = answer.at("description").get<std::string>();
        if (answer.contains("parameters") && answer.at("parameters").is_object() &&
            answer.at("parameters").contains("retry_after")) {
            // A wait beyond the cap (or out of any range) is taken as the cap.
            const json& given = answer.at("parameters").at("retry_after");
            if (given.is_number()) {
                auto seconds = json_whole(given);
                // With the cap of 3600, 7200 becomes 3600, -5 becomes 0, and a number out of any
                // range becomes 3600; a non-number leaves 0.
                retry_after = !seconds || *seconds > kMaxRetryAfter ? kMaxRetryAfter
                                                                    : static_cast<int>(std::max<std::int64_t>(*seconds, 0));
            }
        }
        throw TelegramError("Telegram " + method + " failed: " + std::to_string(code) + " " + bot.mask(description),
                            code, retry_after);
    }
    // An answer with ok true but no "result" also fails, carrying the HTTP status.
    if (!answer.contains("result"))
        throw TelegramError("Telegram " + method + " failed: answer without result (" + where + ")",
                            static_cast<int>(response.status));
    return answer.at("result");
}

}  // namespace

User Bot::get_me() const {
    json result = call_api(*this, token_, "getMe", json::object(), 0.0);
    // A malformed user becomes a TelegramError, so callers need to catch only one type.
    try {
        return parse_user(result);
    } catch (const json::exception&) {
        throw TelegramError("Telegram getMe failed: unreadable user");
    } catch (const Unreadable&) {
        throw TelegramError("Telegram getMe failed: unreadable user");
    }
}

std::vector<Update> Bot::get_updates(std::int64_t offset, int timeout, int limit) const {
    // A negative timeout is sent as 0 and limit is clamped: 0 gives 1 and 500 gives 100.
    json params = {{"offset", offset}, {"timeout", std::max(timeout, 0)}, {"limit", std::clamp(limit, 1, 100)}};
    // The request may last poll_timeout seconds longer, because the server holds a long poll open
    // that long.
    json result = call_api(*this, token_, "getUpdates", params, static_cast<double>(std::max(timeout, 0)));
    if (!result.is_array()) throw TelegramError("Telegram getUpdates failed: result is no list");
    std::vector<Update> updates;
    for (const json& item : result) {
        // A single item without an integer update_id fails the whole batch, so no update is ever
        // skipped without notice.
        if (!item.is_object() || !item.contains("update_id") || !item.at("update_id").is_number_integer())
            throw TelegramError("Telegram getUpdates failed: update without update_id");
        // The id must leave room for the next offset (id + 1).
        auto update_id = json_whole(item.at("update_id"));
        // The largest std::int64_t is refused, so the next offset, id + 1, cannot overflow.
        if (!update_id || *update_id == std::numeric_limits<std::int64_t>::max())
            throw TelegramError("Telegram getUpdates failed: update_id out of range");
        updates.push_back(parse_update(item, *update_id));
    }
    return updates;
}

void Bot::send_message(std::int64_t chat_id, const std::string& text, const std::string& parse_mode) const {
    json params = {{"chat_id", chat_id}, {"text", text}};
    // An empty parse_mode leaves the field out and the text is sent as plain text.
    if (!parse_mode.empty()) params["parse_mode"] = parse_mode;
    call_api(*this, token_, "sendMessage", params, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Updater

Updater::Updater(std::string token, Settings settings) : bot_(std::move(token), std::move(settings)) {}

Updater::~Updater() { stop(); }

void Updater::add_command_handler(const std::string& command, CommandHandler handler, bool pass_args) {
    // Only lowercase letters, digits and '_' are accepted: "buy_2" passes, while "Buy" and ""
    // fail. dispatch lowercases incoming words to match.
    bool ok = !command.empty() && command.size() <= 32;
    for (char c : command)
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
            ok = false;
    if (!ok) throw std::invalid_argument("invalid command word '" + command + "'");
    if (!handler) throw std::invalid_argument("no handler for command word '" + command + "'");
    // dispatch reads the map on the polling thread, so writes take the same lock.
    std::lock_guard lock(handlers_mutex_);
    handlers_[command] = Entry{std::move(handler), pass_args};
}

void Updater::start_polling() {
    std::lock_guard lock(state_mutex_);
    if (running_) return;
    if (thread_.joinable()) thread_.join();  // a thread that was asked to end from a handler
    // Cleared before the thread starts, otherwise a new thread would see the stop of the last run
    // and end at once.
    stop_requested_ = false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

// The flag is set under wait_mutex_ so that a thread in wait_or_stop cannot check it and then
// sleep through the notify.
void Updater::request_stop() {
    {
        std::lock_guard wait_lock(wait_mutex_);
        stop_requested_ = true;
    }
    wait_cv_.notify_all();
}

void Updater::stop() {
    // A thread cannot join itself, so from a handler stop() only sets the flag and run() ends
    // after the handler returns.
    if (std::this_thread::get_id() == polling_thread_id_.load()) {
        request_stop();  // from a handler: the thread ends by itself after the handler
        return;
    }
    // Serializes with start_polling, so a thread is never started and joined at the same time.
    std::lock_guard lock(state_mutex_);
    request_stop();
    if (!thread_.joinable()) return;
    thread_.join();
    running_ = false;
    std::int64_t offset = next_offset_;
    // A getUpdates with this offset tells the server that every update below it is done. It is
    // sent only when more was fetched than was last confirmed; on failure confirmed_offset_ stays,
    // and a later stop() retries.
    if (offset > confirmed_offset_) {
        try {
            bot_.get_updates(offset, 0, 1);
            confirmed_offset_ = offset;
        } catch (const std::exception& e) {
            client_logger().warning(std::string("could not confirm the last Telegram updates: ") + e.what());
        }
    }
}

bool Updater::wait_or_stop(double seconds) {
    std::unique_lock lock(wait_mutex_);
    // Returns true as soon as a stop is requested and false when the time runs out.
    return wait_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stop_requested_.load(); });
}

void Updater::run() {
    // Recorded for stop(), which compares it with the calling thread.
    polling_thread_id_ = std::this_thread::get_id();
    const Settings& s = bot_.settings();
    bool ready = false;
    double delay = s.retry_delay;
    while (!stop_requested_) {
        try {
            if (!ready) {
                // Learn our own name (for "/command@name") and skip what waited before the start.
                User me = bot_.get_me();
                username_ = me.username.value_or("");
                // Offset -1 asks only for the last waiting update; taking next_offset_ past it
                // skips everything sent before the start.
                std::vector<Update> pending = bot_.get_updates(-1, 0, 1);
                // get_updates refuses an id without a successor, so the next offsets never overflow.
                if (!pending.empty()) {
                    std::int64_t offset = pending.back().update_id + 1;
                    // Only raised, never lowered, so a restart never hands out an id again.
                    if (offset > next_offset_) next_offset_ = offset;
                }
                ready = true;
                delay = s.retry_delay;
                // Goes back to the loop test so that a stop requested during setup is seen before
                // polling.
                continue;
            }
            std::int64_t offset = next_offset_;
            std::vector<Update> updates = bot_.get_updates(offset, s.poll_timeout);
            // Recorded only after the call succeeded, since this request's offset is what
            // confirmed the earlier updates to the server.
            confirmed_offset_ = std::max(confirmed_offset_, offset);
            delay = s.retry_delay;
            for (const Update& update : updates) {
                if (update.update_id < next_offset_) continue;  // already handed out
                // Advanced before the handler runs and also for updates that are not dispatched,
                // so stop() confirms them all.
                next_offset_ = update.update_id + 1;
                if (stop_requested_) continue;  // fetched during the stop: confirmed, not handled
                dispatch(update);
            }
        } catch (const std::exception& e) {
            const auto* te = dynamic_cast<const TelegramError*>(&e);
            double wait = delay;
            // The wait is the larger of the backoff and the server's retry_after, so flood control
            // is never cut short.
            if (te && te->retry_after() > 0) wait = std::max(wait, static_cast<double>(te->retry_after()));
            client_logger().warning(std::string("Telegram polling: ") + bot_.mask(e.what()));
            if (wait_or_stop(wait)) break;
            // With the default settings the waits run 1, 2, 4, 8, 16, 30, 30 seconds; a successful
            // call resets the delay to retry_delay.
            delay = std::min(delay * 2.0, s.max_retry_delay);
        }
    }
    // Cleared on the way out so that start_polling, after a stop from a handler, joins this thread
    // and starts a new one.
    running_ = false;
    polling_thread_id_ = std::thread::id();
}

void Updater::dispatch(const Update& update) {
    // Only new messages with text and a sender are considered; edited messages are never commands.
    if (!update.message || !update.message->text || !update.message->from) return;
    std::string_view text = *update.message->text;
    if (text.empty() || text.front() != '/') return;
    std::size_t end = 1;
    while (end < text.size() && !is_blank(text[end])) ++end;
    // For "/buy@somebot a b", head is "buy@somebot" and end points at the blank before "a".
    std::string_view head = text.substr(1, end - 1);
    std::string_view target;
    std::size_t at = head.find('@');
    if (at != std::string_view::npos) {
        target = head.substr(at + 1);
        head = head.substr(0, at);
    }
    // A command addressed to another bot is ignored; while the own name is unknown, any target is
    // accepted. Names compare case-insensitively.
    if (!target.empty() && !username_.empty() && to_lower(target) != to_lower(username_)) return;  // for another bot
    // Lowercased, so "/BUY" finds the handler registered as "buy".
    std::string word = to_lower(head);

    Entry entry;
    {
        std::lock_guard lock(handlers_mutex_);
        auto it = handlers_.find(word);
        if (it == handlers_.end()) return;
        // The entry is copied and the lock released before the call, so a handler can register
        // handlers without deadlocking.
        entry = it->second;
    }
    std::vector<std::string> args;
    // The arguments are the words after the first blank-free word: "/buy a  b" gives {"a", "b"}.
    if (entry.pass_args) args = split_words(text.substr(end));
    // Any exception from the handler is logged, with the token masked, so the polling loop goes on
    // with the next update.
    try {
        entry.handler(bot_, update, args);
    } catch (const std::exception& e) {
        client_logger().error("Telegram handler of '/" + word + "' failed: " + bot_.mask(e.what()));
    } catch (...) {
        client_logger().error("Telegram handler of '/" + word + "' failed with an unknown error");
    }
}

}  // namespace vt::telegram
