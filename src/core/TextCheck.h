#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvel {

// A fast 128-bit check of a text, bound to a second text: XXH3-128. Not a cryptographic digest: it
// tells an unchanged text from a changed one at many times the speed of SHA-256, so that a content
// hash known for a text need not be taken again.
struct TextCheck {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    // 32 lower-case hexadecimal digits; anything else reads as no check.
    std::string hex() const;
    static std::optional<TextCheck> fromHex(std::string_view text);

    friend bool operator==(const TextCheck&, const TextCheck&) = default;
};

// The same for the same two texts, on every machine and in every run.
TextCheck textCheck(std::string_view text, std::string_view bound);

} // namespace norvel
