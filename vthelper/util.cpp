#include <cctype>
#include "platform/text/console.hpp"

#include "vthelper/internal.hpp"

namespace vt::detail {

// Returns the length of the longest prefix that is well-formed UTF-8, stopping at the first bad or
// cut-off sequence. print_line writes text followed by a newline to console().
std::size_t utf8_valid_prefix(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned int lo = 0x80, hi = 0xBF;  // range of the second byte
        // The leads 0xC0 and 0xC1 would only give overlong two-byte forms, so they fall into the
        // rejecting branch together with bare continuation bytes and leads above 0xF4.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            // Raising lo for 0xF0 rejects overlong four-byte forms; capping hi for 0xF4 keeps code
            // points at or below U+10FFFF.
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text ends the valid prefix at its lead byte.
        if (i + len > n) return i;
        if (s[i + 1] < lo || s[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
        i += len;
    }
    return n;
}

void print_line(std::string_view text) {
    console() << text << '\n';
}

}  // namespace vt::detail
