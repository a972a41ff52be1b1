/*
 * Tests the VTTelegram bridge against a fake Bot API: building it from an ini section, judging
 * config faults, sending notices with tag symbols, handling failures, and taking remote commands.
 * The fixture points each bridge at the fake's token and address, so every send and poll lands in
 * the fake, where the tests inspect it. Command handlers are tested both by calling them directly
 * and through updates that the polling thread fetches from the fake. Each handler writes into a
 * one-slot mailbox, which the tests read with getremotecommand and empty with clearremotecommand.
 * Console output is captured and log lines are collected so that the exact printed and logged text
 * can be compared.
 */
#include "vttelegram/vttelegram.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "testsupport/fake_telegram.hpp"

namespace {

using vt::RemoteCommand;
using vt::VTTelegram;
using vt::testing::FakeTelegram;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Serves both as the chat that every reply goes to and as a sender id, so messages sent as kUser
// come from the configured chat and pass the authorisation check.
constexpr std::int64_t kChat = 5550001;   // telegram.chatid, also the first authorised id
constexpr std::int64_t kAdmin = 5550002;  // telegram.adminid
const FakeTelegram::Sender kUser{kChat, "Ann", std::string("ann")};
const FakeTelegram::Sender kAdminUser{kAdmin, "Adam", std::string("adam")};
// Matches neither telegram.chatid nor telegram.adminid, and has no username, which the rejection
// warning prints as @None.
const FakeTelegram::Sender kStranger{999, "Eve", std::nullopt};

// Registers a memory log handler for the object's lifetime and removes it in the destructor, so
// lines() holds only what was logged while this object lived.
struct MemoryLog {
    std::shared_ptr<vt::log::MemoryHandler> handler = std::make_shared<vt::log::MemoryHandler>();
    MemoryLog() { vt::log::add_handler(handler); }
    ~MemoryLog() { vt::log::remove_handler(handler); }
    std::vector<std::string> lines() const { return handler->lines(); }
};

// Sets an environment variable for the life of the object.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    // The old value is read before it is overwritten so the destructor can restore it; a null
    // value unsets the variable instead of setting it.
    ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value) setenv(name.c_str(), value, 1);
        else unsetenv(name.c_str());
    }
    // A variable that did not exist before is unset again rather than left with the test's value.
    ~ScopedEnv() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

struct CapturedStdout {
    CapturedStdout() { ::testing::internal::CaptureStdout(); }
    // std::cout is flushed before the capture is fetched, so text still held in the stream's
    // buffer is part of the result.
    std::string take() {
        std::cout.flush();
        done = true;
        return ::testing::internal::GetCapturedStdout();
    }
    // A capture that was never taken is still ended here, so it does not stay active after the
    // test.
    ~CapturedStdout() {
        if (!done) ::testing::internal::GetCapturedStdout();
    }
    bool done = false;
};

class VTTelegramBridge : public ::testing::Test {
protected:
    FakeTelegram fake;

    // The default section turns on both notices and remote control and points the bot at the
    // fake's token and address. Each change is assigned after the defaults, so a test can replace
    // any single key.
    vt::IniSection config(std::initializer_list<std::pair<const std::string, std::string>> changes = {}) {
        vt::IniSection s;
        s["use_telegram"] = "1";
        s["name_telegram"] = "Bot";
        s["telegram.bottoken"] = fake.token();
        s["telegram.chatid"] = std::to_string(kChat);
        s["remotecontrol"] = "1";
        s["telegram.adminid"] = std::to_string(kAdmin);
        s["use_uc_symbols"] = "no";
        s["telegram.apiurl"] = fake.base_url();
        for (const auto& [k, v] : changes) s[k] = v;
        return s;
    }
    // A bridge whose polling is live (past its start-up skip).
    std::unique_ptr<VTTelegram> polling_bridge(vt::IniSection s) {
        // The long-poll count is taken before construction, so the wait is for a poll made by this
        // bridge. On a timeout the EXPECT fails the test but the bridge is still returned.
        std::size_t before = fake.long_polls();
        auto tg = std::make_unique<VTTelegram>(s);
        EXPECT_TRUE(fake.wait_for_long_polls(before + 1));
        return tg;
    }
    std::unique_ptr<VTTelegram> polling_bridge() { return polling_bridge(config()); }
};

// ---------------------------------------------------------------------------------------------
// Construction and lifecycle

