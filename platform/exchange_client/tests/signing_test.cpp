// Known answers of the request signing of both exchanges.
#include <gtest/gtest.h>

#include "platform/exchange_client/signing.hpp"

namespace sg = vt::xc::signing;

TEST(Signing, HmacSha256MatchesRfc4231) {
    // RFC 4231 test case 2.
    EXPECT_EQ(sg::to_hex(sg::hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Signing, Base64MatchesRfc4648) {
    const std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(sg::base64(in), out) << in;
}

// Binance's published HMAC SHA256 examples (the API documentation's key, secret and requests).
TEST(Signing, BinancePublishedExamples) {
    const char* secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
    // Example 1: everything in the query string.
    EXPECT_EQ(sg::binance_signature(
                  secret, "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559"),
              "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
    // Example 3: query string followed by the request body, without a separator.
    EXPECT_EQ(sg::binance_signature(
                  secret, "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTCquantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559"),
              "0fd168b8ddb4876a0358a8d14d0c9f3da0e9b20c5d52b2a00fcf7d1c602f9a77");
}

// KuCoin's documented construction: timestamp + method + endpoint (with its query) + body,
// signed and base64-encoded; the passphrase signed the same way (key version 2). The expected
// values were computed independently with `openssl dgst -sha256 -hmac ... -binary | base64`.
TEST(Signing, KucoinDocumentedConstruction) {
    const char* secret = "f03a5284-5c39-4aaa-9b20-dea10bdcf8e3";
    const std::string post = sg::kucoin_prehash("1547015186532", "POST", "/api/v1/deposit-addresses", R"({"currency":"BTC"})");
    EXPECT_EQ(post, R"(1547015186532POST/api/v1/deposit-addresses{"currency":"BTC"})");
    EXPECT_EQ(sg::kucoin_signature(secret, post), "7QP/oM0ykidMdrfNEUmng8eZjg/ZvPafjIqmxiVfYu4=");
    const std::string get = sg::kucoin_prehash("1547015186532", "GET", "/api/v1/deposit-addresses?currency=BTC", "");
    EXPECT_EQ(get, "1547015186532GET/api/v1/deposit-addresses?currency=BTC");
    EXPECT_EQ(sg::kucoin_signature(secret, get), "GKdSzdaVmIFJ5J9U/xC+kslcN+EuDSuUg9DOS3l4gp4=");
    EXPECT_EQ(sg::kucoin_passphrase(secret, "my-passphrase"), "sVNmif2caUE5SCRJCgYlwsc6lQaT8d/P6TZ8yPqSYoU=");
}
