#pragma once

#include "FuzzSupport.h"

#include <exception>
#include <string>

// For a record decoder that throws on bad input: any decoded value must survive
// encode -> decode unchanged, and its canonical text must be a fixed point.
template <typename Decode, typename Encode>
int fuzzRecord(const std::uint8_t* data, std::size_t size, Decode decode, Encode encode) {
    try {
        const auto value = decode(fuzzText(data, size));
        const std::string text = encode(value);
        const auto again = decode(text);
        NORVEL_FUZZ_CHECK(again == value);
        NORVEL_FUZZ_CHECK(encode(again) == text);
    } catch (const std::exception&) {
    }
    return 0;
}