TEST_F(VTTelegramBridge, TelegramOffPrintsTheLanguageLinesAndTouchesNoClient) {
    // A fixed LC_ALL makes the two language lines printed at construction predictable:
    // "de_DE.UTF-8" gives the language de_DE and the lower-case encoding utf-8.
    ScopedEnv lc_all("LC_ALL", "de_DE.UTF-8");
    CapturedStdout out;
    VTTelegram tg(config({{"use_telegram", "0"}}));
    // With telegram off the notice is dropped, and nothing beyond the language lines is printed.
    tg.telegram_msg("{0:s}  -  [INFO]\nhello");
    EXPECT_EQ(out.take(), "Language           : de_DE\nLocale encoding    : utf-8\n");
    EXPECT_FALSE(tg.use_telegram());
    EXPECT_FALSE(tg.flag_telegram());
    EXPECT_EQ(tg.tg_updater(), nullptr);
    EXPECT_FALSE(tg.isstopped());
    EXPECT_FALSE(tg.isremotecommand());
    EXPECT_EQ(tg.getremotecommand(), std::nullopt);
    // Stopping works without a client, and a second stop leaves the bridge stopped.
    tg.stoptelegram();
    EXPECT_TRUE(tg.isstopped());
    tg.stoptelegram();
    EXPECT_TRUE(tg.isstopped());
    EXPECT_TRUE(fake.sent().empty());
    EXPECT_TRUE(fake.get_updates_calls().empty());
}

TEST_F(VTTelegramBridge, ReadsItsSection) {
    CapturedStdout out;
    // " 2 " parses as the number 2 despite its spaces, but use_telegram is on only for 1. A
    // negative chat id is taken as it stands.
    VTTelegram tg(config({{"use_telegram", " 2 "}, {"telegram.chatid", "-100200300"}, {"remotecontrol", "0"}}));
    out.take();
    EXPECT_FALSE(tg.use_telegram());
    EXPECT_EQ(tg.name_telegram(), "Bot");
    EXPECT_EQ(tg.tg_chatid(), -100200300);
    EXPECT_FALSE(tg.remotecontrol());
    EXPECT_FALSE(tg.use_uc_symbols());
    EXPECT_EQ(tg.getdebug(), 0);
    EXPECT_EQ(tg.config().at("name_telegram"), "Bot");
    // The module-wide values of the handlers belong to this bridge.
    EXPECT_EQ(vt::vttelegram::mytelegram(), &tg);
    EXPECT_EQ(vt::vttelegram::name_telegram(), "Bot");
    EXPECT_EQ(vt::vttelegram::telegramuserid(), -100200300);
    EXPECT_EQ(vt::vttelegram::telegramadminid(), kAdmin);
    EXPECT_EQ(vt::vttelegram::logger().name(), "vttelegram");
}

TEST_F(VTTelegramBridge, MissingKeysAndBadNumbersFailTheConstruction) {
    CapturedStdout out;
    // A missing key fails even with telegram off, so every key is read whatever use_telegram says.
    for (const char* key : {"use_telegram", "name_telegram", "telegram.bottoken", "telegram.chatid", "remotecontrol",
                            "telegram.adminid", "use_uc_symbols"}) {
        vt::IniSection s = config({{"use_telegram", "0"}});
        s.erase(key);
        EXPECT_THROW(VTTelegram tg(s), std::out_of_range) << key;
    }
    // Only plain whole numbers convert; words, a decimal point and the empty text raise
    // ParseError.
    for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"use_telegram", "yes"}, {"use_telegram", "on"}, {"use_telegram", "1.0"}, {"use_telegram", ""},
             {"telegram.chatid", "12ab"}, {"remotecontrol", "true"}, {"telegram.adminid", "none"}}) {
        EXPECT_THROW(VTTelegram tg(config({{key, value}})), vt::ParseError) << key << "=" << value;
    }
    EXPECT_TRUE(fake.get_updates_calls().empty());

    // A failed construction leaves the handlers' values of the last bridge built.
    VTTelegram good(config({{"use_telegram", "0"}, {"name_telegram", "Good"}}));
    // A bad value on the last parsed key still leaves the module-wide values of the bridge named
    // Good, as checked below.
    EXPECT_THROW(VTTelegram bad(config({{"name_telegram", "Bad"}, {"telegram.adminid", "x"}})), vt::ParseError);
    vt::IniSection no_symbols = config({{"name_telegram", "Bad"}, {"telegram.chatid", "77"}});
    no_symbols.erase("use_uc_symbols");
    // Even a section whose only fault is the missing use_uc_symbols, with chat id 77, leaves
    // telegramuserid at kChat.
    EXPECT_THROW(VTTelegram bad(no_symbols), std::out_of_range);
    EXPECT_EQ(vt::vttelegram::mytelegram(), &good);
    EXPECT_EQ(vt::vttelegram::name_telegram(), "Good");
    EXPECT_EQ(vt::vttelegram::telegramuserid(), kChat);
}

