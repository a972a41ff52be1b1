/*
 * Checks the logging module: formatted record text, per-logger level filtering with file output,
 * refusal of a FIFO without a reader, records from concurrent threads, masking of secrets, and
 * capture of one thread's records. Loggers and handlers are process-wide, so every test uses the
 * LogTest fixture, which removes handlers and resets the root level afterwards; secrets are
 * cleared by the tests that add them.
 */
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LogTest : public ::testing::Test {
protected:
    // Handlers and loggers outlive each test, so a handler added in one test would otherwise
    // receive the next test's records. Levels set on named loggers, such as "modb", stay as they
    // were.
    void TearDown() override {
        vt::log::remove_all_handlers();
        vt::log::get_logger().set_level(vt::log::NOTSET);
    }
};

TEST_F(LogTest, RecordFormat) {
    vt::log::Record r{"x", vt::log::WARNING, 1765649113.042, "text"};  // 2025-12-13 18:05:13.042 UTC
    EXPECT_EQ(vt::log::format_record(r), "2025-12-13 18:05:13,042  WARNING: text");
}

TEST_F(LogTest, LevelsAndFileOutput) {
    std::string path = ::testing::TempDir() + "vtlog_test.log";
    std::remove(path.c_str());
    // The root becomes DEBUG with a file handler. "moda" has no level of its own and inherits
    // DEBUG, so its debug record is written. "modb" is WARNING, so its INFO (20 < 30) is dropped
    // and its ERROR is written: two lines in all.
    vt::log::basic_config(path, vt::log::DEBUG);
    auto& a = vt::log::get_logger("moda");
    auto& b = vt::log::get_logger("modb");
    b.set_level(vt::log::WARNING);
    a.debug("one");
    b.info("hidden");
    b.error("two");
    // Reading straight after logging works because the file handler flushes every record.
    std::ifstream in(path);
    std::string l1, l2, l3;
    std::getline(in, l1);
    std::getline(in, l2);
    EXPECT_FALSE(std::getline(in, l3));
    std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}  (DEBUG|ERROR): (one|two))");
    EXPECT_TRUE(std::regex_match(l1, form)) << l1;
    EXPECT_NE(l2.find("  ERROR: two"), std::string::npos) << l2;
    EXPECT_EQ(&a, &vt::log::get_logger("moda"));
}

// A log file that is a FIFO which no process reads would keep its opening waiting for a reader:
// the opening fails at once and says so. With a reader the records go to it.
TEST_F(LogTest, AFifoWithoutReaderIsRefusedAtOnce) {
    const std::string path = ::testing::TempDir() + "vtlog_test.fifo";
    std::remove(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The FIFO is opened on another thread so that an opening that blocks cannot hang the test;
    // the main thread waits up to 10 seconds.
    auto opening = std::async(std::launch::async, [&]() -> std::string {
        try {
            vt::log::FileHandler handler(path);
            return "opened";
        } catch (const std::exception& e) {
            return e.what();
        }
    });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // The opening waits for a reader: give it one so that the test ends, and fail.
        const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        opening.wait();
        if (reader >= 0) ::close(reader);
        std::remove(path.c_str());
        FAIL() << "opening the log waited for a reader of the FIFO";
    }
    EXPECT_EQ(opening.get(), "cannot open log file '" + path + "': it is a FIFO (named pipe) that no process reads");

    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        vt::log::FileHandler handler(path);
        handler.emit(vt::log::Record{"x", vt::log::WARNING, 1765649113.042, "text"});
    }
    char buffer[128] = {};
    // read returns -1 when nothing was written, and the check below turns that into an empty
    // string.
    const ssize_t got = ::read(reader, buffer, sizeof buffer - 1);
    ::close(reader);
    std::remove(path.c_str());
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0),
              "2025-12-13 18:05:13,042  WARNING: text\n");
}

TEST_F(LogTest, ThreadSafeAndExceptionText) {
    auto mem = std::make_shared<vt::log::MemoryHandler>();
    vt::log::add_handler(mem);
    vt::log::get_logger().set_level(vt::log::INFO);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // 4 threads each make 200 INFO records through "t", which inherits the root's INFO
            // level: 800 records, so none may be lost.
            for (int i = 0; i < 200; ++i) vt::log::get_logger("t").info("x");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mem->records().size(), 800u);
    mem->clear();
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        // Inside the catch block, the default argument picks up the exception in flight.
        vt::log::get_logger("t").exception("Fatal exception!");
    }
    // The memory handler's lines carry no time: level, colon and message, then the runtime_error's
    // description on its own line.
    EXPECT_EQ(mem->lines(), std::vector<std::string>{"ERROR: Fatal exception!\nError: boom"});
}

