/*
 * Connects the bot to Telegram: it reads the [telegram] section, sends notices to one chat, and
 * optionally passes the command words of two authorised users into a one-slot mailbox. The
 * constructor reads every key first, then publishes the bridge and its ids in a module-wide state
 * under a unique lock, and only then starts the client and registers the handlers. Each handler
 * runs under the shared lock of that state, checks the sender, and then either answers at once
 * (hello) or posts into the mailbox of the published bridge. The destructor stops the client and
 * then clears the published pointer under the unique lock.
 */
#include "vttelegram/vttelegram.hpp"

#include "platform/core/typename.hpp"


#include <cstdlib>
#include <iostream>
#include <shared_mutex>
#include <stdexcept>
#include <typeinfo>

#include "platform/http/http.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"

namespace vt {
namespace {

// Module-wide values: written by a constructor (and cleared by the destructor of the bridge they
// point to) under the unique lock; a handler holds the shared lock for its whole run, so the
// bridge it posts into cannot go away under it.
struct ModuleState {
    // Readers (handlers and the accessors below) take it shared; the constructor and destructor
    // take it unique.
    std::shared_mutex mutex;
    VTTelegram* mytelegram = nullptr;
    std::string name_telegram;
    // -1 until a bridge is built, so before that no sender id can match and check_sender still
    // returns nullptr for the bridge.
    std::int64_t telegramuserid = -1;
    std::int64_t telegramadminid = -1;
};

ModuleState& module() {
    static ModuleState* state = new ModuleState();  // never destroyed: handlers may outlive statics
    return *state;
}

// Made when the library is loaded.
log::Logger& module_logger = log::get_logger("vttelegram");

void console(const std::string& text) { std::cout << text; }

// Returns a reference into the section itself, so the section must outlive the result; a missing
// key throws std::out_of_range naming the key.
const std::string& required(const IniSection& section, const std::string& key) {
    auto it = section.find(key);
    if (it == section.end()) throw std::out_of_range("[telegram] key '" + key + "' is missing");
    return it->second;
}

// Rethrows a parse failure with the key and the raw text, e.g. telegram.chatid = "12a" gives
// "[telegram] telegram.chatid is not a whole number: '12a'".
std::int64_t required_int(const IniSection& section, const std::string& key) {
    const std::string& text = required(section, key);
    try {
        return parse_int(text);
    } catch (const ParseError&) {
        throw ParseError("[telegram] " + key + " is not a whole number: '" + text + "'");
    }
}

// The language of the default locale as the environment gives it ("de_DE" of "de_DE.UTF-8"),
// "None" when none is set or the locale is C/POSIX.
std::string default_language() {
    // The first variable that is set and non-empty decides, in this order; later ones are not
    // looked at even if the first yields "None".
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string locale = value;
        // LANGUAGE holds a colon list such as "de:en"; only the first entry, "de", is kept.
        if (std::string(name) == "LANGUAGE") locale = locale.substr(0, locale.find(':'));
        if (locale == "C" || locale == "POSIX") return "None";
        // Strips the encoding and modifier: "de_DE.UTF-8" gives "de_DE", and "sr_RS@latin" gives
        // "sr_RS".
        std::string language = locale.substr(0, locale.find_first_of(".@"));
        return language.empty() ? "None" : language;
    }
    return "None";
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // An empty pattern would match at every position and never advance, so it is a no-op.
    if (from.empty()) return;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Skips past the inserted text so the replacement is never rescanned; "[OK][OK]" gets two
        // replacements.
        pos += to.size();
    }
}