// The faults judged before a bridge is built: each key that the construction would fail on,
// and a use_uc_symbols that is no yes/no switch (the bridge itself would take it as "no").
TEST_F(VTTelegramBridge, ConfigFaultsNameTheKeysTheConstructionCannotTake) {
    using Fault = vt::TelegramKeyFault;
    // config_faults is static and judges a section without building a bridge.
    EXPECT_TRUE(VTTelegram::config_faults(config()).empty());
    EXPECT_TRUE(VTTelegram::config_faults(config({{"use_telegram", " 2 "}, {"telegram.chatid", "-100"}})).empty());
    EXPECT_TRUE(VTTelegram::config_faults(config({{"telegram.apiurl", ""}})).empty());  // the real Bot API
    vt::IniSection no_adminid = config();
    no_adminid.erase("telegram.adminid");
    // A missing key is reported with true in the second field and no description of the needed
    // form.
    EXPECT_EQ(VTTelegram::config_faults(no_adminid), (std::vector<Fault>{Fault{"telegram.adminid", true, ""}}));
    struct Case {
        const char* key;
        const char* value;
        const char* needs;
    };
    for (const Case& c : {Case{"use_telegram", "yes", "a whole number (1 sends notices)"},
                          Case{"telegram.chatid", "12ab", "a whole number"},
                          Case{"remotecontrol", "true", "a whole number (1 takes commands)"},
                          Case{"telegram.adminid", "", "a whole number"}, Case{"use_uc_symbols", "Yes", "yes or no"},
                          Case{"use_uc_symbols", "1", "yes or no"},
                          Case{"telegram.apiurl", "ftp://api.telegram.org",
                               "a web address that begins with http:// or https:// (empty: the real Bot API)"}}) {
        // A value that cannot be taken is reported with false and the form it needs. Each case
        // changes one key, so exactly one fault is expected.
        EXPECT_EQ(VTTelegram::config_faults(config({{c.key, c.value}})),
                  (std::vector<Fault>{Fault{c.key, false, c.needs}}))
            << c.key << "=" << c.value;
    }
    // Judging faults never contacts the fake.
    EXPECT_TRUE(fake.get_updates_calls().empty());
    EXPECT_TRUE(fake.sent().empty());
}

TEST_F(VTTelegramBridge, DebugLevelIsZeroOnlyForTheTextZero) {
    CapturedStdout out;
    VTTelegram tg(config({{"use_telegram", "0"}}));
    // Only the exact text "0" gives level 0; "00", the empty text and words all give 1.
    for (auto [text, level] : std::vector<std::pair<std::string, int>>{{"0", 0}, {"00", 1}, {"4", 1}, {"no", 1}, {"", 1}}) {
        tg.setdebug(text);
        EXPECT_EQ(tg.getdebug(), level) << text;
    }
}

TEST_F(VTTelegramBridge, ARejectedTokenLeavesTheBridgeUnstartedButRunning) {
    MemoryLog log;
    CapturedStdout out;
    VTTelegram tg(config({{"telegram.bottoken", "secret-not-a-token"}}));
    std::string text = out.take();
    // The exception type and message are printed and construction carries on, but the token text
    // appears nowhere in the output.
    EXPECT_THAT(text, HasSubstr("Locale encoding    : utf-8\nvt::telegram::InvalidToken\nInvalid token\n"));
    EXPECT_THAT(text, Not(HasSubstr("secret-not-a-token")));
    EXPECT_THAT(log.lines(), ElementsAre("WARNING: exception importing telegram modul!\n"));
    EXPECT_FALSE(tg.flag_telegram());
    EXPECT_EQ(tg.tg_updater(), nullptr);
    EXPECT_FALSE(tg.isstopped());
    // After a failed start a notice is dropped without any send.
    tg.telegram_msg("dropped");
    tg.stoptelegram();
    EXPECT_TRUE(tg.isstopped());
    EXPECT_TRUE(fake.sent().empty());
}

