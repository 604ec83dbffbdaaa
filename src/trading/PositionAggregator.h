#pragma once

#include "trading/TradingModels.h"

#include <vector>

namespace norvel {

// Folds an account's fills into positions: one lane per symbol and position side, walked in time order
// while the signed running size is tracked. A position opens when the size leaves zero and ends when it
// returns to zero or crosses it.
class PositionAggregator {
  public:
    // Positions ordered by openTime (ties in lane order); fundingPnl is left at 0. The same fills in any
    // order give the same result.
    static std::vector<TradingPosition> aggregate(const std::vector<TradingFill>& fills);
};

} // namespace norvel
