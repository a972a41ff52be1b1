#include "vtstrat_base/coincache.hpp"

#include <charconv>
#include <stdexcept>
#include <system_error>

#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"

namespace vt {

namespace {

enum class KeyKind { lin, quad, quadsum, other };

struct ParsedKey {
    KeyKind kind = KeyKind::other;
    std::int64_t f[3] = {0, 0, 0};
};

// A whole number exactly as the key forms write it: plain decimal digits, a minus sign for a
// negative number, no plus sign, no leading zeros, no blanks.
bool canonical_int(std::string_view text, std::int64_t& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    if (ec != std::errc() || ptr != end) return false;
    char buf[24];
    const auto [bend, bec] = std::to_chars(buf, buf + sizeof buf, out);
    return bec == std::errc() && std::string_view(buf, static_cast<std::size_t>(bend - buf)) == text;
}

ParsedKey parse_key(std::string_view key) {
    ParsedKey parsed;
    std::size_t fields = 0;
    KeyKind kind = KeyKind::other;
    if (key.starts_with("l_")) {
        kind = KeyKind::lin;
        fields = 2;
        key.remove_prefix(2);
    } else if (key.starts_with("q_")) {
        kind = KeyKind::quad;
        fields = 2;
        key.remove_prefix(2);
    } else if (key.starts_with("qs_")) {
        kind = KeyKind::quadsum;
        fields = 3;
        key.remove_prefix(3);
    } else {
        return parsed;
    }
    for (std::size_t i = 0; i < fields; ++i) {
        const std::size_t sep = key.find('_');
        const bool last = i + 1 == fields;
        if (last != (sep == std::string_view::npos)) return parsed;
        if (!canonical_int(key.substr(0, sep), parsed.f[i])) return parsed;
        if (!last) key.remove_prefix(sep + 1);
    }
    parsed.kind = kind;
    return parsed;
}

// A number exactly in its plain text form.
bool canonical_double(std::string_view field, double& out) {
    if (field.empty()) return false;
    try {
        out = parse_double(field);
    } catch (const ParseError&) {
        return false;
    }
    return repr(out) == field;
}

// Splits a value text at "," into at most N fields. False when there are more, or when a field
// is not a number in its plain text form.
template <std::size_t N>
bool canonical_numbers(std::string_view value, std::array<double, N>& out, std::size_t& n) {
    n = 0;
    while (true) {
        const std::size_t sep = value.find(',');
        if (n == N || !canonical_double(value.substr(0, sep), out[n])) return false;
        ++n;
        if (sep == std::string_view::npos) return true;
        value.remove_prefix(sep + 1);
    }
}

// r2, trend, trend2, len, curvature: five fields, the length a whole number.
bool canonical_quadsum(std::string_view value, CoinCache::QuadSumEntry& e) {
    std::array<std::string_view, 5> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t sep = value.find(',');
        const bool last = i + 1 == fields.size();
        if (last != (sep == std::string_view::npos)) return false;
        fields[i] = value.substr(0, sep);
        if (!last) value.remove_prefix(sep + 1);
    }
    return canonical_double(fields[0], e.r2) && canonical_double(fields[1], e.trend) &&
           canonical_double(fields[2], e.trend2) && canonical_int(fields[3], e.len) &&
           canonical_double(fields[4], e.curvature);
}

std::string join_numbers(const double* v, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        out += repr(v[i]);
    }
    return out;
}

std::string quadsum_text(const CoinCache::QuadSumEntry& e) {
    return repr(e.r2) + ',' + repr(e.trend) + ',' + repr(e.trend2) + ',' + std::to_string(e.len) + ',' +
           repr(e.curvature);
}

std::uint64_t mix(std::uint64_t x) noexcept {
    // splitmix64 finaliser: every input bit reaches the low bits that pick the bucket.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

}  // namespace

std::size_t CoinCache::KeyHash::operator()(const WinKey& k) const noexcept {
    return static_cast<std::size_t>(mix(static_cast<std::uint64_t>(k.ts) ^ mix(static_cast<std::uint64_t>(k.len))));
}

