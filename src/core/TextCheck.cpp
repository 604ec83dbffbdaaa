#include "core/TextCheck.h"

#include "core/Crypto.h"

#include <xxhash.h>

namespace norvel {

// XXH3-128, whose output its authors keep stable across versions, so checks kept in files stay
// valid; the bound text chooses the seed.
TextCheck textCheck(std::string_view text, std::string_view bound) {
    const XXH64_hash_t seed = XXH3_64bits(bound.data(), bound.size());
    const XXH128_hash_t check = XXH3_128bits_withSeed(text.data(), text.size(), seed);
    return {check.high64, check.low64};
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
