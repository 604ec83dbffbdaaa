// Binance replies as the venue might send them, page after page: the time reply, income and trade pages,
// error bodies behind any status. The fetch ends (the page caps and the cursor rule guarantee it), fails
// only with the error classes the worker knows, and what it returns can be stored.
//
// Input: replies separated by a NUL byte, each a status selector byte followed by the body.

#include "FuzzSupport.h"

#include "exchange/BinanceFuturesClient.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace norvel;

namespace {

constexpr std::int64_t kNow = 1'760'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

struct Script {
    std::vector<std::string_view> replies;
    std::size_t next = 0;

    ExchangeHttpResponse operator()(const ExchangeHttpRequest&) {
        if (next >= replies.size())
            return {200, "[]", {}, {}};
        std::string_view reply = replies[next++];
        if (reply.empty())
            return {200, "", {}, {}};
        static constexpr std::int32_t kStatus[] = {200, 200, 200, 200, 400, 401, 403, 418, 429, 500, 0};
        const std::int32_t status = kStatus[static_cast<unsigned char>(reply[0]) % std::size(kStatus)];
        reply.remove_prefix(1);
        if (status == 0)
            return {0, std::string(reply), "connection reset", {}};
        return {status, std::string(reply), {}, {{"Retry-After", reply.size() % 2 ? "1" : "600"}}};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script{splitOnNul(fuzzText(data, size))};
    BinanceFuturesClient client;
    client.apiKey = "key";
    client.secret = "secret";
    client.baseUrl = "https://fapi.test";
    client.transport = [&script](const ExchangeHttpRequest& r) { return script(r); };
    client.windowMs = kDay;
    client.limit = 3;
    client.clock = [] { return kNow; };
    client.sleep = [](std::int64_t) {};
    try {
        const ExchangeFetchResult result = client.fetch(kNow - 3 * kDay, kNow);
        NORVEL_FUZZ_CHECK(
            std::is_sorted(result.fills.begin(), result.fills.end(),
                           [](const TradingFill& a, const TradingFill& b) { return a.time < b.time; }));
        TradingPositionSnapshot snapshot;
        snapshot.fills = result.fills;
        snapshot.funding = result.funding;
        NORVEL_FUZZ_CHECK(TradingPositionSnapshot::decode(snapshot.encode()).has_value());
    } catch (const ExchangeHttpError& e) {
        NORVEL_FUZZ_CHECK(static_cast<int>(e.kind) >= 0 && static_cast<int>(e.kind) <= 8);
    }
    return 0;
}
