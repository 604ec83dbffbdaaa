#pragma once

// The contract between the exchange clients and whatever performs their HTTP requests, the error
// every client failure is reported as, and the reply readers the clients share.

#include "trading/TradingModels.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvel {

using ExchangeHeaders = std::vector<std::pair<std::string, std::string>>;

struct ExchangeHttpRequest {
    std::string method; // only the exact text "POST" sends the body
    std::string url;    // absolute, query included
    ExchangeHeaders headers;
    std::string body;
};

// A reply far larger than any page a venue sends: beyond this the transfer is given up, so a runaway reply
// cannot take the memory of the machine.
inline constexpr std::size_t kExchangeMaxReplyBytes = 32u << 20;

struct ExchangeHttpResponse {
    enum class Failure : std::int32_t {
        Network = 0,  // no reply, or one cut short by the network
        TimedOut = 1, // the reply stalled, or did not finish within the request's deadline
        TooLarge = 2, // the reply grew past kExchangeMaxReplyBytes
    };

    std::int32_t status = 0; // 0 when no status arrived
    std::string body;
    // Set when the transfer itself failed, whether or not a status had arrived: the body is then
    // incomplete and is not read.
    std::string error;
    ExchangeHeaders headers;
    Failure failure = Failure::Network; // what kind of failure `error` reports
};

// Performs one request and reports every network and HTTP failure inside the response.
using ExchangeTransport = std::function<ExchangeHttpResponse(const ExchangeHttpRequest&)>;

class ExchangeHttpError : public std::runtime_error {
  public:
    enum class Kind : std::int32_t {
        InvalidCredentials = 0,
        ClockSkew = 1,
        RateLimited = 2,
        HttpFailure = 3,
        Network = 4,
        BadResponse = 5,
        // A page or request cap, or a page that could not move the cursor, left part of the window unfetched.
        WindowTruncated = 6,
        // The reply stalled, or did not finish within the request's deadline.
        TimedOut = 7,
        // The reply grew past kExchangeMaxReplyBytes.
        ReplyTooLarge = 8,
    };

    ExchangeHttpError(const std::string& message, Kind kind, std::int32_t httpStatus)
        : std::runtime_error(message), kind(kind), httpStatus(httpStatus) {}

    Kind kind;
    std::int32_t httpStatus;
};

inline constexpr const char* kWindowTruncatedMessage = "window truncated";

// What one import fetched from a venue.
struct ExchangeFetchResult {
    std::vector<TradingFill> fills;
    std::vector<FundingEvent> funding;
    // Set when only the funding fetch failed; the fills stand without funding.
    std::optional<std::string> fundingError;
    // Set when the window reaches back further than the venue keeps history: nothing before this time
    // could be fetched.
    std::optional<std::int64_t> unavailableBefore;
};

// System clock in milliseconds since the Unix epoch.
std::int64_t exchangeNowMs();

// Blocks the calling thread; a signal does not cut the pause short.
void exchangeSleepMs(std::int64_t ms);

// Throws for a transfer that failed (Network, TimedOut or ReplyTooLarge, with the status if one had
// arrived) and for a body past kExchangeMaxReplyBytes. Every client applies this before reading a reply.
void throwIfTransportFailed(const ExchangeHttpResponse& response);

// Returns for 200..299; otherwise throws ExchangeHttpError classified by status and Binance's
// numeric "code", with the body's "msg" (or "message") as its text.
void throwIfHttpFailed(std::int32_t status, std::string_view body);

// Strict parse; any failure is BadResponse. The JSON library's own message is not carried: it would reach
// the user in English and mean nothing to them.
nlohmann::json parseJson(std::string_view body);

// Lenient readers: a number, or decimal text the way a C conversion reads its start; anything else 0.
std::int64_t asInt64(const nlohmann::json& value);
double asNumber(const nlohmann::json& value);

// The value of the first header with that name, compared without regard to case.
std::optional<std::string> headerValue(const ExchangeHeaders& headers, std::string_view name);

} // namespace norvel
