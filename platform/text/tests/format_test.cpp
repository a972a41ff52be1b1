/*
 * Checks vt's value formatting in several ways: against a reference table, against snprintf for
 * fixed decimals, and in chosen cases for plain text, replacement fields, errors, wide grouped
 * zero padding and the alternate form. Both table tests read format_cases.tsv from
 * VT_TEST_DATA_DIR one row at a time. Each row holds a kind, a spec, a value text and the expected
 * output, separated by tabs. Every mismatch is counted, but only the first 20 are reported.
 */
#include "platform/text/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

namespace {

// Splits on every tab and keeps empty fields, so n tabs give n + 1 parts and a row with an empty
// spec still has four fields.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return parts;
}

TEST(Format, ReferenceTable) {
    std::ifstream in(std::string(VT_TEST_DATA_DIR) + "/format_cases.tsv");
    ASSERT_TRUE(in) << "reference table missing";
    std::string line;
    int checked = 0, failed = 0;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with '#' are not cases and are not counted.
        if (line.empty() || line[0] == '#') continue;
        auto f = split_tabs(line);
        ASSERT_EQ(f.size(), 4u) << line;
        std::string got;
        // The kind decides what the value text becomes: a double, a 64-bit integer, the text
        // itself, or true only for "1". Any other kind leaves got empty, which fails unless the
        // expected text is empty.
        if (f[0] == "d") got = vt::format_value(std::strtod(f[2].c_str(), nullptr), f[1]);
        else if (f[0] == "i") got = vt::format_value(std::strtoll(f[2].c_str(), nullptr, 10), f[1]);
        else if (f[0] == "s") got = vt::format_value(f[2], f[1]);
        else if (f[0] == "b") got = vt::format_value(f[2] == "1", f[1]);
        if (got != f[3] && ++failed <= 20) ADD_FAILURE() << f[0] << " spec '" << f[1] << "' value " << f[2] << ": got '" << got << "' want '" << f[3] << "'";
        ++checked;
    }
    // A table with few cases, such as one cut short, fails here even when every row it has
    // matches.
    EXPECT_GT(checked, 3000);
    EXPECT_EQ(failed, 0);
}

// The appending forms against the reference table: every plain text, every "<w>.<p>f" of a
// double and every "<w>d" of a whole number, appended behind a text that must stay.
TEST(Format, AppendingFormsMatchTheReferenceTable) {
    std::ifstream in(std::string(VT_TEST_DATA_DIR) + "/format_cases.tsv");
    ASSERT_TRUE(in) << "reference table missing";
    // fixed_spec takes an optional width without a leading zero, then a precision: "10.3f" gives
    // width 10 and precision 3. int_spec takes an optional width and an optional d, so it matches
    // "" too. Zero-padded, aligned or grouped specs fail both patterns.
    const std::regex fixed_spec(R"(([1-9]\d*)?\.(\d+)f)"), int_spec(R"(([1-9]\d*)?d?)");
    std::string line;
    int checked = 0, failed = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto f = split_tabs(line);
        std::smatch m;
        // The prefix checks that each append adds to the text instead of replacing it.
        std::string got = "head ";
        if (f[0] == "d" && f[1].empty()) {
            // An empty spec on a double gives its plain text form.
            vt::append_repr(got, std::strtod(f[2].c_str(), nullptr));
        } else if (f[0] == "d" && std::regex_match(f[1], m, fixed_spec)) {
            // A missing width is passed as 0, which adds no padding.
            vt::append_fixed(got, std::strtod(f[2].c_str(), nullptr), std::stoi(m[2]),
                             m[1].length() ? std::stoi(m[1]) : 0);
        } else if (f[0] == "i" && std::regex_match(f[1], m, int_spec)) {
            vt::append_int(got, std::strtoll(f[2].c_str(), nullptr, 10), m[1].length() ? std::stoi(m[1]) : 0);
        } else {
            // Rows the appending forms do not cover are neither checked nor counted.
            continue;
        }
        if (got != "head " + f[3] && ++failed <= 20)
            ADD_FAILURE() << f[0] << " spec '" << f[1] << "' value " << f[2] << ": got '" << got << "' want '" << f[3] << "'";
        ++checked;
    }
    EXPECT_GT(checked, 3000);
    EXPECT_EQ(failed, 0);
}

