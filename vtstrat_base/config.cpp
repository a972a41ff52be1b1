// Configuration values of a strategy: conversions in the forms every reader uses.
#include <cmath>
#include <limits>
#include <string>

#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt {

namespace {

std::string named(std::string_view key) {
    return key.empty() ? std::string("configuration value") : "configuration value '" + std::string(key) + "'";
}

const char* kind_of(const ConfigValue& value) {
    switch (value.type()) {
        case ConfigValue::value_t::null: return "null";
        case ConfigValue::value_t::boolean: return "a boolean";
        case ConfigValue::value_t::array: return "a list";
        case ConfigValue::value_t::object: return "a dictionary";
        case ConfigValue::value_t::string: return "a text";
        default: return "a number";
    }
}

const ConfigValue& lookup(const StratConfig& config, std::string_view key) {
    auto it = config.find(std::string(key));
    if (it == config.end()) throw std::out_of_range("missing configuration key '" + std::string(key) + "'");
    return it->second;
}

}  // namespace

StratConfig to_stratconfig(const IniSection& section) {
    StratConfig out;
    out.reserve(section.size());
    for (const auto& [key, value] : section) out.insert_or_assign(key, ConfigValue(value));
    return out;
}

double cfgval_float(const ConfigValue& value, std::string_view key) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        try {
            return parse_double(value.get_ref<const std::string&>());
        } catch (const ParseError&) {
            throw StratConfigError(named(key) + " is not a decimal number");
        }
    }
    throw StratConfigError(named(key) + " is " + kind_of(value) + ", not a decimal number");
}

std::int64_t cfgval_int(const ConfigValue& value, std::string_view key) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw StratConfigError(named(key) + " is too large");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
            throw StratConfigError(named(key) + " is not a whole number");
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        try {
            return parse_int(value.get_ref<const std::string&>());
        } catch (const ParseError&) {
            throw StratConfigError(named(key) + " is not a whole number");
        }
    }
    throw StratConfigError(named(key) + " is " + kind_of(value) + ", not a whole number");
}

std::string cfgval_text(const ConfigValue& value, std::string_view key) {
    if (value.is_string()) return value.get<std::string>();
    throw StratConfigError(named(key) + " is " + kind_of(value) + ", not a text");
}

bool cfgval_isyes(const ConfigValue& value) {
    return value.is_string() && value.get_ref<const std::string&>() == "yes";
}

double cfg_float(const StratConfig& config, std::string_view key) { return cfgval_float(lookup(config, key), key); }
std::int64_t cfg_int(const StratConfig& config, std::string_view key) { return cfgval_int(lookup(config, key), key); }
std::string cfg_text(const StratConfig& config, std::string_view key) { return cfgval_text(lookup(config, key), key); }

bool cfg_isyes(const StratConfig& config, std::string_view key) {
    auto it = config.find(std::string(key));
    return it != config.end() && cfgval_isyes(it->second);
}

std::string buysell_overview_text(const BuySellStats& stats) {
    std::string text = "Overview about buys and sells:\n";
    for (const auto& [key, count] : stats) text += format("{0:s}: {1:d}\n", key, count);
    return text;
}

}  // namespace vt