TEST_F(VTTelegramBridge, RemoteControlOffSendsNoticesButDoesNotPoll) {
    auto& root = vt::log::get_logger();
    // The root level is INFO only while the bridge is built, so its INFO line is recorded. It is
    // then reset to NOTSET so that later tests log as before.
    root.set_level(vt::log::INFO);
    MemoryLog log;
    CapturedStdout out;
    VTTelegram tg(config({{"remotecontrol", "0"}}));
    root.set_level(vt::log::NOTSET);
    ASSERT_TRUE(tg.flag_telegram());
    EXPECT_THAT(log.lines(), ElementsAre("INFO: initializing telegram modul"));
    // An updater exists, but with remotecontrol 0 it is never started, so no getUpdates call is
    // made.
    EXPECT_FALSE(tg.tg_updater()->running());
    tg.telegram_msg("note");
    EXPECT_EQ(fake.sent_texts(), std::vector<std::string>{"note"});
    EXPECT_TRUE(fake.get_updates_calls().empty());
    tg.stoptelegram();
    tg.stoptelegram();
    EXPECT_TRUE(tg.isstopped());
}

// ---------------------------------------------------------------------------------------------
// Notices and message tags

TEST_F(VTTelegramBridge, NoticeWithoutEmojiIsSentUnchangedAsHtml) {
    CapturedStdout out;
    // "Yes" is not accepted as yes, so no symbols are loaded and tags stay as text.
    VTTelegram tg(config({{"remotecontrol", "0"}, {"use_uc_symbols", "Yes"}}));
    out.take();
    EXPECT_TRUE(tg.symbols_uc().empty());
    std::string notice = vt::format("{0:s}  -  [INFO]\n{1:s}", "Bot", "<b>body</b>");
    CapturedStdout sent_out;
    tg.telegram_msg(notice);
    // Each sent notice is also echoed to the console between blank lines.
    EXPECT_EQ(sent_out.take(), "\nSent telegram message:\nBot  -  [INFO]\n<b>body</b>\n\n");
    EXPECT_THAT(fake.sent(), ElementsAre(FakeTelegram::SentMessage{kChat, notice, "HTML"}));
}

TEST_F(VTTelegramBridge, NoticeWithEmojiShowsTagsAsSymbols) {
    CapturedStdout out;
    VTTelegram tg(config({{"remotecontrol", "0"}, {"use_uc_symbols", "yes"}}));
    // With symbols on, 11 tag-to-symbol pairs are loaded, [STARTUP] first.
    ASSERT_EQ(tg.symbols_uc().size(), 11u);
    EXPECT_EQ(tg.symbols_uc().front(), (std::pair<std::string, std::string>{"[STARTUP]", " \u2600"}));
    // A tag is replaced by a space and its symbol, so "Bot  -  [INFO]" gets three spaces before
    // the symbol.
    tg.telegram_msg("Bot  -  [INFO]\nbody");
    out.take();
    EXPECT_EQ(fake.sent_texts(), std::vector<std::string>{"Bot  -   \u2139\nbody"});

    struct Case {
        std::string in, out;
    };
    // Every exact upper-case tag is replaced wherever it occurs. Lower-case, spaced or unclosed
    // brackets stay unchanged. "[?!]" is its own tag, while in "[?]!" only "[?]" is replaced.
    for (const Case& c : std::vector<Case>{
             {"[?!]", " \u2049"},
             {"[?]!", " \u2753!"},
             {"[WARN] a [WARN]", " \u26A0 a  \u26A0"},
             {"[warn] [ WARN] [WARN", "[warn] [ WARN] [WARN"},
             {"[OK][STOP]", " \u2705 \u26D4"},
             {"[STARTUP][SHUTDOWN][MONEY][EURO][WATCH]", " \u2600 \U0001F31B \U0001F4B0 \U0001F4B6 \u23F0"},
         }) {
        EXPECT_EQ(tg.tlg_translate(c.in), c.out) << c.in;
    }
}

TEST_F(VTTelegramBridge, AFailedSendIsPrintedLoggedAndDropped) {
    CapturedStdout out;
    VTTelegram tg(config({{"remotecontrol", "0"}}));
    out.take();
    MemoryLog log;
    // Makes the fake fail the next send with status 400 and this description.
    fake.fail_sends(1, 400, "Bad Request: can't parse entities");
    CapturedStdout failed_out;
    tg.telegram_msg("Bot  -  [WARN]\n<b>broken");
    EXPECT_EQ(failed_out.take(),
              "\nERROR\nException while sending telegram message\n"
              "text: 'Bot  -  [WARN]\n<b>broken'\n"
              "vt::telegram::TelegramError\n"
              "Telegram sendMessage failed: 400 Bad Request: can't parse entities\n"
              "Traceback: VTTelegram.telegram_msg, sendMessage\n");
    // The failure gives three warnings: the exception type, its message, and a closing line.
    EXPECT_THAT(log.lines(), ElementsAre("WARNING: vt::telegram::TelegramError",
                                         "WARNING: Telegram sendMessage failed: 400 Bad Request: can't parse entities",
                                         "WARNING: exception sending telegram message!\n"));
    for (const auto& r : log.handler->records()) EXPECT_EQ(r.logger, "");  // the root logger
    // The failed notice is not kept or retried; the next notice still goes out, so one failure
    // does not stop sending.
    EXPECT_TRUE(fake.sent().empty());
    CapturedStdout next_out;
    tg.telegram_msg("next");
    EXPECT_EQ(fake.sent_texts(), std::vector<std::string>{"next"});
}

