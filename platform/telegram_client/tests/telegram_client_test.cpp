/*
 * Tests for the Telegram client's Bot, Updater and text helpers, run against a FakeTelegram local
 * server that scripts answers and records what it receives. The Bot tests check token checks,
 * sending, error texts that mask the token, and rejection of malformed or out-of-range answers.
 * The polling tests register handlers whose calls land in Calls on the polling thread. They then
 * queue updates on the fake and wait until the fake sees an update's offset confirmed before
 * reading the calls. The text tests check UTF-16 length, HTML escaping and how split_message cuts
 * long HTML texts.
 */
#include "platform/telegram_client/telegram_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "platform/log/log.hpp"
#include "testsupport/fake_telegram.hpp"

namespace {

using vt::telegram::Bot;
using vt::telegram::Settings;
using vt::telegram::TelegramError;
using vt::telegram::Update;
using vt::telegram::Updater;
using vt::testing::FakeTelegram;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Points the client at the fake and makes the retry delays tiny, so tests that make requests fail
// still finish quickly.
Settings fake_settings(const FakeTelegram& fake) {
    Settings s;
    s.base_url = fake.base_url();
    s.retry_delay = 0.01;
    s.max_retry_delay = 0.02;
    return s;
}

// What the handlers saw, filled on the polling thread.
struct Calls {
    // One recorded handler call: the registered word, the sender's id, first name and optional
    // username, and the arguments the updater passed.
    struct Call {
        std::string word;
        std::int64_t sender = 0;
        std::string first_name;
        std::optional<std::string> username;
        std::vector<std::string> args;
    };
    std::mutex mutex;
    std::vector<Call> calls;

