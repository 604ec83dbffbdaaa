// trading.json, written by an import or brought by sync from another device.

#include "FuzzSupport.h"

#include "trading/TradingModels.h"

using namespace norvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto snapshot = TradingPositionSnapshot::decode(fuzzText(data, size));
    if (!snapshot)
        return 0;
    const std::string text = snapshot->encode();
    const auto again = TradingPositionSnapshot::decode(text);
    NORVEL_FUZZ_CHECK(again.has_value());
    NORVEL_FUZZ_CHECK(again->encode() == text);
    return 0;
}