TEST_F(VTTelegramBridge, AnUnreachableApiNeverShowsTheToken) {
    // A local server is started and then destroyed only to learn a port that is then closed, so
    // sending to it fails.
    int port;
    {
        vt::testing::LocalServer closed;
        closed.start();
        port = closed.port();
    }
    CapturedStdout out;
    MemoryLog log;
    VTTelegram tg(config({{"remotecontrol", "0"}, {"telegram.apiurl", "http://127.0.0.1:" + std::to_string(port)}}));
    tg.telegram_msg("x");
    std::string text = out.take();
    // The failure text shows the request path with the token masked as ***.
    EXPECT_THAT(text, HasSubstr("/bot***/sendMessage"));
    EXPECT_THAT(text, Not(HasSubstr("TESTtoken")));
    for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("TESTtoken")));
}

TEST_F(VTTelegramBridge, ALongNoticeGoesOutInSeveralMessages) {
    CapturedStdout out;
    VTTelegram tg(config({{"remotecontrol", "0"}}));
    std::string notice = "Bot  -  [INFO]\n";
    // 60 lines of 102 characters each plus the 15-character header make 6135 characters, which the
    // bridge sends as exactly two messages. Their concatenation equals the notice, so no character
    // is lost or added at the split.
    for (int i = 0; i < 60; ++i) notice += "<pre>" + std::string(90, 'a' + i % 26) + "</pre>\n";
    tg.telegram_msg(notice);
    out.take();
    auto texts = fake.sent_texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0] + texts[1], notice);
    EXPECT_EQ(fake.failed_sends(), 0u);
}

TEST_F(VTTelegramBridge, NoticesStillGoOutAfterTheStop) {
    CapturedStdout out;
    auto tg = polling_bridge();
    // The stop ends polling only; sending notices still works afterwards.
    tg->stoptelegram();
    EXPECT_TRUE(tg->isstopped());
    EXPECT_FALSE(tg->tg_updater()->running());
    tg->telegram_msg("Bot  -  [SHUTDOWN]\nshutdown");
    EXPECT_EQ(fake.sent_texts(), std::vector<std::string>{"Bot  -  [SHUTDOWN]\nshutdown"});
}

// ---------------------------------------------------------------------------------------------
// Command handlers, called directly

class VTTelegramHandlers : public VTTelegramBridge {
protected:
    CapturedStdout* out = nullptr;
    // Members are built in declaration order, so the capture starts before tg is constructed and
    // the constructor's console output is swallowed by capture->take().
    std::unique_ptr<CapturedStdout> capture = std::make_unique<CapturedStdout>();
    std::unique_ptr<VTTelegram> tg = std::make_unique<VTTelegram>(config({{"remotecontrol", "0"}}));
    // A bot on the fake's token, which is handed to the handlers when they are called directly.
    vt::telegram::Bot bot{fake.token()};

    VTTelegramHandlers() { capture->take(); }

    // Builds a message update whose sender and chat are s. Its text is always "/x": the tests show
    // that a handler posts under its own word, whatever the text says.
    static vt::telegram::Update from(const FakeTelegram::Sender& s) {
        vt::telegram::Update u;
        u.update_id = 1;
        u.message.emplace();
        u.message->from = vt::telegram::User{s.id, false, s.first_name, s.username};
        u.message->chat.id = s.id;
        u.message->text = "/x";
        return u;
    }
};

using Handler = void (*)(vt::telegram::Bot&, const vt::telegram::Update&, const vt::vttelegram::HandlerArgs&);

struct HandlerCase {
    Handler handler;
    std::string word;           // posted word, the handler's own
    std::size_t needed;         // words needed
    std::string reply;          // warning when too few (empty: none)
};

