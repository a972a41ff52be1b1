#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

namespace {

class LogTest : public ::testing::Test {
protected:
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
    vt::log::basic_config(path, vt::log::DEBUG);
    auto& a = vt::log::get_logger("moda");
    auto& b = vt::log::get_logger("modb");
    b.set_level(vt::log::WARNING);
    a.debug("one");
    b.info("hidden");
    b.error("two");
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

TEST_F(LogTest, ThreadSafeAndExceptionText) {
    auto mem = std::make_shared<vt::log::MemoryHandler>();
    vt::log::add_handler(mem);
    vt::log::get_logger().set_level(vt::log::INFO);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) vt::log::get_logger("t").info("x");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mem->records().size(), 800u);
    mem->clear();
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        vt::log::get_logger("t").exception("Fatal exception!");
    }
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
        logger.info("below the root level");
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
    EXPECT_EQ(memory->lines(), std::vector<std::string>{"WARNING: other thread"});
    ASSERT_EQ(kept.size(), 2u);
    for (const auto& record : kept) vt::log::dispatch(record);
    const auto debug = vt::log::Record{"capt", vt::log::DEBUG, 0.0, "below the handler's level"};
    vt::log::dispatch(debug);
    EXPECT_EQ(memory->lines(),
              (std::vector<std::string>{"WARNING: other thread", "ERROR: first ***", "CRITICAL: second"}));
    vt::log::clear_secrets();
}

}  // namespace