    // The returned handler captures `this`, so this Calls must outlive every updater holding it.
    // The lock is needed because handlers run on the polling thread while the test thread reads
    // through get().
    vt::telegram::CommandHandler handler(const std::string& word) {
        return [this, word](Bot&, const Update& u, const std::vector<std::string>& args) {
            std::lock_guard lock(mutex);
            calls.push_back({word, u.message->from->id, u.message->from->first_name, u.message->from->username, args});
        };
    }
    // Returns a copy taken under the lock, so callers can inspect it without racing the polling
    // thread.
    std::vector<Call> get() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::vector<std::string> words() {
        std::vector<std::string> out;
        for (const auto& c : get()) out.push_back(c.word);
        return out;
    }
};

// Adds a memory log handler for the life of the object, so a test can search everything logged
// during it. The destructor removes it so later tests do not write into it.
struct MemoryLog {
    std::shared_ptr<vt::log::MemoryHandler> handler = std::make_shared<vt::log::MemoryHandler>();
    MemoryLog() { vt::log::add_handler(handler); }
    ~MemoryLog() { vt::log::remove_handler(handler); }
    std::string all() const {
        std::string out;
        for (const auto& l : handler->lines()) out += l + "\n";
        return out;
    }
};

// Sender id 111, first name "Ann", username "ann"; the dispatch test expects exactly these values
// back.
const FakeTelegram::Sender kAnn{111, "Ann", std::string("ann")};

// Each malformed shape must throw InvalidToken with a fixed message that never echoes the token.
// These are empty, no colon, empty id or secret, a non-digit id, and a secret with '/', '?', a
// blank or a path climb.
TEST(TgClientBot, RejectsMalformedTokensWithoutShowingThem) {
    for (const std::string token : {"", "123456", ":abc", "123:", "12a:abc", "123:ab/c", "123:ab?c", "123:a b",
                                    "123:abc/../../x"}) {
        try {
            Bot bot(token);
            FAIL() << "accepted " << token;
        } catch (const vt::telegram::InvalidToken& e) {
            EXPECT_STREQ(e.what(), "Invalid token");
        }
    }
    // Digits, a colon and a secret of letters, digits, '-' and '_' are accepted.
    EXPECT_NO_THROW(Bot("123456789:AAF-x_yZ09"));
}

// The default parse mode is "HTML", and an explicit empty mode is passed on as empty. The text
// reaches the server unchanged: markup, '&', a UTF-8 sun and quotes are not escaped by
// send_message.
TEST(TgClientBot, SendMessagePostsChatTextAndHtmlMode) {
    FakeTelegram fake;
    Bot bot(fake.token(), fake_settings(fake));
    bot.send_message(-100123, "<b>Hi</b> & \xe2\x98\x80 \"q\"");
    bot.send_message(42, "plain", "");
    EXPECT_THAT(fake.sent(), ElementsAre(FakeTelegram::SentMessage{-100123, "<b>Hi</b> & \xe2\x98\x80 \"q\"", "HTML"},
                                         FakeTelegram::SentMessage{42, "plain", ""}));
    EXPECT_EQ(bot.get_me().username, std::optional<std::string>("vt_fake_bot"));
}

// fail_sends(1, ...) makes only the next send fail, which the later "after" send confirms.
TEST(TgClientBot, ErrorsCarryCodeAndDescriptionButNeverTheToken) {
    FakeTelegram fake;
    Bot bot(fake.token(), fake_settings(fake));
    fake.fail_sends(1, 400, "Bad Request: can't parse entities");
    try {
        bot.send_message(1, "x");
        FAIL();
    } catch (const TelegramError& e) {
        EXPECT_EQ(e.error_code(), 400);
        // The message has the form "Telegram <method> failed: <code> <description>".
        EXPECT_STREQ(e.what(), "Telegram sendMessage failed: 400 Bad Request: can't parse entities");
    }
    bot.send_message(1, "after");  // one failure only
    EXPECT_EQ(fake.sent_texts(), std::vector<std::string>{"after"});

    // The fake answers an unknown token with 401; the message must still not contain that token.
    Bot wrong("999:wrongTOKEN", fake_settings(fake));
    try {
        wrong.send_message(1, "x");
        FAIL();
    } catch (const TelegramError& e) {
        EXPECT_EQ(e.error_code(), 401);
        EXPECT_THAT(e.what(), Not(HasSubstr("wrongTOKEN")));
    }

    // Nobody listens: a transport error whose text shows the URL masked.
    int port;
    {
        // The server is started to get a free port and destroyed at the end of the block, so
        // nothing listens there. The connection is refused and the error has code 0.
        vt::testing::LocalServer closed;
        closed.start();
        port = closed.port();
    }
    Settings s = fake_settings(fake);
    s.base_url = "http://127.0.0.1:" + std::to_string(port);
    Bot unreachable(fake.token(), s);
    try {
        unreachable.send_message(1, "x");
        FAIL();
    } catch (const TelegramError& e) {
        EXPECT_EQ(e.error_code(), 0);
        EXPECT_THAT(e.what(), HasSubstr("/bot***/sendMessage"));
        EXPECT_THAT(e.what(), Not(HasSubstr(fake.token())));
        EXPECT_THAT(e.what(), Not(HasSubstr("TESTtoken")));
    }
}

// Gives depth opening brackets followed by as many closing ones; depth 3 gives "[[[]]]".
std::string deeply_nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each scripted answer is well-formed HTTP but has bad content, and must end as a TelegramError
// naming the problem. Any other exception, such as one from the JSON parser, fails the case. The
// cases are nesting 90000 and 65 deep, an "ok" that is not the boolean true, a number that
// overflows a double, and user ids that are not integers in range.
TEST(TgClientBot, HostileAnswersAreTheClientsOwnError) {
    FakeTelegram fake;
    Bot bot(fake.token(), fake_settings(fake));
    struct Case {
        std::string method;
        std::string body;
        std::string error;
    };
    const std::string user = R"("is_bot": true, "first_name": "x")";
    const Case cases[] = {
        {"getMe", R"({"ok": true, "result": )" + deeply_nested(90000) + "}", "unreadable answer"},
        {"sendMessage", R"({"ok": true, "result": {"x": )" + deeply_nested(65) + "}}", "unreadable answer"},
        {"sendMessage", R"({"ok": 1})", "unreadable answer"},
        {"sendMessage", R"({"ok": "true", "result": {}})", "unreadable answer"},
        {"sendMessage", R"({"ok": true, "result": [1e400]})", "unreadable answer"},
        {"getMe", R"({"ok": true, "result": {"id": 1e300, )" + user + "}}", "unreadable user"},
        {"getMe", R"({"ok": true, "result": {"id": 42e22, )" + user + "}}", "unreadable user"},
        {"getMe", R"({"ok": true, "result": {"id": 18446744073709551615, )" + user + "}}", "unreadable user"},
        {"getMe", R"({"ok": true, "result": {"id": "7", )" + user + "}}", "unreadable user"},
    };
    for (const Case& c : cases) {
        fake.answer_raw(c.method, 200, c.body);
        try {
            if (c.method == "getMe")
                bot.get_me();
            else
                bot.send_message(1, "x");
            ADD_FAILURE() << c.body.substr(0, 60);
        } catch (const TelegramError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error)) << c.body.substr(0, 60);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.body.substr(0, 60) << ": " << e.what();
        }
    }
    // Each case consumed exactly one scripted answer, so none was skipped or read twice.
    EXPECT_EQ(fake.raw_answers(), std::size(cases));
    // With the scripted answers used up, the fake answers getMe normally with id 424242, so a
    // rejected answer leaves the client usable.
    EXPECT_EQ(bot.get_me().id, 424242);  // the next answer is read again

    // Error answers: the flood-control wait is capped, an error code out of range gives way to the status.
    struct Refusal {
        std::string fields;
        int error_code;
        int retry_after;
    };
    // Worked cases: retry_after 42 is kept. 1e300 and the int64 maximum are capped at 3600. -5 and
    // a string give 0. An error_code of 1e300 or 99999999999 is ignored and the HTTP status 503 is
    // reported instead.
    for (const Refusal& r : {Refusal{R"("error_code": 429, "parameters": {"retry_after": 42})", 429, 42},
                             Refusal{R"("error_code": 429, "parameters": {"retry_after": 1e300})", 429, 3600},
                             Refusal{R"("error_code": 429, "parameters": {"retry_after": 9223372036854775807})", 429, 3600},
                             Refusal{R"("error_code": 429, "parameters": {"retry_after": -5})", 429, 0},
                             Refusal{R"("error_code": 429, "parameters": {"retry_after": "soon"})", 429, 0},
                             Refusal{R"("error_code": 1e300)", 503, 0},
                             Refusal{R"("error_code": 99999999999)", 503, 0}}) {
        // The HTTP status is 503 in every case, so a reported 429 can only have come from the
        // body's error_code.
        fake.answer_raw("sendMessage", 503, R"({"ok": false, "description": "Too Many Requests", )" + r.fields + "}");
        try {
            bot.send_message(1, "x");
            ADD_FAILURE() << r.fields;
        } catch (const TelegramError& e) {
            EXPECT_EQ(e.error_code(), r.error_code) << r.fields;
            EXPECT_EQ(e.retry_after(), r.retry_after) << r.fields;
        }
    }
}

