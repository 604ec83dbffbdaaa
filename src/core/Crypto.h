#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// Throws std::runtime_error ("SHA256 ctx", "SHA256 failed") only if OpenSSL fails.
std::vector<std::uint8_t> sha256Bytes(std::string_view data);
// Throws std::runtime_error("HMAC-SHA256 failed").
std::vector<std::uint8_t> hmacSha256(std::string_view key, std::string_view message);
std::string hmacSha256Hex(std::string_view key, std::string_view message);
std::string hmacSha256Base64(std::string_view key, std::string_view message);

std::string base64Encode(const std::uint8_t* data, std::size_t size);
// Lenient: skips bytes outside the alphabet and stops at the first '='.
std::string base64Decode(std::string_view text);

// Lower-case hexadecimal of raw bytes.
std::string hexLower(const std::uint8_t* data, std::size_t size);

// A 64-bit word as sixteen lower-case hexadecimal digits, most significant first, written at `out`.
void writeHexWord(std::uint64_t word, char* out);
// The word sixteen lower-case hexadecimal digits spell; nothing for any other text.
std::optional<std::uint64_t> readHexWord(std::string_view digits);

} // namespace norvel
