#pragma once
// Names of a run's files and the order in which a run lists its coin results.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vtbacktest/simexchange.hpp"

namespace vt {

// The program's files are named from one base name with an ending that the program adds:
// "_a_in.csv" (the parameter sets), "_<t>_out.csv" (the results of interval t), "_end_out.csv"
// (the final results), ".zip" (the archive). One name is made from another by putting another
// ending in place of that ending, at the end of the name only: a folder or a name that holds
// the same text keeps it ("res.zip.d/run.zip" gives "res.zip.d/run_end_out.csv", "my.zipper.zip"
// gives "my.zipper_end_out.csv"). std::logic_error when `name` does not end with `ending`.
std::string with_ending(std::string_view name, std::string_view ending, std::string_view replacement);

// `outfile` with every "[t]" replaced by `testinterval`, then every "[i]" by `idx_ori` written
// with at least four digits, zero-padded ("vtbacktest__[t]_[i]", 7, "a" gives
// "vtbacktest__a_0007").
std::string create_outfile_name(const std::string& outfile, std::int64_t idx_ori, const std::string& testinterval);

// The records of `coin_results` (not copies), largest "total" first; records with equal totals
// come in the reverse of their order in the map. A total that is not a number (nan) counts as
// larger than every number.
std::vector<const CoinResult*> cr_sort(const CoinResults& coin_results);

}  // namespace vt