std::size_t CoinCache::KeyHash::operator()(const SumKey& k) const noexcept {
    return static_cast<std::size_t>(mix(static_cast<std::uint64_t>(k.ts) ^
                                        mix(static_cast<std::uint64_t>(k.len_min) ^
                                            mix(static_cast<std::uint64_t>(k.len_max)))));
}

CoinCache::CoinCache(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    for (const auto& [key, value] : entries) insert_or_assign(key, value);
}

// ---- Numbers ----

const CoinCache::LinEntry* CoinCache::find_lin(std::int64_t ts, std::int64_t len) const noexcept {
    const auto it = lin_.find(WinKey{ts, len});
    return it == lin_.end() ? nullptr : &it->second;
}

const CoinCache::QuadEntry* CoinCache::find_quad(std::int64_t ts, std::int64_t len) const noexcept {
    const auto it = quad_.find(WinKey{ts, len});
    return it == quad_.end() ? nullptr : &it->second;
}

const CoinCache::QuadSumEntry* CoinCache::find_quadsum(std::int64_t ts, std::int64_t len_min,
                                                       std::int64_t len_max) const noexcept {
    const auto it = quadsum_.find(SumKey{ts, len_min, len_max});
    return it == quadsum_.end() ? nullptr : &it->second;
}

void CoinCache::store_lin(std::int64_t ts, std::int64_t len, const LinEntry& entry) {
    if (entry.n < 1 || entry.n > entry.v.size()) throw std::invalid_argument("CoinCache: linear entry of no fields");
    lin_.insert_or_assign(WinKey{ts, len}, entry);
    if (!text_.empty()) text_.unordered_erase(lin_key(ts, len));
}

void CoinCache::store_quad(std::int64_t ts, std::int64_t len, const QuadEntry& entry) {
    if (entry.n < 1 || entry.n > entry.v.size())
        throw std::invalid_argument("CoinCache: quadratic entry of no fields");
    quad_.insert_or_assign(WinKey{ts, len}, entry);
    if (!text_.empty()) text_.unordered_erase(quad_key(ts, len));
}

void CoinCache::store_quadsum(std::int64_t ts, std::int64_t len_min, std::int64_t len_max,
                              const QuadSumEntry& entry) {
    quadsum_.insert_or_assign(SumKey{ts, len_min, len_max}, entry);
    if (!text_.empty()) text_.unordered_erase(quadsum_key(ts, len_min, len_max));
}

const std::string* CoinCache::text_entry(std::string_view key) const {
    const auto it = text_.find(key);
    return it == text_.end() ? nullptr : &it->second;
}

std::string CoinCache::lin_key(std::int64_t ts, std::int64_t len) {
    return "l_" + std::to_string(ts) + '_' + std::to_string(len);
}

std::string CoinCache::quad_key(std::int64_t ts, std::int64_t len) {
    return "q_" + std::to_string(ts) + '_' + std::to_string(len);
}

std::string CoinCache::quadsum_key(std::int64_t ts, std::int64_t len_min, std::int64_t len_max) {
    return "qs_" + std::to_string(ts) + '_' + std::to_string(len_min) + '_' + std::to_string(len_max);
}

// ---- Texts ----

bool CoinCache::contains(std::string_view key) const {
    const ParsedKey k = parse_key(key);
    switch (k.kind) {
        case KeyKind::lin:
            if (find_lin(k.f[0], k.f[1])) return true;
            break;
        case KeyKind::quad:
            if (find_quad(k.f[0], k.f[1])) return true;
            break;
        case KeyKind::quadsum:
            if (find_quadsum(k.f[0], k.f[1], k.f[2])) return true;
            break;
        case KeyKind::other:
            break;
    }
    return text_entry(key) != nullptr;
}

std::string CoinCache::at(std::string_view key) const {
    const ParsedKey k = parse_key(key);
    switch (k.kind) {
        case KeyKind::lin:
            if (const LinEntry* e = find_lin(k.f[0], k.f[1])) return join_numbers(e->v.data(), e->n);
            break;
        case KeyKind::quad:
            if (const QuadEntry* e = find_quad(k.f[0], k.f[1])) return join_numbers(e->v.data(), e->n);
            break;
        case KeyKind::quadsum:
            if (const QuadSumEntry* e = find_quadsum(k.f[0], k.f[1], k.f[2])) return quadsum_text(*e);
            break;
        case KeyKind::other:
            break;
    }
    if (const std::string* text = text_entry(key)) return *text;
    throw std::out_of_range("trend cache: no entry '" + std::string(key) + "'");
}

