/*
 * Checks the loading of JSON config files with '#' comments, the merging of secrets into INI and
 * JSON configs, and the primary key text. cfg_loadconfig cuts each '#' comment to its line end,
 * keeps line positions and key order, and fails on empty, comment-only, deeply nested,
 * out-of-range, missing or unreadable input. cfg_mergesecrets fills, in place, each text value
 * that begins with "secret" from the secrets' common section; one form prints each failure, the
 * quiet form collects them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "platform/ini/ini.hpp"
#include "vthelper/config.hpp"
#include "test_util.hpp"

namespace vt {
namespace {

using ojson = nlohmann::ordered_json;

TEST(CfgLoadConfig, CommentsAreCutAndOrderKept) {
    test::TempDir dir;
    // Mixes CRLF, lone CR and LF endings, full-line comments and a comment after a value; the
    // commented-out "disabled" key must vanish.
    std::string path = dir.file("params.json",
                                "# strategy parameters\r\n"
                                "# second comment line\r\n"
                                "{\r\n"
                                "  \"zeta\": 1, # the first key\r\n"
                                "  \"alpha\": {\"len_max\": 250,\"name\": \"x\"},\r"
                                "#  \"disabled\": true,\n"
                                "  \"mid\": [1, 2.5, \"t\"]\n"
                                "}\n");
    ojson config = cfg_loadconfig(path);
    ASSERT_TRUE(config.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : config.items()) keys.push_back(key);
    // Keys keep their file order, not sorted order, because the result is an ordered_json.
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(config["alpha"]["len_max"], 250);
    EXPECT_EQ(config["mid"][1], 2.5);
    EXPECT_FALSE(config.contains("disabled"));
}

TEST(CfgLoadConfig, CommentLinesKeepLineNumbers) {
    // The parse error names line 3: the comment lines above stay in place as empty lines.
    test::TempDir dir;
    std::string path = dir.file("bad.json", "# one\n# two\n{\"a\": }\n");
    try {
        cfg_loadconfig(path);
        FAIL() << "no error";
    } catch (const ojson::parse_error& e) {
        EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
    }
}

TEST(CfgLoadConfig, Errors) {
    test::TempDir dir;
    // A '#' inside a quoted string still starts a comment and cuts the string open, so this text
    // fails to parse.
    EXPECT_THROW(cfg_loadconfig(dir.file("hash.json", "{\"colour\": \"#ff0000\"}\n")), ojson::parse_error);
    // Empty and comment-only files are parse errors, not an empty object.
    EXPECT_THROW(cfg_loadconfig(dir.file("empty.json", "")), ojson::parse_error);
    EXPECT_THROW(cfg_loadconfig(dir.file("only_comments.json", "# nothing\n")), ojson::parse_error);
    // Outside input that would run the merge or a copy out of stack, and numbers beyond a double.
    EXPECT_THROW(cfg_loadconfig(dir.file("deep.json", "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}")),
                 ojson::parse_error);
    // 1e400 and -1e400 lie beyond a double and are refused as parse errors.
    EXPECT_THROW(cfg_loadconfig(dir.file("huge.json", "{\"len_max\": 1e400}\n")), ojson::parse_error);
    EXPECT_THROW(cfg_loadconfig(dir.file("tiny.json", "{\"len_max\": -1e400}\n")), ojson::parse_error);
    // A missing file surfaces as std::system_error from the file system, not as a parse error.
    EXPECT_THROW(cfg_loadconfig(dir.path("missing.json")), std::system_error);
    // A path that opens but cannot be read is the file system's error, not an empty document.
    std::filesystem::create_directory(dir.path("params.d"));
    EXPECT_THROW(cfg_loadconfig(dir.path("params.d")), std::system_error);
}

class MergeSecrets : public ::testing::Test {
protected:
    // Captures everything printed during the merge and checks that the returned reference is the
    // config object itself, so the merge works in place.
    static std::string merge(IniData& config, const IniData& secrets) {
        ::testing::internal::CaptureStdout();
        IniData& result = cfg_mergesecrets(config, secrets);
        EXPECT_EQ(&result, &config);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(MergeSecrets, IniPlaceholdersReplacedFromCommon) {
    IniData config = parse_ini(
        "[common]\nkey = secret_ApiKey\nplain = SecretKey\nother = mysecret\nbare = secret\n"
        "[exchange]\nmissing = secret_nothere\nlater = secret_two\n"
        "[telegram]\ntoken = secret_two\n");
    IniData secrets = parse_ini(
        "[common]\nSECRET_APIKEY = k-123\nsecret = plainsecret\nsecret_two = secret_again\n[other]\nx = y\n");
    std::string out = merge(config, secrets);
    // Only the one placeholder without a secret is reported, and its value stays as written.
    EXPECT_EQ(out, "cfg_mergesecrets(): exception\nKeyError\n'secret_nothere'\n");
    // The INI lookup finds SECRET_APIKEY for secret_ApiKey, while "SecretKey", with a capital S,
    // is neither filled nor reported; "mysecret" does not begin with the prefix, and "bare =
    // secret" is filled.
    EXPECT_EQ(config.at("common").at("key"), "k-123");
    EXPECT_EQ(config.at("common").at("plain"), "SecretKey");
    EXPECT_EQ(config.at("common").at("other"), "mysecret");
    EXPECT_EQ(config.at("common").at("bare"), "plainsecret");
    EXPECT_EQ(config.at("exchange").at("missing"), "secret_nothere");
    // A secret that itself begins with "secret" is stored as found, not looked up again.
    EXPECT_EQ(config.at("exchange").at("later"), "secret_again");
    EXPECT_EQ(config.at("telegram").at("token"), "secret_again");
}

TEST_F(MergeSecrets, IniWithoutCommonSection) {
    IniData config = parse_ini("[common]\na = secret_a\nb = value\n[x]\nc = secret_c\n");
    IniData secrets = parse_ini("[other]\nsecret_a = 1\n");
    // Without a common section in the secrets, each placeholder prints its own KeyError for
    // 'common' and keeps its value; a config without placeholders prints nothing.
    EXPECT_EQ(merge(config, secrets),
              "cfg_mergesecrets(): exception\nKeyError\n'common'\n"
              "cfg_mergesecrets(): exception\nKeyError\n'common'\n");
    EXPECT_EQ(config.at("common").at("a"), "secret_a");
    EXPECT_EQ(config.at("x").at("c"), "secret_c");

    IniData clean = parse_ini("[common]\nb = value\n");
    EXPECT_EQ(merge(clean, secrets), "");
}

// The quiet merge lists each placeholder without a secret with its section and key, for the
// caller's own report, and prints nothing.
TEST_F(MergeSecrets, QuietMergeListsThePlaceholdersWithoutASecret) {
    IniData config = parse_ini("[exchange]\napikey = secretApiKey\napisecret = secretApiSecret\n"
                               "[telegram]\nchatid = secretChat\nadminid = secretChat\n");
    std::vector<MissingSecret> missing;
    ::testing::internal::CaptureStdout();
    // The quiet form prints nothing; placeholders without a secret are appended in config order,
    // one entry per key even when two keys share a placeholder, as chatid and adminid do, hence
    // three entries.
    cfg_mergesecrets(config, parse_ini("[common]\nsecretapikey = k-1\n"), missing);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(config.at("exchange").at("apikey"), "k-1");
    EXPECT_EQ(config.at("exchange").at("apisecret"), "secretApiSecret");
    ASSERT_EQ(missing.size(), 3u);
    EXPECT_EQ(missing[0].placeholder, "secretApiSecret");
    EXPECT_EQ(missing[0].section, "exchange");
    EXPECT_EQ(missing[0].key, "apisecret");
    EXPECT_EQ(missing[2].section + " " + missing[2].key, "telegram adminid");

    // Without a section [common] every placeholder is missing.
    IniData again = parse_ini("[exchange]\napikey = secretApiKey\nplain = value\n");
    std::vector<MissingSecret> none_there;
    ::testing::internal::CaptureStdout();
    // Only the placeholder is listed; the plain value is not.
    cfg_mergesecrets(again, parse_ini("[other]\nsecretapikey = k-1\n"), none_there);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(none_there.size(), 1u);
    EXPECT_EQ(none_there[0].key, "apikey");
    EXPECT_EQ(again.at("exchange").at("apikey"), "secretApiKey");
}

TEST_F(MergeSecrets, JsonToAnyDepth) {
    ojson config = ojson::parse(R"({
        "file_secrets": "s.json",
        "outer": {"inner": {"deep": "secret_Deep", "keep": "text"}, "n": 3},
        "list": ["secret_deep", {"in_list": "secret_deep"}, 4],
        "flag": true, "ratio": 0.5, "nothing": null,
        "count": "secret_count",
        "missing": "secret_missing"
    })");
    ojson secrets = ojson::parse(R"({"common": {"secret_deep": "D", "secret_count": 42, "SECRET_MISSING": "x"}})");
    ::testing::internal::CaptureStdout();
    // JSON is searched through nested objects, including objects inside lists; a text directly in
    // a list is not replaced, and object members that are numbers, booleans or null are reported
    // as unknown type, in document order.
    ojson& result = cfg_mergesecrets(config, secrets);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(&result, &config);
    // Unlike the INI case, SECRET_MISSING does not match secret_missing here, so the JSON lookup
    // goes by exact case.
    EXPECT_EQ(out,
              "cfg_mergesecrets(): unknown type of 'n'\n"
              "cfg_mergesecrets(): unknown type of 'flag'\n"
              "cfg_mergesecrets(): unknown type of 'ratio'\n"
              "cfg_mergesecrets(): unknown type of 'nothing'\n"
              "cfg_mergesecrets(): exception\nKeyError\n'secret_missing'\n");
    EXPECT_EQ(config["outer"]["inner"]["deep"], "D");
    EXPECT_EQ(config["outer"]["inner"]["keep"], "text");
    EXPECT_EQ(config["list"][0], "secret_deep");  // texts in a list stay
    EXPECT_EQ(config["list"][1]["in_list"], "D");
    EXPECT_EQ(config["count"], 42);  // the value replaces the placeholder as it is
    EXPECT_EQ(config["missing"], "secret_missing");
    EXPECT_EQ(config["flag"], true);
}

TEST_F(MergeSecrets, JsonWithoutUsableCommon) {
    ojson config = ojson::parse(R"({"a": "secret_a"})");
    ::testing::internal::CaptureStdout();
    cfg_mergesecrets(config, ojson::parse(R"({"common": "nope"})"));
    cfg_mergesecrets(config, ojson::parse(R"({})"));
    // A common entry that is not an object gives a TypeError report and a missing one a KeyError;
    // the config stays unchanged in both cases.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "cfg_mergesecrets(): exception\nTypeError\n'common' is not a dictionary\n"
              "cfg_mergesecrets(): exception\nKeyError\n'common'\n");
    EXPECT_EQ(config["a"], "secret_a");
}

TEST(MakePrimaryKey, LowerCasedAndJoined) {
    // Both parts are lower-cased and joined with an underscore, so two empty parts give just "_".
    EXPECT_EQ(hlp_makeprimarykey("KuCoin", "USDT"), "kucoin_usdt");
    EXPECT_EQ(hlp_makeprimarykey("", ""), "_");
}

}  // namespace
}  // namespace vt
