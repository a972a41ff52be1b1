#include "vtbacktest/results.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/text/format.hpp"

namespace vt {
namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

}  // namespace

std::string with_ending(std::string_view name, std::string_view ending, std::string_view replacement) {
    if (!name.ends_with(ending))
        throw std::logic_error(format("the file name '{}' does not end with '{}'", name, ending));
    std::string renamed(name.substr(0, name.size() - ending.size()));
    renamed += replacement;
    return renamed;
}

std::string create_outfile_name(const std::string& outfile, std::int64_t idx_ori, const std::string& testinterval) {
    std::string name = outfile;
    replace_all(name, "[t]", testinterval);
    replace_all(name, "[i]", format("{0:04d}", idx_ori));
    return name;
}

std::vector<const CoinResult*> cr_sort(const CoinResults& coin_results) {
    // (record, position in the map), sorted by total and then by position, is the map's stable
    // order by total. Reversed, it puts the largest total first and equal totals in the reverse
    // of the map's order. nan sorts above every number, so the order stays a strict weak one.
    std::vector<std::pair<const CoinResult*, std::size_t>> keyed;
    keyed.reserve(coin_results.size());
    for (const auto& [pairname, record] : coin_results) keyed.emplace_back(&record, keyed.size());
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const double ta = a.first->total, tb = b.first->total;
        if (std::isnan(ta) != std::isnan(tb)) return std::isnan(tb);
        if (!std::isnan(ta) && ta != tb) return ta < tb;
        return a.second < b.second;
    });
    std::vector<const CoinResult*> sorted;
    sorted.reserve(keyed.size());
    for (auto it = keyed.rbegin(); it != keyed.rend(); ++it) sorted.push_back(it->first);
    return sorted;
}

}  // namespace vt
