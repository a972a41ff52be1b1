#pragma once
// Request signing of the supported exchanges (HMAC-SHA256 through OpenSSL).
#include <string>
#include <string_view>

namespace vt::xc::signing {

// Raw 32-byte HMAC-SHA256 of `data` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view data);
// Lower-case hex of bytes.
std::string to_hex(std::string_view bytes);
// Standard base64 with padding.
std::string base64(std::string_view bytes);

// kucoin: base64(HMAC-SHA256(secret, timestamp + method + endpoint + body)), the endpoint being
// the path with its query string ("/api/v1/orders?status=active").
std::string kucoin_prehash(std::string_view timestamp, std::string_view method, std::string_view endpoint,
                           std::string_view body);
std::string kucoin_signature(std::string_view secret, std::string_view prehash);
// kucoin API key version 2: the passphrase is sent signed, base64(HMAC-SHA256(secret, passphrase)).
std::string kucoin_passphrase(std::string_view secret, std::string_view passphrase);

// binance: hex(HMAC-SHA256(secret, query string + request body)).
std::string binance_signature(std::string_view secret, std::string_view payload);

}  // namespace vt::xc::signing
