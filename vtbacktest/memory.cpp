#include "vtbacktest/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "platform/text/numbers.hpp"
#include "vtbacktest/engine.hpp"

namespace vt::btdetail {
namespace {

// The first line of a control group file as a number of bytes; none for "max", a missing file
// or anything else.
std::optional<double> limit_file(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    const std::optional<std::int64_t> bytes = read_int(line);
    if (!bytes || *bytes <= 0) return std::nullopt;
    return static_cast<double>(*bytes);
}

// The process's soft limit of `resource` in bytes; none when unlimited.
std::optional<double> rlimit_bytes(int resource) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<double>(limit.rlim_cur);
}

// The heap block that holds `bytes` (the C library's: 8 bytes of its own, in steps of 16, at
// least 32).
double heap_block(double bytes) { return std::max(32.0, std::ceil((bytes + 8.0) / 16.0) * 16.0); }

// What a text takes on the heap besides its object: nothing up to 15 characters, which the
// object holds itself.
double text_heap(std::size_t size) { return size > 15 ? heap_block(static_cast<double>(size) + 1.0) : 0.0; }

std::size_t digits(std::uint64_t n) {
    std::size_t d = 1;
    for (; n >= 10; n /= 10) ++d;
    return d;
}

// A set (a StratConfig) keeps its entries in blocks of 512 bytes (a std::deque's) and indexes
// them by 8 bytes a bucket, the buckets a power of 2 at a load of at most 0.75; the value of each
// entry, a text, lies in an object of its own on the heap. Drawing then holds the key of every
// combination drawn (its node in the set of keys and that set's index) and at the end the file's
// text, which grows by doubling (while it moves on, the old text and the new one: up to three
// times its length). Measured against the peak of the program's address space over 100000 to
// 300000 sets of the four example strategies (43 to 88 entries a set, 8.1 to 16.2 KiB), this
// comes 2 to 3 % below: the heap's own spare room, which the last factor adds.
constexpr double kEntryBlock = 512.0;
constexpr double kBucketBytes = 8.0;
constexpr double kMaxLoad = 0.75;
constexpr double kDrawnKeyBytes = 80.0;
constexpr double kFileTextFactor = 3.0;
constexpr double kHeapSpare = 17.0 / 16.0;

// The heap blocks of a set of `entries` entries besides their texts.
double set_tables(std::size_t entries) {
    constexpr double entry = sizeof(ParamSet::value_type);
    const double per_block = std::max(1.0, std::floor(kEntryBlock / entry));
    double buckets = 1.0;
    while (buckets * kMaxLoad < static_cast<double>(entries)) buckets *= 2.0;
    return std::ceil(static_cast<double>(entries) / per_block) * heap_block(per_block * entry) +
           heap_block(kBucketBytes * buckets) + static_cast<double>(entries) * heap_block(sizeof(std::string));
}

}  // namespace

std::optional<double> cgroup_memory_limit(const std::string& proc_cgroup, const std::string& root) {
    std::optional<double> lowest;
    auto take = [&](const std::string& path) {
        const std::optional<double> bytes = limit_file(path);
        if (bytes && (!lowest || *bytes < *lowest)) lowest = bytes;
    };
    // The group's own file and those of the groups above it, up to the mount's root.
    auto up_from = [&](const std::string& base, std::string path, const char* file) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        for (;;) {
            take(base + path + "/" + file);
            const std::size_t slash = path.rfind('/');
            if (slash == std::string::npos) break;
            path.erase(slash);
        }
    };
    std::size_t at = 0;
    while (at < proc_cgroup.size()) {
        std::size_t end = proc_cgroup.find('\n', at);
        if (end == std::string::npos) end = proc_cgroup.size();
        const std::string line = proc_cgroup.substr(at, end - at);
        at = end + 1;
        // "<hierarchy id>:<controllers>:<path>"
        const std::size_t c1 = line.find(':');
        const std::size_t c2 = c1 == std::string::npos ? std::string::npos : line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
        const std::string path = line.substr(c2 + 1);
        if (path.empty() || path.front() != '/') continue;
        if (line.substr(0, c1) == "0" && controllers.empty()) {
            up_from(root, path, "memory.max");
            up_from(root + "/unified", path, "memory.max");
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            up_from(root + "/memory", path, "memory.limit_in_bytes");
        }
    }
    return lowest;
}

MemoryLimit memory_limit() {
    MemoryLimit out;
    auto take = [&](std::optional<double> bytes, const char* what) {
        if (bytes && *bytes > 0 && (out.bytes == 0.0 || *bytes < out.bytes)) {
            out.bytes = *bytes;
            out.what = what;
        }
    };
    const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0)
        take(static_cast<double>(pages) * static_cast<double>(page_size), "the physical memory");
    take(rlimit_bytes(RLIMIT_AS), "the address-space limit of the process (ulimit -v)");
    take(rlimit_bytes(RLIMIT_DATA), "the data limit of the process (ulimit -d)");
    std::ifstream in("/proc/self/cgroup");
    const std::string proc_cgroup((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    take(cgroup_memory_limit(proc_cgroup, "/sys/fs/cgroup"), "the memory limit of its control group");
    return out;
}

double drawing_bytes(const ParamSpace& space, std::int64_t count, std::int64_t held) {
    const auto last_draw = static_cast<std::uint64_t>(std::max<std::int64_t>(0, count - 1));
    double set = sizeof(ParamSet) + set_tables(space.size());  // in the list of sets kept
    double line = 1.0;  // in the file: each field and a comma or (the last) CR LF
    std::size_t key = 0;  // each parameter's candidate position and a ";"
    for (const auto& [name, candidates] : space) {
        std::size_t longest = 0;
        for (const std::string& candidate : candidates) longest = std::max(longest, candidate.size());
        if (name == "idx") longest = std::max(longest, digits(last_draw));  // the draw's number
        set += text_heap(name.size()) + text_heap(longest);
        line += static_cast<double>(longest) + 1.0;
        key += digits(candidates.empty() ? 0 : candidates.size() - 1) + 1;
    }
    const double kept = static_cast<double>(std::clamp<std::int64_t>(held, 0, std::max<std::int64_t>(0, count)));
    const double drawn = static_cast<double>(std::max<std::int64_t>(0, count));
    return kHeapSpare * (kept * (set + kFileTextFactor * line) + drawn * (kDrawnKeyBytes + text_heap(key)));
}

}  // namespace vt::btdetail
