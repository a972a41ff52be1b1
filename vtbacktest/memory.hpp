#pragma once
// The memory the backtest program may use, and what drawing parameter sets takes of it; internal
// to the backtest program (its guards refuse, before they begin, what would not fit).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt::btdetail {

// The bytes of memory the program may use and which limit tells them.
struct MemoryLimit {
    double bytes = 0.0;     // 0 when nothing tells
    std::string what;       // "the physical memory", "the address-space limit of the process (ulimit -v)", ...
};

// The lowest of the machine's physical memory, the process's address-space and data limits
// (RLIMIT_AS, RLIMIT_DATA) and the memory limit of its control group (cgroup_memory_limit of
// /proc/self/cgroup under /sys/fs/cgroup).
MemoryLimit memory_limit();

// The lowest memory limit that the control groups of `proc_cgroup` (the text of
// /proc/<pid>/cgroup) set, their own and the groups above them, read under `root` (where the
// control group file systems are mounted): cgroup v2's memory.max under `root` or `root`/unified
// ("max": none), v1's memory.limit_in_bytes under `root`/memory. None when no group sets one.
std::optional<double> cgroup_memory_limit(const std::string& proc_cgroup, const std::string& root);

// A parameter space: each parameter's name and candidate texts, in the optimizer's order.
using ParamSpace = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The bytes that drawing `count` sets of `space` takes at its peak, when at most `held` sets are
// kept before they are written (all of them, or a split file's worth): every set kept (its
// entries with their texts), the key of every combination drawn, and the text of the file that
// the kept sets are written to.
double drawing_bytes(const ParamSpace& space, std::int64_t count, std::int64_t held);

}  // namespace vt::btdetail