// Fixed forms of random doubles of every size, rounding ties included, against printf.
TEST(Format, FixedFormsMatchPrintf) {
    std::mt19937_64 rng(20260101);
    // The widest fixed form here comes from a finite double near 1.8e308: 309 integer digits, a
    // sign, a point and 11 decimals. That is well inside 512 characters.
    char want[512];
    int failed = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t bits = rng();
        double values[3];
        // These are random bits, so infinities and NaNs turn up and are skipped below.
        std::memcpy(&values[0], &bits, sizeof bits);                                                  // any double
        values[1] = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 90) - 113);  // 1e-18 .. 1e10
        // A whole number below 100000 divided by a power of two from 1 to 2048 has at most 11
        // binary fraction digits and an exact decimal form. With precisions up to 11, many of
        // these values are cut at an exact tie, such as -0.125 at precision 2.
        values[2] = -static_cast<double>(rng() % 100000) / static_cast<double>(1 << (rng() % 12));    // exact ties
        for (double v : values) {
            if (!std::isfinite(v)) continue;
            const int precision = static_cast<int>(rng() % 12), width = static_cast<int>(rng() % 16);
            // printf takes the width and precision as arguments here, and its output is the
            // reference.
            std::snprintf(want, sizeof want, "%*.*f", width, precision, v);
            std::string got;
            vt::append_fixed(got, v, precision, width);
            if (got != want && ++failed <= 20)
                ADD_FAILURE() << std::hexfloat << v << " width " << width << " precision " << precision << ": got '"
                              << got << "' want '" << want << "'";
        }
    }
    EXPECT_EQ(failed, 0);
    std::string text;
    vt::append_fixed(text, 1e300, 200, 0);  // beyond the fast form's precision: the general one
    EXPECT_EQ(text, vt::format_value(1e300, ".200f"));
}

TEST(Format, PlainTextForms) {
    // Whole-valued doubles keep ".0", and a negative zero keeps its sign. Small and large
    // magnitudes switch to an exponent of at least two digits: 1600000000.0 stays fixed while 1e16
    // does not.
    EXPECT_EQ(vt::repr(1.0), "1.0");
    EXPECT_EQ(vt::repr(-0.0), "-0.0");
    EXPECT_EQ(vt::repr(1e-5), "1e-05");
    EXPECT_EQ(vt::repr(1e16), "1e+16");
    EXPECT_EQ(vt::repr(1600000000.0), "1600000000.0");
    // The sign of a NaN is not shown.
    EXPECT_EQ(vt::repr(-std::nan("")), "nan");
    EXPECT_EQ(vt::str(true), "True");
    EXPECT_EQ(vt::str(vt::None), "None");
    EXPECT_EQ(vt::str(std::vector<std::string>{"a", "b"}), "['a', 'b']");
    // A text that holds a single quote is quoted with double quotes instead.
    EXPECT_EQ(vt::str(std::vector<std::string>{"it's"}), "[\"it's\"]");
    EXPECT_EQ(vt::str(std::map<std::string, int>{{"a", 1}}), "{'a': 1}");
    EXPECT_EQ(vt::str(std::vector<double>{1.0, 0.5}), "[1.0, 0.5]");
}