// Lists every posting handler with its word and minimum word count. telegram_hello is absent
// because it answers itself and posts nothing.
const std::vector<HandlerCase>& handler_cases() {
    using namespace vt::vttelegram;
    static const std::vector<HandlerCase> cases = {
        {telegram_help, "help", 0, ""},
        {telegram_status, "status", 0, ""},
        {telegram_info, "info", 0, ""},
        {telegram_shutdown, "shutdown", 0, ""},
        {telegram_restart, "restart", 0, ""},
        {telegram_dontbuy, "dontbuy", 1, "Bot - [WARN]\nGot '/dontbuy' without duration!\nUse '/help' for more infos."},
        {telegram_dontsell, "dontsell", 1, "Bot - [WARN]\nGot '/dontsell' without duration!\nUse '/help' for more infos."},
        {telegram_balance, "balance", 0, ""},
        {telegram_buy, "buy", 2, "Bot - [WARN]\nGot '/buy' without data needed for buying!\nUse '/help' for more infos."},
        {telegram_sellmarket, "sellmarket", 1,
         "Bot - [WARN]\nGot '/sellmarket' without coins to sell!\nUse '/help' for more infos."},
        {telegram_sell, "sell", 2, "Bot - [WARN]\nGot '/sell' without data needed for selling!\nUse '/help' for more infos."},
        {telegram_stoploss, "stoploss", 1, "Bot - [WARN]\nGot '/stoploss' without parameters"},
        {telegram_orders, "orders", 1,
         "Bot - [WARN]\nGot '/orders' without pair or market coin!\nUse '/help' for more infos."},
        {telegram_delorder, "delorder", 1, "Bot - [WARN]\nGot '/delorder' without order id!\nUse '/help' for more infos."},
        {telegram_showlog, "showlog", 0, ""},
        {telegram_history, "history", 1, "Bot - [WARN]\nGot '/history' without parameters"},
        {telegram_price, "price", 1, "Bot - [WARN]\nGot '/price' without parameters"},
    };
    return cases;
}

TEST_F(VTTelegramHandlers, EnoughWordsArePostedUnchangedUnderTheHandlersWord) {
    for (const auto& c : handler_cases()) {
        std::vector<std::string> args;
        for (std::size_t i = 0; i < c.needed; ++i) args.push_back("w" + std::to_string(i));
        // Each handler is called with exactly the words it needs and with one extra; both lists
        // are posted unchanged.
        for (const auto& words : {args, [&] { auto more = args; more.push_back("Extra"); return more; }()}) {
            tg->clearremotecommand();
            c.handler(bot, from(kUser), words);
            EXPECT_EQ(tg->getremotecommand(), (RemoteCommand{c.word, words})) << c.word;
        }
        // The admin id is accepted alike.
        tg->clearremotecommand();
        c.handler(bot, from(kAdminUser), args);
        EXPECT_EQ(tg->getremotecommand(), (RemoteCommand{c.word, args})) << c.word;
    }
    // Posting to the mailbox sends no reply.
    EXPECT_TRUE(fake.sent().empty());
}

TEST_F(VTTelegramHandlers, TooFewWordsAreAnsweredAndNotPosted) {
    int expected_sent = 0;
    for (const auto& c : handler_cases()) {
        if (c.needed == 0) continue;
        // A command is posted first, so the check below shows that a too-short call leaves the
        // waiting command untouched.
        tg->postremotecommand("status", {"kept"});
        std::vector<std::string> args;
        // Handlers that need two words get one, and those that need one get none, so each call is
        // exactly one word short.
        if (c.needed == 2) args = {"ETH"};
        CapturedStdout console;
        c.handler(bot, from(kUser), args);
        // The console shows the warning as sent, followed by the received words in list form.
        EXPECT_EQ(console.take(),
                  "\nSent telegram message:\n" + c.reply + "\n\n" + "Remote command args are:\n" + vt::repr(args) + "\n\n\n")
            << c.word;
        EXPECT_EQ(tg->getremotecommand(), (RemoteCommand{"status", {"kept"}})) << c.word;
        // The count of sent messages grows by one with each case, so the wait covers exactly this
        // case's warning.
        ASSERT_TRUE(fake.wait_for_sent(++expected_sent));
        EXPECT_EQ(fake.sent().back(), (FakeTelegram::SentMessage{kChat, c.reply, "HTML"}));
    }
    // With no words at all /buy and /sell answer the same way.
    CapturedStdout console;
    // /sell with no words at all gets the same warning as with one.
    vt::vttelegram::telegram_sell(bot, from(kUser), {});
    EXPECT_THAT(console.take(), ::testing::EndsWith("Remote command args are:\n[]\n\n\n"));
    EXPECT_EQ(fake.sent().back().text,
              "Bot - [WARN]\nGot '/sell' without data needed for selling!\nUse '/help' for more infos.");
}

