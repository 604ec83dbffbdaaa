// trading.json, written by an import or brought by sync from another device.

#include "FuzzSupport.h"

#include "../tests/trading/ReferenceTradingDecode.h"
#include "trading/TradingModels.h"

using namespace norvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzzText(data, size);
    const auto snapshot = TradingPositionSnapshot::decode(input);
    // Other devices may still read the file the way the tree-based reader did: both must take the
    // same inputs to the same snapshot.
    const auto expected = reference_trading_decode::referenceDecode(input);
    NORVEL_FUZZ_CHECK(snapshot.has_value() == expected.has_value());
    if (!snapshot)
        return 0;
    const std::string text = snapshot->encode();
    NORVEL_FUZZ_CHECK(*snapshot == *expected);
    NORVEL_FUZZ_CHECK(text == expected->encode());
    const auto again = TradingPositionSnapshot::decode(text);
    NORVEL_FUZZ_CHECK(again.has_value());
    NORVEL_FUZZ_CHECK(again->encode() == text);
    return 0;
}
