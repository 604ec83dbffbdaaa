#include "trading/PositionAggregator.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <unordered_map>

namespace norvel {

namespace {

struct SessionBuilder {
    std::string symbol;
    std::string positionSide;
    std::int64_t openTime = 0;
    std::int64_t firstFillID = 0;
    TradingPosition::Side side = TradingPosition::Side::Long;
    std::optional<std::int64_t> closeTime;
    double peakSize = 0;
    double realizedPnl = 0;
    double entryNotional = 0;
    double entryQty = 0;
    double exitNotional = 0;
    double exitQty = 0;
    std::map<std::string, double> commissions;

    TradingPosition build() const {
        TradingPosition position;
        position.id =
            symbol + "|" + positionSide + "|" + std::to_string(openTime) + "|" + std::to_string(firstFillID);
        position.symbol = symbol;
        position.side = side;
        position.openTime = openTime;
        position.closeTime = closeTime;
        position.entryPrice = entryQty > 0 ? entryNotional / entryQty : 0;
        if (exitQty > 0)
            position.exitPrice = exitNotional / exitQty;
        position.peakSize = peakSize;
        position.realizedPnl = realizedPnl;
        position.commissions = commissions;
        return position;
    }
};

// A lane refers to the caller's fills instead of copying them; time and id sit beside the pointer so
// that the sort touches the fill itself only on ties.
struct LaneFill {
    std::int64_t time;
    std::int64_t id;
    const TradingFill* fill;
};

// (time, id) decide; the remaining fields only order duplicates of one trade, so that the result does
// not depend on the order in which the venue delivered them.
bool walksBefore(const LaneFill& a, const LaneFill& b) {
    if (a.time != b.time)
        return a.time < b.time;
    if (a.id != b.id)
        return a.id < b.id;
    const TradingFill& x = *a.fill;
    const TradingFill& y = *b.fill;
    return std::tie(x.side, x.qty, x.price, x.realizedPnl, x.commission, x.commissionAsset, x.effect,
                    x.symbol, x.positionSide,
                    x.quoteQty) < std::tie(y.side, y.qty, y.price, y.realizedPnl, y.commission,
                                           y.commissionAsset, y.effect, y.symbol, y.positionSide, y.quoteQty);
}

// A fill with a NaN or infinite number would poison every sum of its position and, through the
// snapshot, make the stored file unreadable.
bool isUsable(const TradingFill& fill) {
    return fill.qty > 0 && std::isfinite(fill.qty) && std::isfinite(fill.price) &&
           std::isfinite(fill.commission) && std::isfinite(fill.realizedPnl);
}

void addCommission(SessionBuilder& session, const TradingFill& fill) {
    if (fill.commission != 0)
        session.commissions[fill.commissionAsset] += fill.commission;
}

SessionBuilder openSession(const TradingFill& fill, double newSize) {
    SessionBuilder session;
    session.symbol = fill.symbol;
    session.positionSide = fill.positionSide;
    session.openTime = fill.time;
    session.firstFillID = fill.id;
    session.side = newSize > 0 ? TradingPosition::Side::Long : TradingPosition::Side::Short;
    session.peakSize = std::fabs(newSize);
    return session;
}

std::vector<TradingPosition> walkLane(std::vector<LaneFill> lane) {
    std::sort(lane.begin(), lane.end(), walksBefore);

    std::vector<TradingPosition> positions;
    double runningSize = 0;
    double cumulativeVolume = 0;
    std::optional<SessionBuilder> open;

    for (const LaneFill& entry : lane) {
        const TradingFill& fill = *entry.fill;
        const double signedQty = fill.side == "BUY" ? fill.qty : -fill.qty;
        double newSize = runningSize + signedQty;
        cumulativeVolume += std::fabs(signedQty);
        // Sums of partial fills rarely land exactly on zero; the tolerance grows with the traded volume.
        const double tolerance = std::max(1e-9 * cumulativeVolume, 1e-12);
        if (std::fabs(newSize) <= tolerance)
            newSize = 0;
        if (newSize == runningSize)
            continue;

        if (!open) {
            // Closes a position opened before the window: nothing of it can be rebuilt.
            if (fill.effect == TradingFill::Effect::Close)
                continue;
            open = openSession(fill, newSize);
            open->entryNotional = fill.price * fill.qty;
            open->entryQty = fill.qty;
            open->realizedPnl = fill.realizedPnl;
            addCommission(*open, fill);
            runningSize = newSize;
            continue;
        }

        open->realizedPnl += fill.realizedPnl;
        addCommission(*open, fill);
        const double absQty = std::fabs(signedQty);
        const bool adds = (signedQty > 0) == (runningSize > 0);
        if (adds) {
            open->entryNotional += fill.price * absQty;
            open->entryQty += absQty;
        } else {
            const double closingQty = std::min(absQty, std::fabs(runningSize));
            open->exitNotional += fill.price * closingQty;
            open->exitQty += closingQty;
        }

        if (newSize == 0) {
            open->closeTime = fill.time;
            positions.push_back(open->build());
            open.reset();
        } else if ((newSize > 0) == (runningSize > 0)) {
            open->peakSize = std::max(open->peakSize, std::fabs(newSize));
        } else {
            // Crossing zero: the fill's whole profit and fee stay with the position it closed.
            open->closeTime = fill.time;
            positions.push_back(open->build());
            open = openSession(fill, newSize);
            open->entryNotional = fill.price * std::fabs(newSize);
            open->entryQty = std::fabs(newSize);
        }
        runningSize = newSize;
    }

    if (open)
        positions.push_back(open->build());
    return positions;
}

} // namespace

std::vector<TradingPosition> PositionAggregator::aggregate(const std::vector<TradingFill>& fills) {
    std::unordered_map<std::string, std::size_t> laneIndex;
    std::vector<std::vector<LaneFill>> lanes;
    std::string key;
    for (const TradingFill& fill : fills) {
        if (!isUsable(fill))
            continue;
        key.assign(fill.symbol).append("|").append(fill.positionSide);
        auto [it, inserted] = laneIndex.try_emplace(key, lanes.size());
        if (inserted)
            lanes.emplace_back();
        lanes[it->second].push_back({fill.time, fill.id, &fill});
    }

    std::vector<std::pair<std::string_view, std::size_t>> laneOrder(laneIndex.begin(), laneIndex.end());
    std::sort(laneOrder.begin(), laneOrder.end());

    std::vector<TradingPosition> positions;
    for (const auto& [laneKey, index] : laneOrder) {
        std::vector<TradingPosition> lanePositions = walkLane(std::move(lanes[index]));
        std::move(lanePositions.begin(), lanePositions.end(), std::back_inserter(positions));
    }
    std::stable_sort(
        positions.begin(), positions.end(),
        [](const TradingPosition& a, const TradingPosition& b) { return a.openTime < b.openTime; });
    return positions;
}

} // namespace norvel