TEST_F(VTTelegramHandlers, StrangersAreRejectedUnderTheHandlersOwnWord) {
    MemoryLog log;
    tg->clearremotecommand();
    CapturedStdout console;
    // The warning names the handler's own word, /stoploss, even for a command typed as /sl.
    vt::vttelegram::telegram_stoploss(bot, from(kStranger), {"5"});  // typed as /sl
    vt::vttelegram::telegram_hello(bot, from({998, "Mal", std::string("mal")}), {});
    EXPECT_EQ(console.take(),
              "\nWARNING:\nGot remote command '/stoploss' from unauthorized user Eve (@None/999) (with args ['5'])\n\n"
              "\nWARNING:\nGot remote command '/hello' from unauthorized user Mal (@mal/998) (with args [])\n\n");
    EXPECT_THAT(log.lines(),
                ElementsAre("WARNING: Got remote command '/stoploss' from unauthorized user Eve (@None/999) (with args ['5'])",
                            "WARNING: Got remote command '/hello' from unauthorized user Mal (@mal/998) (with args [])"));
    // Rejections are logged under the "vttelegram" logger, while send failures go to the root
    // logger.
    for (const auto& r : log.handler->records()) EXPECT_EQ(r.logger, "vttelegram");
    EXPECT_EQ(tg->getremotecommand(), std::nullopt);
    EXPECT_TRUE(fake.sent().empty());
    for (const auto& c : handler_cases()) {
        // A stranger is rejected by every handler, even with enough words.
        c.handler(bot, from(kStranger), {"a", "b"});
        EXPECT_EQ(tg->getremotecommand(), std::nullopt) << c.word;
    }
}

TEST_F(VTTelegramHandlers, HelloIsAnsweredAtOnceWithEscapedNames) {
    vt::vttelegram::telegram_hello(bot, from(kUser), {"x"});
    // The name is HTML-escaped, and without a username the greeting shows no @ part.
    vt::vttelegram::telegram_hello(bot, from({kAdmin, "<Al & Co>", std::nullopt}), {});
    EXPECT_EQ(fake.sent_texts(), (std::vector<std::string>{"Bot - Hello Ann (@ann)", "Bot - Hello &lt;Al &amp; Co&gt;"}));
    EXPECT_EQ(fake.sent()[0].chat_id, kChat);
    EXPECT_EQ(fake.sent()[1].chat_id, kChat);  // every reply goes to the configured chat
    EXPECT_FALSE(tg->isremotecommand());
}

// ---------------------------------------------------------------------------------------------
// Commands through the fake Bot API

TEST_F(VTTelegramBridge, EachOfTheTwentyOneWordsReachesItsHandlerWithItsWords) {
    CapturedStdout out;
    auto tg = polling_bridge();
    // Typed word -> word posted into the mailbox (none for /hello, which answers itself).
    const std::vector<std::pair<std::string, std::optional<std::string>>> words{
        {"hello", std::nullopt},   {"help", "help"},         {"status", "status"},   {"info", "info"},
        {"shutdown", "shutdown"},  {"restart", "restart"},   {"dontbuy", "dontbuy"}, {"dontsell", "dontsell"},
        {"balance", "balance"},    {"bal", "balance"},       {"buy", "buy"},         {"sellmarket", "sellmarket"},
        {"sell", "sell"},          {"stoploss", "stoploss"}, {"sl", "stoploss"},     {"orders", "orders"},
        {"delorder", "delorder"},  {"showlog", "showlog"},   {"history", "history"}, {"hist", "history"},
        {"price", "price"},
    };
    for (const auto& [typed, posted] : words) {
        tg->clearremotecommand();
        // Each update carries the words "A b2" after the typed command.
        auto id = fake.queue_message("/" + typed + " A b2", kUser);
        // The test relies on the handler having run by the time the fake sees the update
        // confirmed.
        ASSERT_TRUE(fake.wait_for_confirmed(id)) << typed;
        if (posted)
            EXPECT_EQ(tg->getremotecommand(), (RemoteCommand{*posted, {"A", "b2"}})) << typed;
        else
            EXPECT_EQ(tg->getremotecommand(), std::nullopt) << typed;
    }
    // Of all the commands, only /hello sent a reply, and it ignored the words after it.
    EXPECT_EQ(fake.sent_texts(), std::vector<std::string>{"Bot - Hello Ann (@ann)"});
    tg->stoptelegram();
}