// Every occurrence of the token is replaced by "***", not only the one in the URL path.
TEST(TgClientBot, MaskHidesTheTokenAnywhere) {
    Bot bot("123:SeCrEt");
    EXPECT_EQ(bot.mask("https://x/bot123:SeCrEt/getMe"), "https://x/bot***/getMe");
    EXPECT_EQ(bot.mask("token 123:SeCrEt twice 123:SeCrEt"), "token *** twice ***");
}

// Updaters built here share one fake and one Calls; the fixture's members outlive any updater a
// test destroys before the test ends.
class TgClientPolling : public ::testing::Test {
protected:
    FakeTelegram fake;
    Calls calls;

    std::unique_ptr<Updater> make_updater() {
        auto u = std::make_unique<Updater>(fake.token(), fake_settings(fake));
        for (const char* word : {"buy", "status", "hello"}) u->add_command_handler(word, calls.handler(word));
        // The false here makes the updater drop the arguments: "/noargs a b" reaches the handler
        // with none.
        u->add_command_handler("noargs", calls.handler("noargs"), false);
        return u;
    }
    // Starts polling and waits until the client is past its start-up and long-polling.
    void start(Updater& u) {
        // Updates queued before the client's start-up are skipped. Waiting for one long poll
        // beyond the count seen before start ensures later queued messages count as new.
        std::size_t before = fake.long_polls();
        u.start_polling();
        ASSERT_TRUE(fake.wait_for_long_polls(before + 1));
    }
};

