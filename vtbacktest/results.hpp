#pragma once
// Names of a run's files and the order in which a run lists its coin results.
#include <cstdint>
#include <string>
#include <vector>

#include "vtbacktest/simexchange.hpp"

namespace vt {

// `outfile` with every "[t]" replaced by `testinterval`, then every "[i]" by `idx_ori` written
// with at least four digits, zero-padded ("vtbacktest__[t]_[i]", 7, "a" gives
// "vtbacktest__a_0007").
std::string create_outfile_name(const std::string& outfile, std::int64_t idx_ori, const std::string& testinterval);

// The records of `coin_results` (not copies), largest "total" first; records with equal totals
// come in the reverse of their order in the map. A total that is not a number (nan) counts as
// larger than every number.
std::vector<const CoinResult*> cr_sort(const CoinResults& coin_results);

}  // namespace vt
