/*
 * Tests the number readers, floor division and the string helpers. parse_int and parse_double
 * throw vt::ParseError on text they refuse, and read_int and read_double must give no value
 * exactly there. The string cases fix case mapping, stripping, one-pass replacement, splitting,
 * cut-off display, list joining and the strict yes/no reading.
 */
#include "platform/text/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

TEST(Numbers, ParseIntAcceptsStrictForms) {
    struct Case { const char* text; std::int64_t value; };
    // Surrounding whitespace is stripped, a leading '+' or '-' is taken, and both ends of the
    // int64 range are read.
    for (auto c : {Case{"0", 0}, Case{" 42 ", 42}, Case{"+7", 7}, Case{"-15", -15}, Case{"\t3\n", 3},
                   Case{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                   Case{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}})
        EXPECT_EQ(vt::parse_int(c.text), c.value) << c.text;
}

TEST(Numbers, ParseIntRejects) {
    // Only plain decimal digits count: no fractions, exponents, hex prefixes or '_' separators,
    // and one past the int64 maximum throws.
    for (const char* bad : {"", " ", "4.0", "4x", "x4", "+", "-", "1 2", "0x10", "9223372036854775808", "1e3",
                            "1_000", "1_0", "-1_0", "_1", "1_"})
        EXPECT_THROW(vt::parse_int(bad), vt::ParseError) << "'" << bad << "'";
}

TEST(Numbers, ParseDouble) {
    EXPECT_EQ(vt::parse_double(" 1.5 "), 1.5);
    EXPECT_EQ(vt::parse_double("-2"), -2.0);
    // One side of the decimal point may be empty, but not both, since "." alone is refused below.
    EXPECT_EQ(vt::parse_double(".5"), 0.5);
    EXPECT_EQ(vt::parse_double("5."), 5.0);
    EXPECT_EQ(vt::parse_double("1e-3"), 0.001);
    EXPECT_EQ(vt::parse_double("+2.5E+2"), 250.0);
    EXPECT_TRUE(std::isnan(vt::parse_double("nan")));
    EXPECT_EQ(vt::parse_double("-inf"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(vt::parse_double("Infinity"), std::numeric_limits<double>::infinity());
    // Hex floats and a comma as decimal point are refused, as are doubled signs and exponents
    // without digits.
    for (const char* bad : {"", ".", "e5", "1e", "1.5x", "--1", "0x1p3", "1,5", "na"})
        EXPECT_THROW(vt::parse_double(bad), vt::ParseError) << "'" << bad << "'";
}

// read_int and read_double give what parse_int and parse_double give, and none where they throw.
TEST(Numbers, ReadingsWithoutErrorsAgreeWithTheParsers) {
    for (const char* text : {"0", " 42 ", "+7", "-15", "9223372036854775807", "-9223372036854775808",
                             "9223372036854775808", "", "4.0", "4x", " 1.5 ", ".5", "5.", "1e-3", "+2.5E+2", "nan",
                             "-inf", "Infinity", ".", "e5", "1e", "--1", "na", "0000000000000000000000072"}) {
        try {
            EXPECT_EQ(vt::read_int(text), vt::parse_int(text)) << "'" << text << "'";
        } catch (const vt::ParseError&) {
            EXPECT_FALSE(vt::read_int(text).has_value()) << "'" << text << "'";
        }
        try {
            const double parsed = vt::parse_double(text);
            ASSERT_TRUE(vt::read_double(text).has_value()) << "'" << text << "'";
            // NaN never equals itself, so a NaN result is compared by isnan rather than by
            // equality.
            if (std::isnan(parsed)) EXPECT_TRUE(std::isnan(*vt::read_double(text))) << "'" << text << "'";
            else EXPECT_EQ(*vt::read_double(text), parsed) << "'" << text << "'";
        } catch (const vt::ParseError&) {
            EXPECT_FALSE(vt::read_double(text).has_value()) << "'" << text << "'";
        }
    }
}

TEST(Numbers, FloorDivisionAndRemainder) {
    struct Case { std::int64_t a, b, q, r; };
    // Quotients round toward negative infinity and the remainder takes the divisor's sign: -1 by 4
    // gives -1 remainder 3, since 4 * -1 + 3 = -1.
    for (auto c : {Case{7, 2, 3, 1}, Case{-1, 4, -1, 3}, Case{1, -4, -1, -3}, Case{-7, -2, 3, -1}, Case{-8, 4, -2, 0}}) {
        EXPECT_EQ(vt::floordiv(c.a, c.b), c.q) << c.a << "/" << c.b;
        EXPECT_EQ(vt::floormod(c.a, c.b), c.r) << c.a << "%" << c.b;
    }
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    // At the edge of int64, lowest by highest is about -1.0000000001, which floors to -2, leaving
    // lowest + 2 * highest = highest - 1.
    for (auto c : {Case{lowest, 1, lowest, 0}, Case{lowest, 2, lowest / 2, 0}, Case{lowest + 1, -1, -(lowest + 1), 0},
                   Case{lowest, std::numeric_limits<std::int64_t>::max(), -2, std::numeric_limits<std::int64_t>::max() - 1}}) {
        EXPECT_EQ(vt::floordiv(c.a, c.b), c.q) << c.a << "/" << c.b;
        EXPECT_EQ(vt::floormod(c.a, c.b), c.r) << c.a << "%" << c.b;
    }
    // the lowest value by -1: the remainder is 0, the quotient does not fit and is an error, not a trap
    EXPECT_EQ(vt::floormod(lowest, std::int64_t{-1}), 0);
    EXPECT_THROW(vt::floordiv(lowest, -1), std::overflow_error);
    EXPECT_THROW(vt::floordiv(1, 0), std::domain_error);
    EXPECT_THROW(vt::floormod(std::int64_t{1}, std::int64_t{0}), std::domain_error);
    // The double overload keeps the same rule: -1 mod 4 is 3, not -1.
    EXPECT_EQ(vt::floormod(-1.0, 4.0), 3.0);
    EXPECT_EQ(vt::floormod(5.5, 2.0), 1.5);
}

#include "platform/text/strings.hpp"

TEST(Strings, CaseAndStrip) {
    EXPECT_EQ(vt::to_lower("BTC/Usdt"), "btc/usdt");
    EXPECT_EQ(vt::to_upper("xrp/btc"), "XRP/BTC");
    EXPECT_EQ(vt::strip(" \t a b \r\n"), "a b");
    EXPECT_EQ(vt::strip("   "), "");
}

TEST(Strings, ReplaceAllInOnePass) {
    // Replacements are not scanned again: removing "/BTC" from "X//BTCBTC" leaves "X/" plus "BTC",
    // whose new "/BTC" stays.
    EXPECT_EQ(vt::replace_all("X//BTCBTC", "/BTC", ""), "X/BTC");
    EXPECT_EQ(vt::replace_all("1h30m0m", "m", ""), "1h300");
    EXPECT_EQ(vt::replace_all("a&b&", "&", "&amp;"), "a&amp;b&amp;");
    // Matches do not overlap: the first "aa" of "aaa" becomes "a" and the last "a" is kept.
    EXPECT_EQ(vt::replace_all("aaa", "aa", "a"), "aa");
    // An empty search text leaves the text unchanged.
    EXPECT_EQ(vt::replace_all("abc", "", "x"), "abc");
    EXPECT_EQ(vt::replace_all("", "a", "b"), "");
}

TEST(Strings, SplitAllKeepsEmptyParts) {
    using Parts = std::vector<std::string_view>;
    EXPECT_EQ(vt::split_all("ETH_XRP", '_'), (Parts{"ETH", "XRP"}));
    // Each separator ends a part, so adjacent or edge separators give empty parts and empty text
    // gives one empty part.
    EXPECT_EQ(vt::split_all("ETH__XRP", '_'), (Parts{"ETH", "", "XRP"}));
    EXPECT_EQ(vt::split_all("_ETH_", '_'), (Parts{"", "ETH", ""}));
    EXPECT_EQ(vt::split_all("", '_'), (Parts{""}));
    EXPECT_EQ(vt::split_all("a,b", '_'), (Parts{"a,b"}));
}

TEST(Strings, ShownTextCutsLongTexts) {
    EXPECT_EQ(vt::shown_text("abc"), "abc");
    EXPECT_EQ(vt::shown_text(std::string(64, 'x')), std::string(64, 'x'));
    // The default keeps 64 characters; a longer text gets the cut plus its full length, 10 << 20 =
    // 10485760.
    EXPECT_EQ(vt::shown_text(std::string(10 << 20, 'x')), std::string(64, 'x') + "... (10485760 characters)");
    EXPECT_EQ(vt::shown_text("abcdef", 3), "abc... (6 characters)");
}

// Well-formed UTF-8 and the first byte that is not, by the table of well-formed byte sequences.
TEST(Strings, Utf8FaultIsTheFirstByteOutsideAWellFormedSequence) {
    struct Case {
        std::string text;
        std::optional<std::size_t> fault;
    };
    for (const Case& c : {
             Case{"", std::nullopt}, Case{"rsi", std::nullopt}, Case{"r\xc3\xa9sum\xc3\xa9", std::nullopt},
             Case{"\xe2\x80\x94nof", std::nullopt}, Case{"\xf0\x9f\x98\x80", std::nullopt},  // U+1F600
             Case{"\xed\x9f\xbf", std::nullopt}, Case{"\xf4\x8f\xbf\xbf", std::nullopt},      // U+D7FF, U+10FFFF
             Case{"rs\xe9", 2}, Case{"rs\xe9x", 2},             // Latin-1 é: a lead byte without its continuation
             Case{"ab\x80", 2}, Case{"\xbf", 0},                // stray continuation bytes
             Case{"\xc0\xaf", 0}, Case{"\xc1\xbf", 0},           // overlong two-byte forms
             Case{"\xe0\x9f\xbf", 0}, Case{"\xf0\x8f\xbf\xbf", 0},  // overlong three- and four-byte forms
             Case{"x\xed\xa0\x80", 1},                         // a surrogate
             Case{"\xf4\x90\x80\x80", 0}, Case{"\xf5\x80\x80\x80", 0}, Case{"\xff", 0},  // beyond U+10FFFF
             Case{"ok\xe2\x80", 2}, Case{"\xe2\x28\xa1", 0},     // cut short
             Case{std::string("a\0b", 3), std::nullopt},
         }) {
        // The expected value is the offset of the first offending byte, or nullopt when the whole
        // text is well formed, embedded NUL included.
        EXPECT_EQ(vt::utf8_fault_at(c.text), c.fault) << testing::PrintToString(c.text);
    }
    // shown_bytes writes each byte outside a well-formed sequence as \x and two upper-case hex
    // digits and keeps valid multibyte characters as they are.
    EXPECT_EQ(vt::shown_bytes("rs\xe9"), "rs\\xE9");
    EXPECT_EQ(vt::shown_bytes("r\xc3\xa9s\xed\xa0\x80!"), "r\xc3\xa9s\\xED\\xA0\\x80!");
    // With a limit of 4, the escaped byte counts as one of the four characters kept, and the
    // length is the 104 bytes of the input.
    EXPECT_EQ(vt::shown_bytes("abc\xff" + std::string(100, 'x'), 4), "abc\\xFF... (104 characters)");
}

TEST(Strings, ListedJoinsWithTheLastWordBeforeTheLast) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(vt::listed(Words{}), "");
    EXPECT_EQ(vt::listed(Words{"a"}), "a");
    EXPECT_EQ(vt::listed(Words{"a", "b"}), "a and b");
    EXPECT_EQ(vt::listed(Words{"a", "b", "c"}), "a, b and c");
    // A comma goes between all words but the last two, which the given word joins, " and " by
    // default.
    EXPECT_EQ(vt::listed(Words{"a", "b", "c"}, " or "), "a, b or c");
}

TEST(ReadYesNo, OnlyTheTwoWordsInLowerCase) {
    EXPECT_EQ(vt::read_yesno("yes"), std::optional<bool>(true));
    EXPECT_EQ(vt::read_yesno("no"), std::optional<bool>(false));
    // Any other spelling, case or surrounding space gives no value.
    for (const char* text : {"Yes", "YES", "true", "1", "ja", "on", "", " yes", "no "})
        EXPECT_EQ(vt::read_yesno(text), std::nullopt) << text;
}
