/*
 * Computes the request signatures of the two supported exchanges. hmac_sha256 gets the raw MAC
 * bytes from OpenSSL's one-shot HMAC, and to_hex or base64 turn those bytes into the text each
 * exchange expects. The kucoin helpers base64-encode the MAC of a joined prehash and, in the same
 * way, of the passphrase. The binance helper hex-encodes the MAC of its payload. No function keeps
 * state, so they can be called in any order.
 */
#include "platform/exchange_client/signing.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace vt::xc::signing {

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A null return means the MAC failed. length receives the digest size, 32 bytes for SHA-256,
    // and only that many bytes of out are copied into the result.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), out, &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string to_hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Each byte becomes two digits, high nibble first: the byte 0xAB gives "a" and then "b", so 32
    // MAC bytes give 64 characters.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string base64(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full group of three bytes is packed into 24 bits and read out as four 6-bit indices
    // into the alphabet.
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three characters and "=". The
    // length is therefore always a multiple of four: 4 input bytes give 4 + 4 = 8 characters.
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string kucoin_prehash(std::string_view timestamp, std::string_view method, std::string_view endpoint,
                           std::string_view body) {
    std::string out;
    // The four parts are joined with no separator, in the order that the declaration in the header
    // sets out.
    out.reserve(timestamp.size() + method.size() + endpoint.size() + body.size());
    out += timestamp;
    out += method;
    out += endpoint;
    out += body;
    return out;
}

std::string kucoin_signature(std::string_view secret, std::string_view prehash) {
    return base64(hmac_sha256(secret, prehash));
}

std::string kucoin_passphrase(std::string_view secret, std::string_view passphrase) {
    return base64(hmac_sha256(secret, passphrase));
}

std::string binance_signature(std::string_view secret, std::string_view payload) {
    return to_hex(hmac_sha256(secret, payload));
}

}  // namespace vt::xc::signing
