#include "core/TextCheck.h"

#include "core/Crypto.h"

#include <bit>
#include <cstring>

namespace norvel {

namespace {

// Fixed keys, changed never (checks are kept in files), each with its top byte 0xff: a UTF-8 text
// holds no such byte, so a word of text never cancels a key to zero and blinds the product it feeds.
constexpr std::uint64_t key[] = {
    0xff3f6a8885a308d3, 0xff198a2e03707344, 0xff093822299f31d0, 0xff2efa98ec4e6c89,
    0xff2821e638d01377, 0xff5466cf34e90c6c, 0xffac29b7c97c50dd, 0xff84d5b5b5470917,
    0xff16d5d98979fb1b, 0xffd1310ba698dfb5, 0xff2ffd72dbd01adf, 0xffb7e1afed6a267e,
    0xff6ba7c9045f12c7, 0xfff2ad5b7d1c4ab6, 0xff7f3b9e0f2a6d41, 0xff1d3b0e6ad29c85,
};

std::uint64_t load(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// The two halves of the 128-bit product folded together.
std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

struct Lanes {
    std::uint64_t a, b, c, d;

    // Four independent chains over each 64 bytes, so the products overlap.
    void stripe(const char* at) {
        a = fold(load(at) ^ key[0], load(at + 8) ^ a);
        b = fold(load(at + 16) ^ key[1], load(at + 24) ^ b);
        c = fold(load(at + 32) ^ key[2], load(at + 40) ^ c);
        d = fold(load(at + 48) ^ key[3], load(at + 56) ^ d);
    }
};

TextCheck digest(std::string_view text, std::uint64_t seed) {
    Lanes lanes{seed ^ key[4], seed ^ key[5], seed ^ key[6], seed ^ key[7]};
    const char* at = text.data();
    std::size_t left = text.size();
    for (; left >= 64; left -= 64, at += 64)
        lanes.stripe(at);
    if (left > 0) {
        // Zeros after the end: the length, mixed in below, tells such a text from one that has them.
        char tail[64] = {};
        std::memcpy(tail, at, left);
        lanes.stripe(tail);
    }
    const std::uint64_t size = text.size();
    const std::uint64_t ab = fold(lanes.a ^ key[8], lanes.b ^ size ^ key[9]);
    const std::uint64_t cd = fold(lanes.c ^ key[10], lanes.d ^ ~size);
    return {fold(ab ^ key[11], cd ^ key[12]), fold(cd ^ key[13], ab ^ key[14])};
}

} // namespace

TextCheck textCheck(std::string_view text, std::string_view bound) {
    const TextCheck by = digest(bound, key[15]);
    const TextCheck of = digest(text, by.high);
    return {fold(of.high ^ key[0], by.low ^ key[1]), fold(of.low ^ key[2], by.high ^ key[3])};
}

std::string TextCheck::hex() const {
    std::string text(32, '0');
    writeHexWord(high, text.data());
    writeHexWord(low, text.data() + 16);
    return text;
}

std::optional<TextCheck> TextCheck::fromHex(std::string_view text) {
    if (text.size() != 32)
        return std::nullopt;
    const std::optional<std::uint64_t> high = readHexWord(text.substr(0, 16));
    const std::optional<std::uint64_t> low = readHexWord(text.substr(16));
    if (!high || !low)
        return std::nullopt;
    return TextCheck{*high, *low};
}

} // namespace norvel
