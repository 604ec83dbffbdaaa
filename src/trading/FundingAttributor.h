#pragma once

#include "trading/TradingModels.h"

#include <vector>

namespace norvel {

// Credits each funding payment to the earliest-opened position of its symbol that was open when it was
// paid (the opening instant belongs to the position, the closing one does not).
class FundingAttributor {
  public:
    // The positions in input order; a position that received payments has their sum as fundingPnl, the
    // others keep theirs. Payments that no position takes are dropped.
    static std::vector<TradingPosition> attach(const std::vector<TradingPosition>& positions,
                                               const std::vector<FundingEvent>& funding);
};

} // namespace norvel
