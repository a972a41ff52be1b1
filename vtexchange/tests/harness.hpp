#pragma once
// Shared pieces of the wrapper's tests: configuration, console and log capture, and a wrapper
// built on a ScriptedClient.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/text/numbers.hpp"
#include "vtexchange/tests/scripted_client.hpp"
#include "vtexchange/vtexchange.hpp"

namespace vt::testing {

// Everything written to std::cout while the object lives.
class ConsoleCapture {
public:
    ConsoleCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~ConsoleCapture() { std::cout.rdbuf(old_); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    std::string text() const { return buffer_.str(); }
    void clear() { buffer_.str(""); }
    // The text split into lines (without the line breaks).
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::string line;
        std::istringstream in(buffer_.str());
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// Records of the loggers while the object lives; the wrapper's logger at level DEBUG.
class LogCapture {
public:
    LogCapture() : handler_(std::make_shared<log::MemoryHandler>()) {
        log::get_logger("vtexchange").set_level(log::DEBUG);
        log::add_handler(handler_);
    }
    ~LogCapture() {
        log::remove_handler(handler_);
        log::get_logger("vtexchange").set_level(log::NOTSET);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "LEVEL first line of the message" of the wrapper's records.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : handler_->records()) {
            if (r.logger != "vtexchange") continue;
            std::string first = r.message.substr(0, r.message.find('\n'));
            out.push_back(std::string(log::level_name(r.level)) + " " + first);
        }
        return out;
    }
    std::vector<log::Record> records() const { return handler_->records(); }
    void clear() { handler_->clear(); }

private:
    std::shared_ptr<log::MemoryHandler> handler_;
};

// A pair as the bot makes it (no market table handed over).
inline std::shared_ptr<VTPair> new_pair(const std::string& name) { return std::make_shared<VTPair>(name, 0, None); }

inline IniData base_config(const std::string& trademode = "paper", const std::string& exchange = "kucoin") {
    IniData cfg;
    cfg["common"]["trademode"] = trademode;
    cfg["common"]["dustlimit_usdt"] = "10";
    auto& ex = cfg["exchange"];
    ex["exchange"] = exchange;
    ex["market"] = "BTC";
    ex["apikey"] = "my-key";
    ex["apisecret"] = "my-secret";
    ex["apipassphrase"] = "my-pass";
    ex["cryptocompare"] = "1";
    ex["maxspread"] = "0.01";
    ex["waittime"] = "10";
    return cfg;
}

// Builds wrappers on ScriptedClients and remembers every client configuration asked for.
struct ClientMaker {
    std::vector<xc::Config> configs;
    std::vector<std::string> ids;
    ScriptedClient* client = nullptr;  // the last one made (owned by the wrapper)
    // Runs before each creation; may throw to script a failing creation.
    std::function<void(int attempt, const xc::Config&)> before;

    VTExchange::ClientFactory factory() {
        return [this](std::string_view id, const xc::Config& c) -> std::unique_ptr<xc::ExchangeClient> {
            configs.push_back(c);
            ids.emplace_back(id);
            if (before) before(static_cast<int>(configs.size()), c);
            auto made = std::make_unique<ScriptedClient>(std::string(id), id == "kucoin" ? "KuCoin" : "Binance", c);
            client = made.get();
            return made;
        };
    }
};

// A wrapper on a ScriptedClient, built quietly.
struct Wrapped {
    ClientMaker maker;
    std::unique_ptr<VTExchange> exchange;
    ScriptedClient& client() { return *maker.client; }

    explicit Wrapped(const IniData& cfg, double dustlevel = 10.0) {
        ConsoleCapture quiet;
        exchange = std::make_unique<VTExchange>(cfg, dustlevel, maker.factory());
    }
};

}  // namespace vt::testing
