#pragma once

// The three venues' clients and the HTTP contract they share.

#include "exchange/BinanceFuturesClient.h"
#include "exchange/ExchangeHttp.h"
#include "exchange/HyperliquidInfoClient.h"
#include "exchange/OKXSwapClient.h"
