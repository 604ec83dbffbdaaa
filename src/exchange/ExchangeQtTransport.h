#pragma once

#include "exchange/ExchangeHttp.h"

namespace norvel {

// How long and how large one request may run.
struct ExchangeTransportLimits {
    // A transfer during which nothing moves for this long is given up.
    int transferTimeoutMs = 20'000;
    // However it trickles, a request ends by this time after it was sent.
    int deadlineMs = 60'000;
    std::size_t maxReplyBytes = kExchangeMaxReplyBytes;
};

// Performs one request with Qt Network and waits for its reply in a nested event loop on the calling
// thread, which keeps delivering that thread's other events meanwhile. Each call has its own network
// access manager. A redirect to another origin is refused: the signed key headers must not travel
// there; the refusal is a failure of the transfer that keeps the redirect's status. A reply that stalls,
// misses its deadline or grows too large is given up and reported as such, with its status if one had
// arrived.
ExchangeHttpResponse qtExchangeTransport(const ExchangeHttpRequest& request);

// The same transport within other limits.
ExchangeTransport makeQtExchangeTransport(ExchangeTransportLimits limits);

} // namespace norvel