TEST_F(LogTest, SecretsAreMaskedInEveryRecord) {
    auto mem = std::make_shared<vt::log::MemoryHandler>();
    vt::log::add_handler(mem);
    vt::log::get_logger().set_level(vt::log::INFO);
    vt::log::add_secret("key-1234");
    vt::log::add_secret("key-12345678");  // longer, and holding the first: masked whole
    vt::log::add_secret("abc");           // too short to be taken
    vt::log::add_secret("key-1234");      // taken once
    // The longer secret is replaced first, so "key-12345678" becomes one "***" and not "***5678".
    // The two adjacent "key-1234" give "******", and "abc" stays.
    vt::log::get_logger("t").info("GET /x?k=key-12345678&j=key-1234key-1234 abc");
    EXPECT_EQ(mem->lines(), std::vector<std::string>{"INFO: GET /x?k=***&j=****** abc"});
    EXPECT_EQ(vt::log::mask_secrets("/botkey-1234/send"), "/bot***/send");
    vt::log::clear_secrets();
    EXPECT_EQ(vt::log::mask_secrets("key-1234"), "key-1234");
}

// A thread that has made records before keeps no stale view of the secrets: one added (or
// cleared) on another thread meanwhile is applied to its next record.
TEST_F(LogTest, SecretsAddedOnAnotherThreadAreMaskedAtOnce) {
    std::string before, after, cleared;
    vt::log::clear_secrets();
    std::thread worker([&] {
        before = vt::log::mask_secrets("token-9876");
        // Adding and clearing run on separate threads, so the worker can only see the process-wide
        // change.
        std::thread([] { vt::log::add_secret("token-9876"); }).join();
        after = vt::log::mask_secrets("token-9876");
        std::thread([] { vt::log::clear_secrets(); }).join();
        cleared = vt::log::mask_secrets("token-9876");
    });
    worker.join();
    EXPECT_EQ(before, "token-9876");
    EXPECT_EQ(after, "***");
    EXPECT_EQ(cleared, "token-9876");
}

}  // namespace

namespace {

// A capture keeps its thread's records back (levels applied, secrets masked) until they are
// dispatched; other threads' records go straight to the handlers.
TEST_F(LogTest, CapturedRecordsWaitForDispatch) {
    auto memory = std::make_shared<vt::log::MemoryHandler>();
    memory->set_level(vt::log::WARNING);
    vt::log::add_handler(memory);
    vt::log::add_secret("hunter22");
    auto& logger = vt::log::get_logger("capt");
    std::vector<vt::log::Record> kept;
    {
        vt::log::RecordCapture capture;
        logger.error("first hunter22");
        // Expected to be dropped by the level checks, so only the ERROR and CRITICAL records are
        // kept.
        logger.info("below the root level");
        // A record made on another thread bypasses the capture and reaches the WARNING handler at
        // once.
        std::thread([&] { logger.warning("other thread"); }).join();
        {
            vt::log::RecordCapture inner;
            logger.warning("inner");
            EXPECT_EQ(inner.take().size(), 1u);
        }
        logger.critical("second");
        kept = capture.take();
        EXPECT_TRUE(capture.take().empty());
    }
    // Destroying the captures passed nothing on: so far only the other thread's record has reached
    // the handler.
    EXPECT_EQ(memory->lines(), std::vector<std::string>{"WARNING: other thread"});
    ASSERT_EQ(kept.size(), 2u);
    // Dispatching the kept records in order appends them after the earlier line, with the secret
    // already masked at capture.
    for (const auto& record : kept) vt::log::dispatch(record);
    const auto debug = vt::log::Record{"capt", vt::log::DEBUG, 0.0, "below the handler's level"};
    // DEBUG is below the handler's WARNING level, so dispatch drops it and there are still three
    // lines.
    vt::log::dispatch(debug);
    EXPECT_EQ(memory->lines(),
              (std::vector<std::string>{"WARNING: other thread", "ERROR: first ***", "CRITICAL: second"}));
    vt::log::clear_secrets();
}

}  // namespace