TEST_F(VTTelegramBridge, CommandsArriveInTheMailboxFromThePollingThread) {
    CapturedStdout out;
    auto tg = polling_bridge();
    auto id = fake.queue_message("/buy ETH 0.5", kUser);
    ASSERT_TRUE(fake.wait_for_confirmed(id));
    EXPECT_EQ(tg->getremotecommand(), (RemoteCommand{"buy", {"ETH", "0.5"}}));
    // Reading the mailbox leaves the command in place; only clearremotecommand empties it.
    EXPECT_EQ(tg->getremotecommand(), (RemoteCommand{"buy", {"ETH", "0.5"}}));  // taking does not empty it
    tg->clearremotecommand();
    EXPECT_FALSE(tg->isremotecommand());

    // Short forms are posted under their long words; a newer command replaces a waiting one.
    fake.queue_message("/bal", kAdminUser);
    // /bal is queued before /sl and waiting on the later id covers both. The mailbox then holds
    // only /sl, posted under its long word.
    id = fake.queue_message("/sl 5", kUser);
    ASSERT_TRUE(fake.wait_for_confirmed(id));
    EXPECT_EQ(tg->getremotecommand(), (RemoteCommand{"stoploss", {"5"}}));
    id = fake.queue_message("/hist 7", kUser);
    ASSERT_TRUE(fake.wait_for_confirmed(id));
    EXPECT_EQ(tg->getremotecommand(), (RemoteCommand{"history", {"7"}}));

    // Edited messages are never commands; /hello answers without touching the mailbox.
    fake.queue_edited_message("/buy BTC 1", kUser);
    // Waiting on /hello also covers the edited message queued before it, which posts nothing.
    id = fake.queue_message("/hello", kUser);
    ASSERT_TRUE(fake.wait_for_confirmed(id));
    EXPECT_EQ(tg->getremotecommand(), (RemoteCommand{"history", {"7"}}));
    EXPECT_EQ(fake.sent_texts(), std::vector<std::string>{"Bot - Hello Ann (@ann)"});
    tg->stoptelegram();
}

TEST_F(VTTelegramBridge, TheMailboxIsTakenAsOneUnit) {
    CapturedStdout out;
    auto tg = polling_bridge();
    std::int64_t last = 0;
    // In each command the two words are tied: C<i> with i. A reader that ever saw words from two
    // different posts mixed together would find them mismatched.
    for (int i = 0; i < 150; ++i) last = fake.queue_message(vt::format("/sell C{0} {0}", i), kUser);
    int seen = 0;
    // The loop runs until the fake has confirmed past the last update, reading concurrently with
    // the polling thread's posts.
    while (fake.confirmed_offset() <= last) {
        if (auto cmd = tg->getremotecommand()) {
            ++seen;
            ASSERT_EQ(cmd->command, "sell");
            ASSERT_EQ(cmd->args.size(), 2u);
            ASSERT_EQ(cmd->args[0], "C" + cmd->args[1]);
            tg->clearremotecommand();
        }
    }
    EXPECT_GT(seen, 0);
    tg->stoptelegram();
}

TEST_F(VTTelegramBridge, AStopIsCleanAndNoUpdateIsHandledTwiceAcrossARestart) {
    CapturedStdout out;
    // Queued before the bridge exists, so the start-up skip drops it.
    fake.queue_message("/restart", kUser);  // waited before the start: skipped
    auto tg = polling_bridge();
    auto id = fake.queue_message("/buy ETH 1", kUser);
    ASSERT_TRUE(fake.wait_for_confirmed(id));
    EXPECT_EQ(tg->getremotecommand(), (RemoteCommand{"buy", {"ETH", "1"}}));
    tg->stoptelegram();
    tg->stoptelegram();
    EXPECT_TRUE(tg->isstopped());
    EXPECT_FALSE(tg->tg_updater()->running());
    // No update is left unconfirmed after the stop, so a later bridge does not fetch it again.
    EXPECT_EQ(fake.pending(), 0u);
    // Destroying the bridge clears the module-wide pointer that the handlers use.
    tg.reset();
    EXPECT_EQ(vt::vttelegram::mytelegram(), nullptr);

    // A command sent while the bot was down is not carried out after the restart.
    fake.queue_message("/shutdown", kUser);
    // The /shutdown queued while no bridge ran falls under the new bridge's start-up skip; only
    // /status reaches the mailbox.
    auto again = polling_bridge();
    auto id2 = fake.queue_message("/status", kUser);
    ASSERT_TRUE(fake.wait_for_confirmed(id2));
    EXPECT_EQ(again->getremotecommand(), (RemoteCommand{"status", {}}));
    again->stoptelegram();
}

}  // namespace
