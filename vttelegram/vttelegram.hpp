#pragma once
// The bot's link to Telegram: notices to one chat, with their message tags optionally shown as
// emoji, and, with remote control on, the user's commands received from the two authorised ids
// and left in a one-slot command mailbox for the bot's command wait.
//
//   vt::VTTelegram tg(config.at("telegram"));     // never throws for a client that cannot start
//   tg.telegram_msg(vt::format("{0:s}  -  [INFO]\n{1:s}", botname, text));
//   if (tg.isstopped()) ...;                       // running from construction until stoptelegram()
//   if (auto cmd = tg.getremotecommand()) { run(cmd->command, cmd->args); tg.clearremotecommand(); }
//   tg.stoptelegram();                             // idempotent; notices still go out afterwards
//
// Section [telegram]: use_telegram, name_telegram, telegram.bottoken, telegram.chatid,
// remotecontrol, telegram.adminid and use_uc_symbols are required; telegram.apiurl is optional
// (the Bot API's base URL, default "https://api.telegram.org").
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ini/ini.hpp"
#include "platform/log/log.hpp"
#include "platform/telegram_client/telegram_client.hpp"

namespace vt {

// A command taken from the mailbox: the command word ("buy", "stoploss", ...) and the words
// that followed the command in the chat, in their order.
struct RemoteCommand {
    std::string command;
    std::vector<std::string> args;
    bool operator==(const RemoteCommand&) const = default;
};

// A key of section [telegram] that the bridge cannot take: missing, or holding a value that the
// bridge does not read (`needs` says what it must be).
struct TelegramKeyFault {
    std::string key;
    bool missing = false;
    std::string needs;
    bool operator==(const TelegramKeyFault&) const = default;
};

// A key of section [telegram] that the bridge reads, with the form in which it reads the value
// and what the value must be for it (nullptr for any text). `required`: read at every
// construction, also with use_telegram 0; otherwise read where present.
struct TelegramKey {
    enum class Form { text, whole, yesno, web_address };
    const char* key;
    Form form;
    const char* needs;
    bool required;
};

// Telegram class for VTBot
class VTTelegram {
public:
    using SymbolTable = std::vector<std::pair<std::string, std::string>>;

    // Reads the section, prints the language lines, fills the emoji table when use_uc_symbols is
    // "yes" and, when use_telegram is 1, starts the Telegram client (registering the 21 command
    // words and polling when remotecontrol is 1). A missing key or a value that is not a whole
    // number where one is read throws (std::out_of_range / vt::ParseError); a client that cannot
    // start is reported on the console and in the log and leaves the bridge unstarted.
    explicit VTTelegram(const IniSection& myconfig);
    // Every key of section [telegram] that the bridge reads, in the order in which it reads them,
    // with its form: the table of config_faults, and of the keys a configuration may hold.
    static const std::vector<TelegramKey>& config_keys();
    // The faults that keep the section from building a bridge, in the order of config_keys: a
    // required key missing, a whole number that is none, a use_uc_symbols that is neither "yes"
    // nor "no" (the bridge would take any other text as "no"), a telegram.apiurl that is neither
    // empty nor a web address. Builds nothing and prints nothing: the bot judges its
    // configuration with it before the first request.
    static std::vector<TelegramKeyFault> config_faults(const IniSection& myconfig);
    ~VTTelegram();  // stops the client
    VTTelegram(const VTTelegram&) = delete;
    VTTelegram& operator=(const VTTelegram&) = delete;

    // Level 0 for the exact text "0", 1 for any other text.
    void setdebug(const std::string& debug);
    int getdebug() const { return dbg_module_; }

    // True once stoptelegram() was called; false from construction until then.
    bool isstopped() const { return !flag_mainloop_; }
    // Stops the client's polling (when the client was started) and marks the bridge stopped.
    // May be called any number of times, on the thread that built the bridge.
    void stoptelegram();

    // Command mailbox: one slot, last writer wins; word and argument list travel as one unit.
    bool isremotecommand() const;
    // The waiting command, or none for an empty mailbox. Leaves the mailbox as it is.
    std::optional<RemoteCommand> getremotecommand() const;
    void clearremotecommand();
    // What the command handlers do: replaces whatever waits with this command.
    void postremotecommand(std::string command, std::vector<std::string> args);

    // Sends a notice (Telegram HTML) to the configured chat, tags translated to emoji when the
    // table is filled. Does nothing while the client is not started. A failed send is written
    // to the console and logged, and the notice dropped; nothing reaches the caller.
    // Safe to call from several threads.
    void telegram_msg(const std::string& text) const;
    // The text with every message tag of the table replaced by its emoji text.
    std::string tlg_translate(const std::string& text) const;
    // Appends the eleven (tag, emoji) pairs to the table.
    void addsymbols();

    // Read-only state.
    const IniSection& config() const { return config_; }
    bool use_telegram() const { return use_telegram_; }
    const std::string& name_telegram() const { return name_telegram_; }
    std::int64_t tg_chatid() const { return tg_chatid_; }
    bool remotecontrol() const { return remotecontrol_; }
    bool use_uc_symbols() const { return use_uc_symbols_; }
    bool flag_telegram() const { return flag_telegram_; }
    bool flag_mainloop() const { return flag_mainloop_; }
    const SymbolTable& symbols_uc() const { return symbols_uc_; }
    telegram::Updater* tg_updater() const { return tg_updater_.get(); }

private:
    void start_client();

    int dbg_module_ = 0;
    IniSection config_;
    bool use_telegram_ = false;
    std::string name_telegram_;
    std::string tg_bottoken_;
    std::int64_t tg_chatid_ = 0;
    bool remotecontrol_ = false;

    mutable std::mutex mailbox_mutex_;
    std::optional<RemoteCommand> mailbox_;

    std::atomic<bool> flag_telegram_{false};
    std::atomic<bool> flag_mainloop_{true};
    SymbolTable symbols_uc_;
    bool use_uc_symbols_ = false;
    std::unique_ptr<telegram::Updater> tg_updater_;
};

namespace vttelegram {

// Module-wide values, set by the constructor of the last bridge built (before its handlers are
// registered) and read by the command handlers.
VTTelegram* mytelegram();           // none (nullptr) before the first bridge and after its end
std::string name_telegram();        // the bot name
std::int64_t telegramuserid();      // [telegram] telegram.chatid: the first authorised id (-1 at load)
std::int64_t telegramadminid();     // [telegram] telegram.adminid: the second authorised id (-1 at load)
log::Logger& logger();              // "vttelegram"

// The command handlers that the Telegram client calls. Each checks the sender against the two
// authorised ids and the number of words after the command, then posts its command word and
// the words into the mailbox of mytelegram(); telegram_hello answers at once instead.
using HandlerArgs = std::vector<std::string>;
void telegram_hello(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_help(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_status(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_info(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_shutdown(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_restart(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_dontbuy(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_dontsell(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_balance(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_buy(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_sellmarket(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_sell(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_stoploss(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_orders(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_delorder(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_showlog(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_history(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);
void telegram_price(telegram::Bot& bot, const telegram::Update& update, const HandlerArgs& args);

}  // namespace vttelegram
}  // namespace vt
