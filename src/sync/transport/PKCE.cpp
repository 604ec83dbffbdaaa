/*
 * Builds the PKCE verifier and challenge strings, both finished by the pointer overload of
 * base64url, which rewrites standard base64 text.
 */
#include "sync/transport/PKCE.h"

#include "core/Crypto.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace norvel::PKCE {

std::string verifier() {
    std::array<std::uint8_t, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("PKCE: RAND_bytes failed");
    return base64url(bytes.data(), bytes.size());
}

std::string challenge(std::string_view verifier) {
    // Hashes the verifier's characters as given, not the 32 random bytes they encode.
    const std::vector<std::uint8_t> digest = sha256Bytes(verifier);
    return base64url(digest.data(), digest.size());
}

std::string base64url(const std::uint8_t* bytes, std::size_t length) {
    std::string text = base64Encode(bytes, length);
    // 32 bytes give 44 characters ending in one "=", so 43 remain; empty text stays empty.
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

std::string base64url(std::string_view text) {
    return base64url(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace norvel::PKCE