// The eleven message tags with their emoji texts (a blank and one code point).
const VTTelegram::SymbolTable& tag_table() {
    static const VTTelegram::SymbolTable table = {
        {"[STARTUP]", " \u2600"},      {"[SHUTDOWN]", " \U0001F31B"}, {"[OK]", " \u2705"},
        {"[INFO]", " \u2139"},         {"[?]", " \u2753"},            {"[?!]", " \u2049"},
        {"[WARN]", " \u26A0"},         {"[STOP]", " \u26D4"},         {"[MONEY]", " \U0001F4B0"},
        {"[EURO]", " \U0001F4B6"},     {"[WATCH]", " \u23F0"},
    };
    return table;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Module-wide values

namespace vttelegram {

VTTelegram* mytelegram() {
    // Each accessor locks on its own and returns a copy, so two calls are not one consistent
    // snapshot.
    std::shared_lock lock(module().mutex);
    return module().mytelegram;
}
std::string name_telegram() {
    std::shared_lock lock(module().mutex);
    return module().name_telegram;
}
std::int64_t telegramuserid() {
    std::shared_lock lock(module().mutex);
    return module().telegramuserid;
}
std::int64_t telegramadminid() {
    std::shared_lock lock(module().mutex);
    return module().telegramadminid;
}
log::Logger& logger() { return module_logger; }

}  // namespace vttelegram

// ---------------------------------------------------------------------------------------------
// Construction and lifecycle

const std::vector<TelegramKey>& VTTelegram::config_keys() {
    using Form = TelegramKey::Form;
    static constexpr const char* kWholeNumber = "a whole number";
    // Held in a function-local static so the c_str() pointer stored in the table stays valid for
    // the whole run.
    static const std::string yes_no(kYesNoWords);
    // Order matters: config_faults reports faults in this order, and the entries with required
    // true are exactly the keys the constructor reads unconditionally.
    static const std::vector<TelegramKey> keys = {
        {"use_telegram", Form::whole, "a whole number (1 sends notices)", true},
        {"name_telegram", Form::text, nullptr, true},
        {"telegram.bottoken", Form::text, nullptr, true},
        {"telegram.chatid", Form::whole, kWholeNumber, true},
        {"remotecontrol", Form::whole, "a whole number (1 takes commands)", true},
        {"telegram.adminid", Form::whole, kWholeNumber, true},
        {"use_uc_symbols", Form::yesno, yes_no.c_str(), true},
        {"telegram.apiurl", Form::web_address,
         "a web address that begins with http:// or https:// (empty: the real Bot API)", false},
    };
    return keys;
}

std::vector<TelegramKeyFault> VTTelegram::config_faults(const IniSection& myconfig) {
    using Form = TelegramKey::Form;
    std::vector<TelegramKeyFault> faults;
    for (const TelegramKey& entry : config_keys()) {
        const auto it = myconfig.find(entry.key);
        if (it == myconfig.end()) {
            // A missing required key is reported with missing true and an empty needs; a missing
            // optional key (telegram.apiurl) is not a fault.
            if (entry.required) faults.push_back({entry.key, true, {}});
            continue;
        }
        const std::string& value = it->second;
        bool fits = true;
        switch (entry.form) {
            case Form::text: break;
            case Form::whole: fits = read_int(value).has_value(); break;
            case Form::yesno: fits = read_yesno(value).has_value(); break;
            // An empty telegram.apiurl fits, because start_client then keeps the client's default
            // base URL.
            case Form::web_address: fits = value.empty() || http::is_web_address(value); break;
        }
        // E.g. use_uc_symbols = "maybe" gives {"use_uc_symbols", false, the yes/no words}.
        if (!fits) faults.push_back({entry.key, false, entry.needs});
    }
    return faults;
}

VTTelegram::VTTelegram(const IniSection& myconfig) {
    dbg_module_ = 0;
    // The copy is kept because start_client later reads telegram.apiurl from it after the caller's
    // section may be gone.
    config_ = myconfig;
    use_telegram_ = required_int(config_, "use_telegram") == 1;
    name_telegram_ = required(config_, "name_telegram");
    tg_bottoken_ = required(config_, "telegram.bottoken");
    tg_chatid_ = required_int(config_, "telegram.chatid");
    remotecontrol_ = required_int(config_, "remotecontrol") == 1;
    // The first authorised id is the chat id, read a second time for the module state.
    std::int64_t userid = required_int(config_, "telegram.chatid");
    std::int64_t adminid = required_int(config_, "telegram.adminid");
    // Any text other than exactly "yes" turns symbols off; config_faults flags such values
    // beforehand.
    bool uc_symbols = required(config_, "use_uc_symbols") == "yes";
    {
        // All four at once, and only once every key has been read: a bridge whose construction
        // fails is never left behind for the handlers.
        std::unique_lock lock(module().mutex);
        module().name_telegram = name_telegram_;
        // Published before start_client, so a handler that fires as soon as polling starts already
        // finds this bridge and its ids.
        module().mytelegram = this;
        module().telegramuserid = userid;
        module().telegramadminid = adminid;
    }
    {
        std::lock_guard lock(mailbox_mutex_);
        // Empties the slot so a command left from an earlier run is not picked up.
        mailbox_.reset();
    }
    flag_telegram_ = false;
    flag_mainloop_ = true;
    symbols_uc_.clear();
    use_uc_symbols_ = uc_symbols;

    console("Language           : " + default_language() + "\n");
    console("Locale encoding    : utf-8\n");

    // The table is filled before the client starts, so the first notice already gets emoji.
    if (use_uc_symbols_) addsymbols();
    if (use_telegram_) start_client();
}

void VTTelegram::start_client() {
    try {
        telegram::Settings settings;
        auto url = config_.find("telegram.apiurl");
        // The base URL is overridden only for a non-empty value.
        if (url != config_.end() && !url->second.empty()) settings.base_url = url->second;
        tg_updater_ = std::make_unique<telegram::Updater>(tg_bottoken_, settings);
        // Set only after the Updater was built; if its constructor throws, the flag stays false
        // and telegram_msg does nothing.
        flag_telegram_ = true;
        log::get_logger().info("initializing telegram modul");
        if (remotecontrol_) {
            using namespace vttelegram;
            // Twenty-one words; bal, sl and hist are aliases that reach the same handlers as
            // balance, stoploss and history.
            const std::pair<const char*, void (*)(telegram::Bot&, const telegram::Update&, const HandlerArgs&)> words[] = {
                {"hello", telegram_hello},       {"help", telegram_help},         {"status", telegram_status},
                {"info", telegram_info},         {"shutdown", telegram_shutdown}, {"restart", telegram_restart},
                {"dontbuy", telegram_dontbuy},   {"dontsell", telegram_dontsell}, {"balance", telegram_balance},
                {"bal", telegram_balance},       {"buy", telegram_buy},           {"sellmarket", telegram_sellmarket},
                {"sell", telegram_sell},         {"stoploss", telegram_stoploss}, {"sl", telegram_stoploss},
                {"orders", telegram_orders},     {"delorder", telegram_delorder}, {"showlog", telegram_showlog},
                {"history", telegram_history},   {"hist", telegram_history},      {"price", telegram_price},
            };
            // All handlers are registered before polling starts, so no update arrives for an
            // unregistered word.
            for (const auto& [word, handler] : words) tg_updater_->add_command_handler(word, handler, true);
            tg_updater_->start_polling();
        }
    } catch (const std::exception& e) {
        log::get_logger().warning("exception importing telegram modul!\n");
        console(type_name(typeid(e)) + "\n" + e.what() + "\n" +
                "Traceback: VTTelegram constructor, starting the Telegram client\n");
    } catch (...) {
        log::get_logger().warning("exception importing telegram modul!\n");
        console(std::string("unknown error\n") + "no description\n" +
                "Traceback: VTTelegram constructor, starting the Telegram client\n");
    }
}

VTTelegram::~VTTelegram() {
    // The client is stopped first so that no new handler starts while the pointer is being
    // cleared.
    if (tg_updater_) tg_updater_->stop();
    // The unique lock waits for any running handler, which holds the shared lock, to finish.
    std::unique_lock lock(module().mutex);
    // A later bridge may have replaced the pointer; only this bridge's own entry is cleared.
    if (module().mytelegram == this) module().mytelegram = nullptr;
}

void VTTelegram::setdebug(const std::string& debug) {
    dbg_module_ = 0;
    // E.g. "2" or "" both give 1; only the exact text "0" gives 0.
    if (debug != "0") dbg_module_ = 1;
}

void VTTelegram::stoptelegram() {
    // Only the client's polling is stopped; the Updater stays alive, so telegram_msg still sends.
    if (flag_telegram_ && tg_updater_) tg_updater_->stop();
    if (flag_mainloop_) flag_mainloop_ = false;
}

// ---------------------------------------------------------------------------------------------
// Command mailbox

bool VTTelegram::isremotecommand() const {
    std::lock_guard lock(mailbox_mutex_);
    return mailbox_.has_value();
}

std::optional<RemoteCommand> VTTelegram::getremotecommand() const {
    std::lock_guard lock(mailbox_mutex_);
    // Returns a copy taken under the lock, so the caller reads it without racing a handler's post.
    return mailbox_;
}

void VTTelegram::clearremotecommand() {
    std::lock_guard lock(mailbox_mutex_);
    mailbox_.reset();
}

void VTTelegram::postremotecommand(std::string command, std::vector<std::string> args) {
    // The command is built before the lock is taken, so the moves happen outside the critical
    // section.
    RemoteCommand posted{std::move(command), std::move(args)};
    std::lock_guard lock(mailbox_mutex_);
    mailbox_ = std::move(posted);
}

// ---------------------------------------------------------------------------------------------
// Notices and message tags

void VTTelegram::addsymbols() {
    // Appends rather than replaces; a second call adds duplicate pairs that find no tag left to
    // replace.
    for (const auto& pair : tag_table()) symbols_uc_.push_back(pair);
}

std::string VTTelegram::tlg_translate(const std::string& text) const {
    std::string text2 = text;
    // Tags are replaced in table order over the whole text, each occurrence of each tag.
    for (const auto& [tag, emoji] : symbols_uc_) replace_all(text2, tag, emoji);
    return text2;
}

void VTTelegram::telegram_msg(const std::string& text) const {
    if (!flag_telegram_ || !tg_updater_) return;
    // Prints the original, untranslated text along with the error, and the message after passing
    // it through the bot's mask.
    auto failed = [&](const std::string& type, const std::string& message) {
        console("\nERROR\nException while sending telegram message\n" + vt::format("text: '{}'", text) + "\n" + type +
                "\n" + message + "\n" + "Traceback: VTTelegram.telegram_msg, sendMessage\n");
        log::Logger& root = log::get_logger();
        root.warning(type);
        root.warning(message);
        root.warning("exception sending telegram message!\n");
    };
    try {
        std::string text2;
        try {
            text2 = tlg_translate(text);
        } catch (const std::exception&) {
            // If translation fails, the notice still goes out with its tags as written.
            text2 = text;
            console("\nERROR\nException converting unicode characters of telegram message\n" +
                    vt::format("text: '{}'", text) + "\n");
        }
        // The Bot API takes at most 4096 characters per message: a longer notice goes out in
        // several messages, cut at line ends.
        for (const std::string& part : telegram::split_message(text2))
            tg_updater_->bot().send_message(tg_chatid_, part, "HTML");
        // Echoed only after every part was sent; if one part throws, parts already sent stay sent
        // and the rest are dropped.
        console("\nSent telegram message:\n" + text2 + "\n\n");
    } catch (const std::exception& e) {
        failed(type_name(typeid(e)), tg_updater_->bot().mask(e.what()));
    } catch (...) {
        failed("unknown error", "no description");
    }
}

// ---------------------------------------------------------------------------------------------
// Command handlers

namespace vttelegram {
namespace {

struct HandlerSpec {
    // Also the command word posted into the mailbox, so the main loop sees "balance" for /bal.
    const char* word;      // the handler's own command word, named in its texts
    std::size_t min_args;  // words needed after the command
    const char* reply;     // the warning when fewer follow
};

const telegram::User& sender_of(const telegram::Update& update) {
    // Throws when the update has no message or no sender; this happens before any lock is taken,
    // and the exception goes back to the client.
    if (!update.message || !update.message->from) throw std::invalid_argument("Telegram update without a sender");
    return *update.message->from;
}

// Steps common to every handler; returns the bridge to act on, or nullptr when the handler has
// nothing more to do (sender rejected, or no bridge). The caller holds the shared module lock.
VTTelegram* check_sender(const char* word, const telegram::User& from, const HandlerArgs& args) {
    const ModuleState& state = module();
    // A sender matching either id passes; e.g. with chatid 100 and adminid 200, an update from id
    // 300 is only logged.
    if (from.id != state.telegramuserid && from.id != state.telegramadminid) {
        std::string text = vt::format("Got remote command '/{0:s}' from unauthorized user {1:s} (@{2}/{3}) (with args {4})",
                                      word, from.first_name, from.username, from.id, args);
        console("\nWARNING:\n" + text + "\n\n");
        module_logger.warning(text);
        return nullptr;
    }
    // May be nullptr when no bridge is published; the caller then stops without posting.
    return state.mytelegram;
}

void handle(const HandlerSpec& spec, const telegram::Update& update, const HandlerArgs& args) {
    const telegram::User& from = sender_of(update);
    // Held until the post is done, so the bridge cannot be destroyed between the check and
    // postremotecommand.
    std::shared_lock lock(module().mutex);
    VTTelegram* bridge = check_sender(spec.word, from, args);
    if (!bridge) return;
    // E.g. "/buy X" gives one word, fewer than the two needed, so the warning goes out with the
    // bot name in place of {0:s}; "/buy X 1" posts ("buy", {"X","1"}).
    if (args.size() < spec.min_args) {
        // The reply goes through telegram_msg, so its [WARN] tag becomes an emoji when the table
        // is filled.
        bridge->telegram_msg(vt::format(spec.reply, module().name_telegram));
        console("Remote command args are:\n" + repr(args) + "\n" + "\n\n");
        return;
    }
    bridge->postremotecommand(spec.word, args);
    // console() does not flush; this makes the output of the check reach the terminal promptly.
    std::cout.flush();
}

}  // namespace

// The only handler that answers directly instead of posting into the mailbox.
void telegram_hello(telegram::Bot&, const telegram::Update& update, const HandlerArgs& args) {
    const telegram::User& from = sender_of(update);
    std::shared_lock lock(module().mutex);
    VTTelegram* bridge = check_sender("hello", from, args);
    if (!bridge) return;
    // The names come from outside: escaped so that they show as written. A user without a
    // user name is greeted without the "(@...)" part.
    std::string text = from.username ? vt::format("{0:s} - Hello {1:s} (@{2:s})", module().name_telegram,
                                                  telegram::html_escape(from.first_name),
                                                  telegram::html_escape(*from.username))
                                     : vt::format("{0:s} - Hello {1:s}", module().name_telegram,
                                                  telegram::html_escape(from.first_name));
    bridge->telegram_msg(text);
}

// The spec is a function-local static, built once on the handler's first call.
#define VT_TELEGRAM_HANDLER(name, word, min_args, reply)                                        \
    void name(telegram::Bot&, const telegram::Update& update, const HandlerArgs& args) {       \
        static const HandlerSpec spec{word, min_args, reply};                                  \
        handle(spec, update, args);                                                            \
    }

// With a minimum of zero the size check can never fail, so the empty reply text is never used.
VT_TELEGRAM_HANDLER(telegram_help, "help", 0, "")
VT_TELEGRAM_HANDLER(telegram_status, "status", 0, "")
VT_TELEGRAM_HANDLER(telegram_info, "info", 0, "")
VT_TELEGRAM_HANDLER(telegram_shutdown, "shutdown", 0, "")
VT_TELEGRAM_HANDLER(telegram_restart, "restart", 0, "")
VT_TELEGRAM_HANDLER(telegram_dontbuy, "dontbuy", 1,
                    "{0:s} - [WARN]\nGot '/dontbuy' without duration!\nUse '/help' for more infos.")
VT_TELEGRAM_HANDLER(telegram_dontsell, "dontsell", 1,
                    "{0:s} - [WARN]\nGot '/dontsell' without duration!\nUse '/help' for more infos.")
VT_TELEGRAM_HANDLER(telegram_balance, "balance", 0, "")
VT_TELEGRAM_HANDLER(telegram_buy, "buy", 2,
                    "{0:s} - [WARN]\nGot '/buy' without data needed for buying!\nUse '/help' for more infos.")
VT_TELEGRAM_HANDLER(telegram_sellmarket, "sellmarket", 1,
                    "{0:s} - [WARN]\nGot '/sellmarket' without coins to sell!\nUse '/help' for more infos.")
VT_TELEGRAM_HANDLER(telegram_sell, "sell", 2,
                    "{0:s} - [WARN]\nGot '/sell' without data needed for selling!\nUse '/help' for more infos.")
VT_TELEGRAM_HANDLER(telegram_stoploss, "stoploss", 1, "{0:s} - [WARN]\nGot '/stoploss' without parameters")
VT_TELEGRAM_HANDLER(telegram_orders, "orders", 1,
                    "{0:s} - [WARN]\nGot '/orders' without pair or market coin!\nUse '/help' for more infos.")
VT_TELEGRAM_HANDLER(telegram_delorder, "delorder", 1,
                    "{0:s} - [WARN]\nGot '/delorder' without order id!\nUse '/help' for more infos.")
VT_TELEGRAM_HANDLER(telegram_showlog, "showlog", 0, "")
VT_TELEGRAM_HANDLER(telegram_history, "history", 1, "{0:s} - [WARN]\nGot '/history' without parameters")
VT_TELEGRAM_HANDLER(telegram_price, "price", 1, "{0:s} - [WARN]\nGot '/price' without parameters")

#undef VT_TELEGRAM_HANDLER

}  // namespace vttelegram
}  // namespace vt
