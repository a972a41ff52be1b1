/*
 * Checks the JSON reading wrappers: nesting up to vt::kJsonMaxDepth is read and one level more
 * fails, numbers beyond the double range are refused, and json_whole makes integers only of whole
 * values within int64. Each bad text makes parse_json throw and parse_json_or_discarded give a
 * discarded value.
 */
#include "platform/text/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using json = nlohmann::ordered_json;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

TEST(Json, NestingUpToTheBoundIsRead) {
    // N levels of arrays dump as N '[' then N ']', so 2N characters.
    EXPECT_EQ(vt::parse_json(nested_arrays(vt::kJsonMaxDepth)).dump().size(), 2u * vt::kJsonMaxDepth);
    EXPECT_EQ(vt::parse_json(nested_objects(vt::kJsonMaxDepth)).dump(), nested_objects(vt::kJsonMaxDepth));
    // Brackets inside a string add no depth.
    EXPECT_EQ(vt::parse_json("{\"a\": [1, {\"b\": \"[[[[\"}], \"c\": null}").dump(), "{\"a\":[1,{\"b\":\"[[[[\"}],\"c\":null}");
    // The second argument sets the depth bound: a bound of 2 admits the two levels of [[1]], while
    // a bound of 1 rejects them below.
    EXPECT_EQ(vt::parse_json("[[1]]", 2), json::parse("[[1]]"));
}

TEST(Json, DeeperNestingAndNumbersOutOfRangeAreInvalid) {
    // Deep or unclosed texts, a magnitude past double such as 1e400, and a missing value all fail
    // alike.
    const std::string cases[] = {nested_arrays(vt::kJsonMaxDepth + 1), nested_objects(vt::kJsonMaxDepth + 1),
                                 nested_arrays(100000), nested_objects(90000), "{\"data\": [" + nested_arrays(50000) + "]}",
                                 "[" + std::string(100000, '[') /* unclosed */, "1e400", "{\"x\": [-1e400]}", "{\"a\":}"};
    for (const std::string& text : cases) {
        EXPECT_THROW(vt::parse_json(text), json::parse_error) << text.substr(0, 40);
        EXPECT_TRUE(vt::parse_json_or_discarded(text).is_discarded()) << text.substr(0, 40);
    }
    EXPECT_THROW(vt::parse_json("[[1]]", 1), json::parse_error);
    // 1e308 still fits in a double, so it is read as is.
    EXPECT_EQ(vt::parse_json("1e308").get<double>(), 1e308);
}

TEST(Json, WholeNumbersOnlyWithinTheRange) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min(), highest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* text;
        // nullopt when the value is no number or its whole part leaves int64; fractions truncate
        // toward zero, so 1.9 gives 1 and -1.9 gives -1.
        std::optional<std::int64_t> whole;
    };
    for (const Case& c : {Case{"42", 42}, Case{"-42", -42}, Case{"9223372036854775807", highest},
                          Case{"-9223372036854775808", lowest}, Case{"9223372036854775808", std::nullopt},
                          Case{"18446744073709551615", std::nullopt}, Case{"1.9", 1}, Case{"-1.9", -1},
                          Case{"-9223372036854775808.0", lowest}, Case{"9223372036854775808.0", std::nullopt},
                          Case{"42e22", std::nullopt}, Case{"1e300", std::nullopt}, Case{"-1e300", std::nullopt},
                          Case{"\"5\"", std::nullopt}, Case{"true", std::nullopt}, Case{"null", std::nullopt}})
        EXPECT_EQ(vt::json_whole(json::parse(c.text)), c.whole) << c.text;
}

}  // namespace
