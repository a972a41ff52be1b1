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

std::string create_outfile_name(const std::string& outfile, std::int64_t idx_ori, const std::string& testinterval) {
    std::string name = outfile;
    replace_all(name, "[t]", testinterval);
    replace_all(name, "[i]", format("{0:04d}", idx_ori));
    return name;
}

std::vector<const CoinResult*> cr_sort(const CoinResults& coin_results) {
    std::vector<const CoinResult*> sorted;
    sorted.reserve(coin_results.size());
    for (const auto& [pairname, record] : coin_results) sorted.push_back(&record);
    // Ascending and stable, then reversed: the largest total first, equal totals in the reverse
    // of the map's order. nan sorts above every number, so the order stays a strict weak one.
    std::stable_sort(sorted.begin(), sorted.end(), [](const CoinResult* a, const CoinResult* b) {
        if (std::isnan(a->total)) return false;
        return std::isnan(b->total) || a->total < b->total;
    });
    std::reverse(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace vt
