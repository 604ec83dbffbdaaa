/*
 * Hashes and authenticates byte strings in memory through OpenSSL, and converts bytes to and from
 * hexadecimal and Base64 text. Digests are produced as raw byte vectors first; the text forms of
 * the HMAC pass those bytes through the same encoders that callers can use directly. The two text
 * readers differ in strictness: Base64 drops characters it doesn't know, while a hex word is
 * refused whole. The functions share nothing but constant tables and one digest handle fetched on
 * first use.
 */
#include "core/Crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <stdexcept>

namespace norvel {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet at compile time, indexed by byte value: 'A' gives 0, 'a' gives 26, '/'
// gives 63. Other bytes, '=' included, stay -1.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table)
        v = -1;
    // Stops at 64 so that the string's terminating NUL is not entered as a digit.
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

std::vector<std::uint8_t> hmacRaw(std::string_view key, std::string_view message) {
    unsigned char out[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    // HMAC takes the key length as an int, so a key must be shorter than 2 GiB.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    // The buffer has room for the largest digest; only the 32 bytes that SHA-256 fills are
    // returned.
    return {out, out + length};
}

} // namespace

std::string hexLower(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(size * 2, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0xA7 becomes "a7".
        text[2 * i] = digits[data[i] >> 4];
        text[2 * i + 1] = digits[data[i] & 0x0F];
    }
    return text;
}

void writeHexWord(std::uint64_t word, char* out) {
    static constexpr char digits[] = "0123456789abcdef";
    // Writes exactly sixteen characters and no terminator, so the caller must provide that much
    // room.
    for (int shift = 60; shift >= 0; shift -= 4)
        *out++ = digits[(word >> shift) & 0xF];
}

std::optional<std::uint64_t> readHexWord(std::string_view digits) {
    // Read for every item and every day of a sync state file: a digit's value by table, -1 for none.
    static constexpr auto values = [] {
        std::array<std::int8_t, 256> table{};
        for (int c = 0; c < 256; ++c)
            table[c] = static_cast<std::int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                       : -1);
        return table;
    }();
    if (digits.size() != 16)
        return std::nullopt;
    std::uint64_t word = 0;
    int invalid = 0;
    for (const char c : digits) {
        const int digit = values[static_cast<unsigned char>(c)];
        // -1 has its sign bit set, and OR never clears it, so one bad character leaves the total
        // negative. Valid digits, 0 to 15, keep it non-negative, which lets the loop run without a
        // branch.
        invalid |= digit;
        word = word << 4 | std::uint64_t(digit & 0xF);
    }
    if (invalid < 0)
        return std::nullopt;
    return word;
}

// Fetched once: an implicit fetch on every call costs more than hashing a journal entry.
const EVP_MD* sha256Algorithm() {
    // Initialised once even with concurrent first calls, and held until the process ends, so
    // callers must not free it.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md ? md : EVP_sha256();
}

std::vector<std::uint8_t> sha256Bytes(std::string_view data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx)
        throw std::runtime_error("SHA256 ctx");
    unsigned char out[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    // The chain stops at the first step that fails, leaving a single result to test after the
    // context is freed.
    const bool ok = EVP_DigestInit_ex(ctx, sha256Algorithm(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, out, &length) == 1;
    // Freed before the throw below, so a failed digest leaks nothing.
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("SHA256 failed");
    return {out, out + length};
}

std::vector<std::uint8_t> hmacSha256(std::string_view key, std::string_view message) {
    return hmacRaw(key, message);
}

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
    const auto code = hmacSha256(key, message);
    return hexLower(code.data(), code.size());
}

std::string hmacSha256Base64(std::string_view key, std::string_view message) {
    const auto code = hmacRaw(key, message);
    return base64Encode(code.data(), code.size());
}

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    // Exact size with padding: 32 bytes give 34 / 3 * 4 = 44 characters.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes make 24 bits, read as four six-bit digits: "Man" is 0x4D616E and becomes
        // "TWFu".
        const std::uint32_t group = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
        out.push_back(kBase64Alphabet[group >> 18 & 0x3F]);
        out.push_back(kBase64Alphabet[group >> 12 & 0x3F]);
        out.push_back(kBase64Alphabet[group >> 6 & 0x3F]);
        out.push_back(kBase64Alphabet[group & 0x3F]);
    }
    if (size - i == 1) {
        // Eight bits need two characters, the second filled up with four zero bits: "M" becomes
        // "TQ==".
        const std::uint32_t group = std::uint32_t{data[i]} << 16;
        out.push_back(kBase64Alphabet[group >> 18 & 0x3F]);
        out.push_back(kBase64Alphabet[group >> 12 & 0x3F]);
        out.append("==");
    } else if (size - i == 2) {
        const std::uint32_t group = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8;
        out.push_back(kBase64Alphabet[group >> 18 & 0x3F]);
        out.push_back(kBase64Alphabet[group >> 12 & 0x3F]);
        out.push_back(kBase64Alphabet[group >> 6 & 0x3F]);
        out.push_back('=');
    }
    return out;
}

std::string base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;
    int pendingBits = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        const int value = kDecodeTable[static_cast<unsigned char>(c)];
        if (value < 0)
            continue;
        // At most 12 of these bits still matter, six left over and six new; the mask discards
        // bytes already written.
        accumulator = (accumulator << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
        pendingBits += 6;
        // For "TQ==", 19 and 16 give 12 bits: 0x4D is written and four filler bits remain, which
        // are dropped at the end.
        if (pendingBits >= 8) {
            pendingBits -= 8;
            out.push_back(static_cast<char>(accumulator >> pendingBits & 0xFF));
        }
    }
    return out;
}

} // namespace norvel