// Nine updates go in and five handler calls must come out, in queue order. Runs of blanks, tabs
// and newlines separate arguments, and "/STATUS" matches "status". "@vt_fake_bot" (this bot) is
// accepted while "@other_bot" is ignored. Plain text, unknown commands and edited messages produce
// no call.
TEST_F(TgClientPolling, DispatchesCommandsWithSenderAndArguments) {
    auto u = make_updater();
    start(*u);
    fake.queue_message("/buy  ETH\t0.5 \n extra", kAnn);
    fake.queue_message("/STATUS", {222, "Bob", std::nullopt});
    fake.queue_message("/buy@vt_fake_bot BTC 1", kAnn);
    fake.queue_message("/buy@other_bot BTC 1", kAnn);  // addressed to another bot
    fake.queue_message("hello there", kAnn);           // no command
    fake.queue_message("/unknown a", kAnn);
    fake.queue_edited_message("/status edited", kAnn);  // edits are never commands
    fake.queue_message("/noargs a b", kAnn);
    auto last = fake.queue_message("/hello", kAnn);
    // Updates are handled in order, so once the last one is confirmed, every earlier one has been
    // processed.
    ASSERT_TRUE(fake.wait_for_confirmed(last));

    auto got = calls.get();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].word, "buy");
    EXPECT_EQ(got[0].args, (std::vector<std::string>{"ETH", "0.5", "extra"}));
    EXPECT_EQ(got[0].sender, 111);
    EXPECT_EQ(got[0].first_name, "Ann");
    EXPECT_EQ(got[0].username, std::optional<std::string>("ann"));
    EXPECT_EQ(got[1].word, "status");
    EXPECT_TRUE(got[1].args.empty());
    EXPECT_EQ(got[1].sender, 222);
    EXPECT_EQ(got[1].username, std::nullopt);
    EXPECT_EQ(got[2].args, (std::vector<std::string>{"BTC", "1"}));
    EXPECT_EQ(got[3].word, "noargs");
    EXPECT_TRUE(got[3].args.empty());
    EXPECT_EQ(got[4].word, "hello");
    u->stop();
}

// Two commands wait on the server before the first start and must never reach a handler.
TEST_F(TgClientPolling, SkipsWhatWaitedBeforeTheStartAndHandlesEachUpdateOnce) {
    fake.queue_message("/buy OLD 1", kAnn);
    fake.queue_message("/status old", kAnn);
    auto u = make_updater();
    start(*u);
    auto id = fake.queue_message("/buy NEW 1", kAnn);
    ASSERT_TRUE(fake.wait_for_confirmed(id));
    u->stop();
    // The stop confirmed the last update: nothing is left on the server.
    EXPECT_GT(fake.confirmed_offset(), id);
    EXPECT_EQ(fake.pending(), 0u);
    EXPECT_EQ(u->next_offset(), id + 1);

    // A second updater (a restart) sees nothing old; a later command once.
    auto again = make_updater();
    // A fresh updater behaves like a restart: it finds nothing old and handles the new command
    // exactly once.
    start(*again);
    auto id2 = fake.queue_message("/status new", kAnn);
    ASSERT_TRUE(fake.wait_for_confirmed(id2));
    again->stop();
    auto got = calls.get();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].args, (std::vector<std::string>{"NEW", "1"}));
    EXPECT_EQ(got[1].args, (std::vector<std::string>{"new"}));
}

