#pragma once
// The outside world of the bot's tests: a fake kucoin exchange and a fake Telegram Bot API on
// 127.0.0.1, a temporary folder for the database, the log and the equity CSV, and a complete
// bot configuration pointing at them. The test strategy is registered as "teststrat".
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

// Eigen (through the pair model) before cpp-httplib: <resolv.h> defines a macro _res that
// breaks Eigen's headers when they come later.
#include "vtbot/tests/test_strategy.hpp"
#include "platform/ini/ini.hpp"
#include "testsupport/fake_exchange.hpp"
#include "testsupport/fake_telegram.hpp"

namespace vt::testing {

inline constexpr std::int64_t kChatId = 4711;
inline constexpr std::int64_t kAdminId = 4712;

// A temporary folder removed at the end.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vtbot_test_XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A file that only its owner may read, as a secrets file is kept.
inline void write_private_file(const std::string& path, const std::string& text) {
    write_file(path, text);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
}

// The INI text of a configuration.
inline std::string ini_text(const IniData& config) {
    std::string out;
    for (const auto& [section, entries] : config) {
        out += "[" + section + "]\n";
        for (const auto& [key, value] : entries) out += key + " = " + value + "\n";
        out += "\n";
    }
    return out;
}

class BotWorld {
public:
    // Hourly candles from kFirstCandle on; BTC/USDT close 30000 + hour index, ETH/BTC 0.05,
    // XRP/BTC 0.00002, LTC/BTC 0.002 (LTC listed but blocked in the default config).
    static constexpr std::int64_t kFirstCandle = 1699600000 - 1699600000 % 3600;
    static constexpr int kCandleCount = 400;

    explicit BotWorld(std::int64_t first_candle = kFirstCandle, int candle_count = kCandleCount) {
        exchange.add_market({"BTC/USDT", 1e-6, 0.01});
        exchange.add_market({"ETH/BTC", 1e-4, 1e-6});
        exchange.add_market({"ETH/USDT", 1e-4, 0.01});
        exchange.add_market({"XRP/BTC", 1.0, 1e-8});
        exchange.add_market({"LTC/BTC", 1e-3, 1e-6});
        exchange.set_ticker("BTC/USDT", 30000.0, 30002.0);
        exchange.set_ticker("ETH/BTC", 0.0499, 0.0501);
        exchange.set_ticker("ETH/USDT", 1500.0, 1501.0);
        exchange.set_ticker("XRP/BTC", 0.0000199, 0.0000201);
        exchange.set_ticker("LTC/BTC", 0.00199, 0.00201);
        exchange.set_order_book("BTC/USDT", {{30002.0, 10.0}}, {{30000.0, 10.0}});
        exchange.set_order_book("ETH/BTC", {{0.0501, 100.0}}, {{0.0499, 100.0}});
        exchange.set_order_book("XRP/BTC", {{0.0000201, 1e7}}, {{0.0000199, 1e7}});
        set_hourly_candles(first_candle, candle_count);
        exchange.start();
    }

    void set_hourly_candles(std::int64_t first_candle, int count) {
        std::vector<FakeExchange::Candle> btc, eth, xrp, ltc;
        for (int i = 0; i < count; ++i) {
            std::int64_t ms = (first_candle + 3600LL * i) * 1000;
            double b = 30000.0 + i;
            btc.push_back({ms, b, b + 10, b - 10, b, 50.0});
            eth.push_back({ms, 0.05, 0.0502, 0.0498, 0.05, 1000.0});
            xrp.push_back({ms, 0.00002, 0.00002, 0.00002, 0.00002, 1e6});
            ltc.push_back({ms, 0.002, 0.002, 0.002, 0.002, 100.0});
        }
        exchange.set_candles("BTC/USDT", "1h", btc);
        exchange.set_candles("ETH/BTC", "1h", eth);
        exchange.set_candles("XRP/BTC", "1h", xrp);
        exchange.set_candles("LTC/BTC", "1h", ltc);
    }

    // The complete configuration: paper mode, Telegram with remote control, the test strategy
    // with hourly candles and 48 candles per pair.
    IniData config() const {
        IniData c;
        c["common"] = IniSection{{"strategy", "teststrat"},
                                 {"trademode", "paper"},
                                 {"botlog", dir.file("vtbot.log")},
                                 {"equity_csv", dir.file("equity.csv")},
                                 {"dustlimit_usdt", "10"},
                                 {"startbalance_usdt", "1000"},
                                 {"rangelist", "eth,xrp"},
                                 {"volume_min", "0"},
                                 {"price_min", "0"},
                                 {"strat_startupcheck", "no"}};
        c["exchange"] = IniSection{{"exchange", exchange.exchange_id()},
                                   {"market", "BTC"},
                                   {"apikey", exchange.api_key()},
                                   {"apisecret", exchange.secret()},
                                   {"apipassphrase", exchange.passphrase()},
                                   {"apiurl", exchange.base_url()},
                                   {"cryptocompare", "0"},
                                   {"cryptocompare_key", "cc-test-key"},
                                   {"maxspread", "0.05"},
                                   {"waittime", "1"},
                                   {"whitelist", "ALL"},
                                   {"blacklist", "LTC"}};
        c["telegram"] = IniSection{{"use_telegram", "1"},
                                   {"name_telegram", "testbot"},
                                   {"telegram.bottoken", telegram.token()},
                                   {"telegram.chatid", std::to_string(kChatId)},
                                   {"telegram.adminid", std::to_string(kAdminId)},
                                   {"remotecontrol", "1"},
                                   {"use_uc_symbols", "no"},
                                   {"telegram.apiurl", telegram.base_url()}};
        c["database"] = IniSection{{"dbfile", dir.file("vtbot.db")}};
        c["debug"] = IniSection{{"debug_vthelper", "0"},  {"debug_vtbot", "0"},     {"debug_vtexchange", "0"},
                                {"debug_vtdatabase", "0"}, {"debug_vttelegram", "0"}, {"debug_vtpairs", "0"}};
        c["teststrat"] = IniSection{{"candle_length", "1h"},
                                    {"check_every4buy", "1h"},
                                    {"check_every4sell", "1h"},
                                    {"len_max", "48"},
                                    {"sl_usage", "no"},
                                    {"show_statuseachcandle", "yes"}};
        return c;
    }

    // Texts of the notices that reached the fake chat.
    std::vector<std::string> notices() const { return telegram.sent_texts(); }

    TempDir dir;
    FakeExchange exchange{FakeExchange::Flavor::Kucoin};
    FakeTelegram telegram;
};

}  // namespace vt::testing
