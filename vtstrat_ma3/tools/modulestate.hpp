#pragma once
// The module-wide state of a strategy module: each strategy module keeps one per process, shared
// by every object of its strategy and touched neither by strat_clearstrat nor by making another
// object. Kept together so that it can become per run where runs go side by side.
#include <string>

#include "vtstrat_ma3/tools/trendsearch.hpp"

namespace vt {

struct StrategyModuleState {
    CacheStats cache;              // cache_new, cache_old: windows fitted and read by the searches
    int range_cur = 0;             // last market range: 1 bull, 0 side, -1 bear, -2 badbear
    std::string s_range = "side";  // its text
    int dbg_module = 1;            // debug level of the module functions (vt_addorder)
};

}  // namespace vt