// If stop called from the handler did the full stop, the thread would be waiting on itself; here
// it only asks the loop to end.
TEST_F(TgClientPolling, StopConfirmsTheLastBatchEvenWithoutAnotherPoll) {
    // The handler asks for the stop itself, so the client never polls again on its own:
    // only the stop's confirmation can tell the server that the update was handled.
    auto u = std::make_unique<Updater>(fake.token(), fake_settings(fake));
    std::atomic<int> handled{0};
    Updater* raw = u.get();
    u->add_command_handler("shutdown", [&](Bot&, const Update&, const std::vector<std::string>&) {
        ++handled;
        raw->stop();  // from the polling thread: only asks the thread to end
    });
    start(*u);
    auto id = fake.queue_message("/shutdown", kAnn);
    // Waits up to about 500 × 2 ms for the polling thread to end after the handler's request.
    for (int i = 0; i < 500 && u->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(u->running());
    // The loop ended without another getUpdates, so the server has not yet been told the update
    // was handled.
    EXPECT_LE(fake.confirmed_offset(), id);
    // The stop from the test thread sends the pending confirmation, moving the server's offset
    // past id.
    u->stop();
    EXPECT_GT(fake.confirmed_offset(), id);
    EXPECT_EQ(handled.load(), 1);
}

// stop before any start, two stops in a row, a restart after stop, and destruction while running
// must all work. The restarted updater still dispatches "/status".
TEST_F(TgClientPolling, StopIsIdempotentAndRestartable) {
    auto u = make_updater();
    u->stop();  // never started
    start(*u);
    EXPECT_TRUE(u->running());
    u->stop();
    u->stop();
    EXPECT_FALSE(u->running());
    start(*u);
    auto id = fake.queue_message("/status x", kAnn);
    ASSERT_TRUE(fake.wait_for_confirmed(id));
    // The destructor stops polling, so handlers stop writing into calls before the assertion reads
    // them.
    u.reset();  // the destructor stops
    EXPECT_EQ(calls.words(), std::vector<std::string>{"status"});
}

// fail_updates(2) makes the next two getUpdates answer 502. A throwing handler is logged with its
// command, and the later "/ok" updates are still handled.
TEST_F(TgClientPolling, FailingPollsAndHandlersAreLoggedAndPollingGoesOn) {
    MemoryLog log;
    auto u = std::make_unique<Updater>(fake.token(), fake_settings(fake));
    std::vector<std::thread::id> threads;
    std::mutex m;
    u->add_command_handler("boom", [](Bot&, const Update&, const std::vector<std::string>&) {
        throw std::runtime_error("handler broke");
    });
    u->add_command_handler("ok", [&](Bot&, const Update&, const std::vector<std::string>&) {
        std::lock_guard lock(m);
        threads.push_back(std::this_thread::get_id());
    });
    start(*u);
    fake.fail_updates(2);
    fake.queue_message("/boom", kAnn);
    fake.queue_message("/ok", kAnn);
    auto id = fake.queue_message("/ok", kAnn);
    ASSERT_TRUE(fake.wait_for_confirmed(id));
    u->stop();
    {
        std::lock_guard lock(m);
        ASSERT_EQ(threads.size(), 2u);
        // Both calls come from one thread, and it is not the test thread.
        EXPECT_EQ(threads[0], threads[1]);  // one polling thread calls every handler
        EXPECT_NE(threads[0], std::this_thread::get_id());
    }
    std::string text = log.all();
    EXPECT_THAT(text, HasSubstr("WARNING: Telegram polling: Telegram getUpdates failed: 502 Bad Gateway"));
    EXPECT_THAT(text, HasSubstr("ERROR: Telegram handler of '/boom' failed: handler broke"));
    // No log line may contain the token text.
    EXPECT_THAT(text, Not(HasSubstr("TESTtoken")));
}

// An update_id at the int64 maximum leaves no next offset to confirm. The client must report it as
// out of range rather than wrap around.
TEST_F(TgClientPolling, HostileUpdateAnswersAreLoggedAndPollingGoesOn) {
    MemoryLog log;
    const std::string no_successor = R"({"ok": true, "result": [{"update_id": 9223372036854775807,
        "message": {"message_id": 1, "from": {"id": 111, "is_bot": false, "first_name": "Ann"},
                    "chat": {"id": 111, "type": "private"}, "date": 1, "text": "/buy X 1"}}]})";
    // At the start-up skip of waiting updates and in the polls that follow.
    fake.answer_raw("getUpdates", 200, no_successor);
    auto u = make_updater();
    start(*u);
    // The first scripted answer is used up by the start-up skip, and the offset must not have
    // moved to the hostile id.
    EXPECT_LT(u->next_offset(), 1000000);
    // Four more hostile getUpdates answers: deep nesting, the id without successor again, a
    // non-boolean "ok", and an id of 1e300. Together with the start-up one that makes the 5 raw
    // answers checked below.
    for (const std::string& body : {R"({"ok": true, "result": )" + deeply_nested(90000) + "}", no_successor,
                                    std::string(R"({"ok": 1})"), std::string(R"({"ok": true, "result": [{"update_id": 1e300}]})")})
        fake.answer_raw("getUpdates", 200, body);
    // A message whose numbers are out of range is confirmed but never handed out.
    nlohmann::json hostile = {{"message",
                               {{"message_id", 42e22},
                                {"from", {{"id", 111}, {"is_bot", false}, {"first_name", "Ann"}}},
                                {"chat", {{"id", 1e300}, {"type", "private"}}},
                                {"date", 1e300},
                                {"text", "/buy HOSTILE 1"}}}};
    // This update's message ids, chat id and date are out of range. It is confirmed, but its
    // "/buy" never reaches a handler.
    fake.queue_update(hostile);
    auto id = fake.queue_message("/status after", kAnn);
    ASSERT_TRUE(fake.wait_for_confirmed(id));
    u->stop();
    EXPECT_EQ(fake.raw_answers(), 5u);
    ASSERT_EQ(calls.words(), std::vector<std::string>{"status"});
    // Polling recovered after every bad answer and confirmed past the last good update.
    EXPECT_EQ(u->next_offset(), id + 1);
    std::string text = log.all();
    EXPECT_THAT(text, HasSubstr("WARNING: Telegram polling: Telegram getUpdates failed: update_id out of range"));
    EXPECT_THAT(text, HasSubstr("WARNING: Telegram polling: Telegram getUpdates failed: unreadable answer (HTTP 200"));
    EXPECT_THAT(text, HasSubstr("WARNING: Telegram polling: Telegram getUpdates failed: update without update_id"));
}