std::size_t CoinCache::erase_numbers(std::string_view key) {
    const ParsedKey k = parse_key(key);
    switch (k.kind) {
        case KeyKind::lin: return lin_.unordered_erase(WinKey{k.f[0], k.f[1]});
        case KeyKind::quad: return quad_.unordered_erase(WinKey{k.f[0], k.f[1]});
        case KeyKind::quadsum: return quadsum_.unordered_erase(SumKey{k.f[0], k.f[1], k.f[2]});
        case KeyKind::other: break;
    }
    return 0;
}

std::size_t CoinCache::erase(std::string_view key) {
    if (erase_numbers(key) == 1) return 1;
    const auto it = text_.find(key);
    if (it == text_.end()) return 0;
    text_.unordered_erase(it);
    return 1;
}

bool operator==(const CoinCache& a, const CoinCache& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a)
        if (!b.contains(key) || b.at(key) != value) return false;
    return true;
}

void CoinCache::insert_or_assign(std::string_view key, std::string_view value) {
    const ParsedKey k = parse_key(key);
    std::size_t n = 0;
    switch (k.kind) {
        case KeyKind::lin: {
            LinEntry e;
            if (canonical_numbers(value, e.v, n)) {
                e.n = static_cast<std::uint8_t>(n);
                store_lin(k.f[0], k.f[1], e);
                return;
            }
            break;
        }
        case KeyKind::quad: {
            QuadEntry e;
            if (canonical_numbers(value, e.v, n)) {
                e.n = static_cast<std::uint8_t>(n);
                store_quad(k.f[0], k.f[1], e);
                return;
            }
            break;
        }
        case KeyKind::quadsum: {
            QuadSumEntry e;
            if (canonical_quadsum(value, e)) {
                store_quadsum(k.f[0], k.f[1], k.f[2], e);
                return;
            }
            break;
        }
        case KeyKind::other:
            break;
    }
    erase_numbers(key);
    text_.insert_or_assign(std::string(key), std::string(value));
}

// ---- Iteration ----

CoinCache::const_iterator::const_iterator(const CoinCache* cache, int part, std::size_t index)
    : cache_(cache), part_(part), index_(index) {
    settle();
}

void CoinCache::const_iterator::settle() {
    while (part_ < 4) {
        std::size_t count = 0;
        switch (part_) {
            case 0: count = cache_->lin_.size(); break;
            case 1: count = cache_->quad_.size(); break;
            case 2: count = cache_->quadsum_.size(); break;
            default: count = cache_->text_.size(); break;
        }
        if (index_ < count) return;
        ++part_;
        index_ = 0;
    }
    index_ = 0;
}

CoinCache::const_iterator::value_type CoinCache::const_iterator::operator*() const {
    const auto i = static_cast<std::ptrdiff_t>(index_);
    switch (part_) {
        case 0: {
            const auto& [k, e] = *(cache_->lin_.begin() + i);
            return {lin_key(k.ts, k.len), join_numbers(e.v.data(), e.n)};
        }
        case 1: {
            const auto& [k, e] = *(cache_->quad_.begin() + i);
            return {quad_key(k.ts, k.len), join_numbers(e.v.data(), e.n)};
        }
        case 2: {
            const auto& [k, e] = *(cache_->quadsum_.begin() + i);
            return {quadsum_key(k.ts, k.len_min, k.len_max), quadsum_text(e)};
        }
        case 3: {
            const auto& [k, v] = *(cache_->text_.begin() + i);
            return {k, v};
        }
        default:
            throw std::out_of_range("trend cache: iterator at the end");
    }
}

CoinCache::const_iterator& CoinCache::const_iterator::operator++() {
    ++index_;
    settle();
    return *this;
}

}  // namespace vt
