#pragma once
// Shared helpers of the backtester's tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "vtbacktest/common.hpp"
#include "vtpairs/tests/helpers.hpp"

namespace vt::bttest {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, made the working directory for the
// life of the object (the backtester's "data" and "cache" are relative to it), then removed.
class TempWorkDir {
public:
    TempWorkDir() : previous_(fs::current_path()) {
        static std::atomic<int> counter{0};
        path_ = fs::temp_directory_path() /
                ("vtbacktest_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path_);
        fs::current_path(path_);
    }
    ~TempWorkDir() {
        std::error_code ec;
        fs::current_path(previous_, ec);
        fs::remove_all(path_, ec);
    }
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path previous_;
    fs::path path_;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The time of the tests' fake clocks: after every candle of the tests' markets (the backtester
// takes a candle time stamp beyond the current time for a fault of its file).
constexpr double kTestNow = 1800000000.0;  // 2027-01-15 08:00:00 UTC

// Console output of a piece of code.
using testhelp::console_of;

// Sets the backtester's debug level for one test and restores 0 afterwards.
class DebugLevel {
public:
    explicit DebugLevel(int level) { vt_setdebug(level); }
    ~DebugLevel() { vt_setdebug(0); }
};

// Sets the time zone for one test and restores the one before.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> previous_;
};

// Counts the signals that ask a program to end (SIGHUP, SIGINT, SIGQUIT, SIGTERM) for the life of
// the object, where they would end the test program: a signal that the backtester raises again
// once it has held it lands here.
inline std::atomic<int> g_signals_raised{0};
extern "C" inline void count_raised(int) { g_signals_raised.fetch_add(1); }
class CountedSignals {
public:
    CountedSignals() {
        struct sigaction count {};
        count.sa_handler = count_raised;
        sigemptyset(&count.sa_mask);
        for (std::size_t k = 0; k < std::size(kSignals); ++k) ::sigaction(kSignals[k], &count, &before_[k]);
        g_signals_raised = 0;
    }
    ~CountedSignals() {
        for (std::size_t k = 0; k < std::size(kSignals); ++k) ::sigaction(kSignals[k], &before_[k], nullptr);
    }
    CountedSignals(const CountedSignals&) = delete;
    CountedSignals& operator=(const CountedSignals&) = delete;

private:
    static constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
    struct sigaction before_[std::size(kSignals)] {};
};

}  // namespace vt::bttest