// Command words that are empty, have uppercase, carry the leading slash, contain a blank, or are
// 33 characters long are rejected. Lowercase letters with a digit and '_' are accepted.
TEST(TgClientUpdater, RejectsMalformedCommandWords) {
    Updater u("1:a");
    auto h = [](Bot&, const Update&, const std::vector<std::string>&) {};
    for (const std::string& word : std::vector<std::string>{"", "Buy", "/buy", "a b", std::string(33, 'a')})
        EXPECT_THROW(u.add_command_handler(word, h), std::invalid_argument) << word;
    EXPECT_NO_THROW(u.add_command_handler("sell_2", h));
}

// ---------------------------------------------------------------------------------------------
// Text helpers

TEST(TgClientText, Utf16LengthAndEscape) {
    // utf16_length counts UTF-16 code units: "ä" and U+2600 count one each, U+1F4B0 counts two.
    EXPECT_EQ(vt::telegram::utf16_length("abc"), 3u);
    EXPECT_EQ(vt::telegram::utf16_length("\xc3\xa4\xe2\x98\x80"), 2u);  // ä, U+2600
    EXPECT_EQ(vt::telegram::utf16_length(" \xf0\x9f\x92\xb0"), 3u);     // blank, U+1F4B0 (a surrogate pair)
    EXPECT_EQ(vt::telegram::html_escape("<b>A&B \"c\"</b>"), "&lt;b&gt;A&amp;B &quot;c&quot;&lt;/b&gt;");
}

