#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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
