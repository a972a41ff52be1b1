/*
 * Byte-level text helpers used for configuration reading and for messages. All checks go by bytes
 * and plain ASCII, with no locale. One judge of well-formed UTF-8, utf8_sequence, serves two
 * callers: utf8_fault_at walks a text with it to find the first bad byte, and shown_bytes runs it
 * over what shown_text keeps, writing each rejected byte as a hex escape. strip and split_all
 * return views into the caller's text, which must outlive them.
 */
#include "platform/text/strings.hpp"

#include <cctype>

namespace vt {
namespace {
// Only these six ASCII blanks count; no locale is consulted.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string to_lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
    // which it does not accept.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string to_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view strip(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` would match at every position without moving start forward, so the loop
    // below would never end.
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t start = 0;
    // The search resumes in `text` past the matched part, never in `out`, so what a replacement
    // joins together is not searched again.
    for (std::size_t pos; (pos = text.find(from, start)) != std::string_view::npos; start = pos + from.size()) {
        out.append(text, start, pos - start);
        out.append(to);
    }
    out.append(text, start, std::string_view::npos);
    return out;
}

std::string html_escape(std::string_view text) {
    std::string out;
    // The output is never shorter than the input, so this is only a lower bound.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::vector<std::string_view> split_all(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    // Each pass keeps the part before the next separator and then drops that part together with
    // the separator. The rest after the last separator is always pushed.
    for (std::size_t pos; (pos = text.find(separator)) != std::string_view::npos; text.remove_prefix(pos + 1))
        parts.push_back(text.substr(0, pos));
    parts.push_back(text);
    return parts;
}

std::string shown_text(std::string_view text, std::size_t limit) {
    // limit and the count shown are both in bytes, so the cut may fall inside a multi-byte UTF-8
    // sequence.
    if (text.size() <= limit) return std::string(text);
    return std::string(text.substr(0, limit)) + "... (" + std::to_string(text.size()) + " characters)";
}

namespace {

// The length of the well-formed UTF-8 sequence that begins at text[i], or 0 where none does.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // These bounds apply to the second byte only; every later continuation byte takes the full
    // range 0x80 to 0xBF.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong below
        if (lead == 0xED) high = 0x9F;  // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong below
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF above
    } else {
        return 0;
    }
    // The length check comes first, so no byte past the end is read; a sequence cut off by the end
    // of the text gives 0.
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

}  // namespace

std::optional<std::size_t> utf8_fault_at(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence(text, i);
        // The position given is that of the stray byte, or of the lead byte of the bad sequence.
        if (length == 0) return i;
        i += length;
    }
    return std::nullopt;
}

std::string shown_bytes(std::string_view text, std::size_t limit) {
    const std::string shown = shown_text(text, limit);
    std::string out;
    out.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size();) {
        const std::size_t length = utf8_sequence(shown, i);
        if (length > 0) {
            out.append(shown, i, length);
            i += length;
            continue;
        }
        constexpr char kHex[] = "0123456789ABCDEF";
        // A rejected byte is escaped on its own, and the scan goes on at the next byte: 0xE9 gives
        // kHex[14] and kHex[9], which is "\xE9".
        const auto b = static_cast<unsigned char>(shown[i++]);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string listed(const std::vector<std::string>& words, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // No separator goes before the first word, `last` goes before the final one, and ", " goes
        // everywhere else. An empty list gives an empty text.
        if (i > 0) text += i + 1 == words.size() ? last : std::string_view(", ");
        text += words[i];
    }
    return text;
}

std::optional<bool> read_yesno(std::string_view text) {
    // Only an exact match counts: no blanks are stripped and case matters.
    if (text == "yes") return true;
    if (text == "no") return false;
    return std::nullopt;
}

}  // namespace vt
