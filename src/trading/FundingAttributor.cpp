#include "trading/FundingAttributor.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

namespace norvel {

namespace {

bool isOpenAt(const TradingPosition& position, std::int64_t time) {
    return position.openTime <= time && (!position.closeTime || time < *position.closeTime);
}

bool closedBy(const TradingPosition& position, std::int64_t time) {
    return position.closeTime && *position.closeTime <= time;
}

} // namespace

std::vector<TradingPosition> FundingAttributor::attach(const std::vector<TradingPosition>& positions,
                                                       const std::vector<FundingEvent>& funding) {
    if (funding.empty())
        return positions;

    std::unordered_map<std::string_view, std::vector<const TradingPosition*>> positionsBySymbol;
    for (const TradingPosition& position : positions)
        positionsBySymbol[position.symbol].push_back(&position);

    std::unordered_map<std::string_view, std::vector<const FundingEvent*>> paymentsBySymbol;
    for (const FundingEvent& payment : funding) {
        // A NaN or infinite payment would wipe out the position's real funding.
        if (std::isfinite(payment.amount))
            paymentsBySymbol[payment.symbol].push_back(&payment);
    }

    // Positions sharing an id share one total.
    std::unordered_map<std::string_view, double> totals;
    for (auto& [symbol, payments] : paymentsBySymbol) {
        const auto found = positionsBySymbol.find(symbol);
        if (found == positionsBySymbol.end())
            continue;
        std::vector<const TradingPosition*>& candidates = found->second;
        std::sort(candidates.begin(), candidates.end(), [](const auto* a, const auto* b) {
            return a->openTime != b->openTime ? a->openTime < b->openTime : a->id < b->id;
        });
        // The amount orders equal times only so that the sums come out bit for bit the same every run.
        std::sort(payments.begin(), payments.end(), [](const auto* a, const auto* b) {
            return a->time != b->time ? a->time < b->time : a->amount < b->amount;
        });

        // Payments come in time order, so a position closed before one payment is closed for every later
        // one: the first live candidate only moves forward. This takes the same position as scanning the
        // candidates from the start for each payment.
        std::size_t firstLive = 0;
        std::size_t openedCount = 0;
        for (const FundingEvent* payment : payments) {
            while (openedCount < candidates.size() && candidates[openedCount]->openTime <= payment->time)
                ++openedCount;
            while (firstLive < openedCount && closedBy(*candidates[firstLive], payment->time))
                ++firstLive;
            if (firstLive < openedCount && isOpenAt(*candidates[firstLive], payment->time))
                totals[candidates[firstLive]->id] += payment->amount;
        }
    }

    std::vector<TradingPosition> result = positions;
    for (TradingPosition& position : result) {
        if (const auto total = totals.find(position.id); total != totals.end())
            position.fundingPnl = total->second;
    }
    return result;
}

} // namespace norvel
