#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvel::PKCE {

// A new code verifier: 32 random bytes as base64url, 43 characters. Throws
// std::runtime_error("PKCE: RAND_bytes failed") when the random source fails.
std::string verifier();

// The S256 challenge of a verifier: base64url of the SHA-256 digest of its bytes.
std::string challenge(std::string_view verifier);

// base64 with the URL- and file-name-safe alphabet ("-" and "_") and no "=" padding.
std::string base64url(const std::uint8_t* bytes, std::size_t length);
std::string base64url(std::string_view text);

} // namespace norvel::PKCE