TEST(Format, ReplacementFields) {
    EXPECT_EQ(vt::format("{0:s}  -  [INFO]\n{1:s}", "bot", "text"), "bot  -  [INFO]\ntext");
    // Empty braces take the arguments in order, each in its default form for its type.
    EXPECT_EQ(vt::format("{} {} {}", 1, 2.5, "x"), "1 2.5 x");
    EXPECT_EQ(vt::format("{1}{0}", "a", "b"), "ba");
    // Doubled braces give literal braces and use up no argument.
    EXPECT_EQ(vt::format("{{}} {0:d}", 7), "{} 7");
    // f without a precision shows six decimals.
    EXPECT_EQ(vt::format("{4:f}", 0, 0, 0, 0, 1.5), "1.500000");
    EXPECT_EQ(vt::format("{0!r}", "x"), "'x'");
    // With no type, precision 2 counts significant digits. Here the result is the exponent form,
    // padded on the left to width 8.
    EXPECT_EQ(vt::format("{:8.2}", 45.3), " 4.5e+01");
}

TEST(Format, Errors) {
    // Automatic and explicit numbering may not be mixed in one format.
    EXPECT_THROW(vt::format("{0} {}", 1, 2), vt::FormatError);
    EXPECT_THROW(vt::format("{1}", 1), vt::FormatError);
    EXPECT_THROW(vt::format("{", 1), vt::FormatError);
    EXPECT_THROW(vt::format("}", 1), vt::FormatError);
    // A type that does not fit the argument is refused, and None takes no width.
    EXPECT_THROW(vt::format("{:d}", 1.5), vt::FormatError);
    EXPECT_THROW(vt::format("{:f}", "text"), vt::FormatError);
    EXPECT_THROW(vt::format("{:5}", vt::None), vt::FormatError);
}

TEST(Format, WideZeroPaddedGroupingIsBuiltInOnePass) {
    // Widths this large took minutes while the digits were regrouped for every added zero.
    const std::string whole = vt::format("{0:030000,}", 1);
    ASSERT_EQ(whole.size(), 30001u);  // never a separator in front: one character wider
    EXPECT_EQ(whole.substr(0, 8), "0,000,00");
    EXPECT_EQ(whole.substr(whole.size() - 8), ",000,001");
    // Everything before the final 1 is zeros and separators.
    EXPECT_EQ(whole.find_first_not_of("0,"), whole.size() - 1);
    // Here the sign, the digits and the fraction fill width 30000 exactly, with no extra digit.
    const std::string decimal = vt::format("{0:030000,.1f}", -1234.5);
    ASSERT_EQ(decimal.size(), 30000u);
    EXPECT_EQ(decimal.substr(0, 8), "-0,000,0");
    EXPECT_EQ(decimal.substr(decimal.size() - 12), "00,001,234.5");
    // The same rule at small scale: width 8 would start with a separator, so the result has 9
    // characters.
    EXPECT_EQ(vt::format("{0:08,}", 1), "0,000,001");
    // An underscore also groups by three; width 12 gives 13 characters for the same reason.
    EXPECT_EQ(vt::format("{0:012_}", 12345), "0_000_012_345");
    // The sign counts in the width: "-00,005" is exactly 7 characters.
    EXPECT_EQ(vt::format("{0:07,}", -5), "-00,005");
}

TEST(Format, AlternateFormIsRefusedForFloatsAndTexts) {
    struct Case { vt::FormatArg value; const char* spec; };
    // '#' is refused for every float form and for texts, and a whole number with type f counts as
    // a float here.
    for (const auto& c : {Case{2.675, "#g"}, Case{2.675, "#.0f"}, Case{0.125, "#.0e"}, Case{1.005, "#.3"}, Case{1.0, "#"},
                          Case{0.5, "#%"}, Case{std::int64_t{3}, "#.1f"}, Case{std::string("ab"), "#5"}})
        EXPECT_THROW(vt::format_value(c.value, c.spec), vt::FormatError) << "spec '" << c.spec << "'";
    // Width 6 includes the two-character prefix.
    EXPECT_EQ(vt::format_value(std::int64_t{255}, "#06x"), "0x00ff");  // whole numbers keep their base prefix
}

}  // namespace
