// Hyperliquid info replies as the venue might send them, page after page: fill and funding pages walked
// forward in time, and error bodies behind any status. The walk ends, fails only with the error classes
// the worker knows, keeps only records inside the window, and what it returns can be stored.
//
// Input: replies separated by a NUL byte, each a status selector byte followed by the body.

#include "FuzzSupport.h"

#include "exchange/HyperliquidInfoClient.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace norvel;

namespace {

constexpr std::int64_t kFrom = 1'700'000'000'000;
constexpr std::int64_t kTo = kFrom + 86'400'000;

struct Script {
    std::vector<std::string_view> replies;
    std::size_t next = 0;

    ExchangeHttpResponse operator()(const ExchangeHttpRequest&) {
        if (next >= replies.size())
            return {200, "[]", {}, {}};
        std::string_view reply = replies[next++];
        if (reply.empty())
            return {200, "", {}, {}};
        static constexpr std::int32_t kStatus[] = {200, 200, 200, 200, 400, 422, 429, 500, 0};
        const std::int32_t status = kStatus[static_cast<unsigned char>(reply[0]) % std::size(kStatus)];
        reply.remove_prefix(1);
        if (status == 0)
            return {0, std::string(reply), "connection reset", {}};
        return {status, std::string(reply), {}, {}};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script{splitOnNul(fuzzText(data, size))};
    HyperliquidInfoClient client;
    client.address = "0x0123456789abcdef0123456789abcdef01234567";
    client.baseUrl = "https://hl.test";
    client.transport = [&script](const ExchangeHttpRequest& r) { return script(r); };
    client.limit = 3;
    try {
        const ExchangeFetchResult result = client.fetch(kFrom, kTo);
        for (const TradingFill& fill : result.fills)
            NORVEL_FUZZ_CHECK(fill.time >= kFrom && fill.time < kTo);
        for (const FundingEvent& event : result.funding)
            NORVEL_FUZZ_CHECK(event.time >= kFrom && event.time < kTo);
        TradingPositionSnapshot snapshot;
        snapshot.fills = result.fills;
        snapshot.funding = result.funding;
        NORVEL_FUZZ_CHECK(TradingPositionSnapshot::decode(snapshot.encode()).has_value());
    } catch (const ExchangeHttpError& e) {
        NORVEL_FUZZ_CHECK(static_cast<int>(e.kind) >= 0 && static_cast<int>(e.kind) <= 8);
    }
    return 0;
}
