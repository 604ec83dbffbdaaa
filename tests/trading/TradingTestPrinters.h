/*
 * Gives gtest a readable form of positions and planned days for failed comparisons. The overloads
 * sit in the namespace of the types so that argument-dependent lookup finds them, and an unset
 * close time or exit price prints as a dash, distinct from zero.
 */
#pragma once

#include "trading/TradingModels.h"

#include <ostream>

namespace norvel {

// Readable failure messages instead of gtest's byte dumps.
inline void PrintTo(const TradingPosition& p, std::ostream* os) {
    *os << "{id " << p.id << ", " << (p.side == TradingPosition::Side::Short ? "short" : "long") << ", open "
        << p.openTime << ", close " << (p.closeTime ? std::to_string(*p.closeTime) : "-") << ", entry "
        << p.entryPrice << ", exit " << (p.exitPrice ? std::to_string(*p.exitPrice) : "-") << ", peak "
        << p.peakSize << ", pnl " << p.realizedPnl << ", funding " << p.fundingPnl << ", commissions {";
    for (const auto& [asset, amount] : p.commissions)
        *os << asset << ": " << amount << " ";
    *os << "}}";
}

// The "ns" is fixed text, so it fits only while dayStart counts in nanoseconds.
inline void PrintTo(const PlannedPositionDay& d, std::ostream* os) {
    *os << "{" << d.dayKey << " @" << d.dayStart.time_since_epoch().count() << "ns:";
    for (const auto& s : d.symbols)
        *os << " " << s;
    *os << "}";
}

} // namespace norvel
