#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string_view>
#include <vector>

// A broken round trip is a finding like a crash: report it and abort so libFuzzer keeps the input.
#define NORVEL_FUZZ_CHECK(condition)                                                                       \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            std::fprintf(stderr, "round trip broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__);      \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (0)

inline std::string_view fuzzText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each NUL: one reply of a scripted conversation per piece.
inline std::vector<std::string_view> splitOnNul(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        parts.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}
