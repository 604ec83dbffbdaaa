#pragma once

#include "exchange/ExchangeHttp.h"

namespace norvel {

// The exchanges' transfer timeout: a transfer during which nothing moves for this long is aborted.
inline constexpr int kExchangeTransferTimeoutMs = 20'000;

// Performs one request with Qt Network and waits for its reply in a nested event loop on the calling
// thread, which keeps delivering that thread's other events meanwhile. Each call has its own network
// access manager. A redirect to another origin is refused: the signed key headers must not travel
// there; the redirect reply itself comes back with its status.
ExchangeHttpResponse qtExchangeTransport(const ExchangeHttpRequest& request);

// The same transport with another transfer timeout.
ExchangeTransport makeQtExchangeTransport(int transferTimeoutMs);

} // namespace norvel