// Concatenates the parts so a test can check that splitting kept every character.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p;
    return out;
}

// Text within the limit comes back as one part; empty text gives a single empty part, not none.
TEST(TgClientText, SplitMessageKeepsShortTextsAndCutsAtLineEnds) {
    using vt::telegram::split_message;
    EXPECT_EQ(split_message("short\ntext", 20), std::vector<std::string>{"short\ntext"});
    EXPECT_EQ(split_message("", 20), std::vector<std::string>{""});

    // Lines are kept whole while they fit, nothing is lost.
    std::string text = "line one\nline two\nline three\nfour\n";
    auto parts = split_message(text, 20);
    // With limit 20, "line one\nline two\n" is 18 characters. Adding "line three\n" (11) would
    // make 29, so the cut falls before it.
    EXPECT_EQ(parts, (std::vector<std::string>{"line one\nline two\n", "line three\nfour\n"}));
    EXPECT_EQ(join(parts), text);

    // A default-sized notice above 4096 characters.
    std::string line(99, 'x');
    std::string big;
    for (int i = 0; i < 100; ++i) big += line + "\n";
    // 100 lines of 100 characters make 10000. The default limit fits 40 whole lines (4000), since
    // 41 would be 4100 > 4096, giving parts of 4000, 4000 and 2000.
    auto big_parts = split_message(big);
    ASSERT_EQ(big_parts.size(), 3u);
    for (const auto& p : big_parts) EXPECT_LE(vt::telegram::utf16_length(p), 4096u);
    EXPECT_EQ(big_parts[0].size(), 4000u);
    EXPECT_EQ(join(big_parts), big);
}

TEST(TgClientText, SplitMessageClosesAndReopensHtmlAndCutsLongLinesSafely) {
    using vt::telegram::split_message;
    // An element open across the cut is closed and opened again.
    auto parts = split_message("<pre>aaaa\nbbbb\ncccc</pre>\n<b>x</b>", 24);
    // With limit 24, "<pre>aaaa\nbbbb\n</pre>" is 21 characters including the added closing tag.
    // The second part reopens <pre> before "cccc".
    EXPECT_EQ(parts, (std::vector<std::string>{"<pre>aaaa\nbbbb\n</pre>", "<pre>cccc</pre>\n<b>x</b>"}));
    for (const auto& p : parts) EXPECT_LE(p.size(), 24u);

    // A line longer than the limit is cut, never inside a tag, an entity or a character.
    std::string line = "ab&amp;cd<i>ef</i>\xe2\x98\x80\xe2\x98\x80\xe2\x98\x80gh";
    // With limit 12, the line must be cut inside, but each part keeps its tags whole (equal '<'
    // and '>' counts). "&amp;" stays whole, and the three-byte characters stay together.
    auto cut = split_message(line, 12);
    std::string visible;
    for (const auto& p : cut) {
        EXPECT_LE(vt::telegram::utf16_length(p), 12u) << p;
        EXPECT_EQ(std::count(p.begin(), p.end(), '<'), std::count(p.begin(), p.end(), '>')) << p;
        EXPECT_EQ(p.find("&am"), p.find("&amp;")) << p;
    }
    std::string all = join(cut);
    EXPECT_THAT(all, HasSubstr("&amp;"));
    EXPECT_THAT(all, HasSubstr("\xe2\x98\x80\xe2\x98\x80\xe2\x98\x80"));

    // Parts without visible text are left out.
    auto blanks = split_message(std::string(30, '\n') + "end", 10);
    EXPECT_EQ(blanks.back(), "end");
    for (const auto& p : blanks) EXPECT_NE(p.find_first_not_of('\n'), std::string::npos);
}

}  // namespace
