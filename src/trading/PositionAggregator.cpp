#include "trading/PositionAggregator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace norvel {

namespace {

// Commission assets are few (USDT, BNB, ...); sessions sum them by index and name them when built.
class AssetTable {
  public:
    std::uint32_t indexOf(std::string_view asset) {
        if (!names_.empty() && names_[last_] == asset)
            return last_;
        auto [it, inserted] = indices_.try_emplace(asset, static_cast<std::uint32_t>(names_.size()));
        if (inserted)
            names_.push_back(asset);
        last_ = it->second;
        return last_;
    }
    std::string_view name(std::uint32_t index) const { return names_[index]; }

  private:
    std::vector<std::string_view> names_;
    std::unordered_map<std::string_view, std::uint32_t> indices_;
    std::uint32_t last_ = 0;
};

// What the walk needs of a fill, copied out once per lane so that sorting and walking the lane stay in a
// small, cache-resident buffer instead of jumping around the caller's (shuffled) fills.
struct LaneFill {
    std::int64_t time;
    std::int64_t id;
    double signedQty; // positive buys, negative sells
    double price;
    double realizedPnl;
    double commission;
    std::uint32_t commissionAsset;
    bool closes; // effect is Close
    const TradingFill* fill;
};

// The lane key fixes symbol and position side unless one of them holds a "|"; a lane whose fills all
// share one pair takes the names from its first fill and never has to look at the others for them.
struct LaneNames {
    const TradingFill* first = nullptr;
    bool mixed = false;
};

struct CommissionSum {
    std::uint32_t asset;
    double sum;
};

// One position while it is walked. Only one is open at a time, so the commission sums of a session
// occupy one contiguous run of a shared list: sessions stay plain values until the positions are built.
struct SessionBuilder {
    const TradingFill* names = nullptr; // a fill with the session's symbol and position side
    std::int64_t openTime = 0;
    std::int64_t firstFillID = 0;
    std::int64_t closeTime = 0;
    bool closed = false;
    TradingPosition::Side side = TradingPosition::Side::Long;
    double peakSize = 0;
    double realizedPnl = 0;
    double entryNotional = 0;
    double entryQty = 0;
    double exitNotional = 0;
    double exitQty = 0;
    std::size_t commissionsBegin = 0;
    std::size_t commissionsEnd = 0;

    // Fills a default-constructed position in place: the result holds hundreds of thousands of them.
    void build(const std::vector<CommissionSum>& commissionSums, const AssetTable& assets,
               TradingPosition& position) const {
        const std::string& symbol = names->symbol;
        const std::string& positionSide = names->positionSide;
        const std::string open = std::to_string(openTime);
        const std::string first = std::to_string(firstFillID);
        position.id.reserve(symbol.size() + positionSide.size() + open.size() + first.size() + 3);
        position.id.append(symbol).append("|").append(positionSide).append("|").append(open).append("|");
        position.id.append(first);
        position.symbol = symbol;
        position.side = side;
        position.openTime = openTime;
        if (closed)
            position.closeTime = closeTime;
        position.entryPrice = entryQty > 0 ? entryNotional / entryQty : 0;
        if (exitQty > 0)
            position.exitPrice = exitNotional / exitQty;
        position.peakSize = peakSize;
        position.realizedPnl = realizedPnl;
        for (std::size_t i = commissionsBegin; i < commissionsEnd; ++i)
            position.commissions.emplace(assets.name(commissionSums[i].asset), commissionSums[i].sum);
    }
};

struct WalkOutput {
    std::vector<SessionBuilder> sessions; // lane by lane, each lane in the order its positions ended
    std::vector<CommissionSum> commissionSums;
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

void addCommission(SessionBuilder& session, std::vector<CommissionSum>& commissionSums,
                   const LaneFill& fill) {
    if (fill.commission == 0)
        return;
    for (std::size_t i = session.commissionsBegin; i < commissionSums.size(); ++i) {
        if (commissionSums[i].asset == fill.commissionAsset) {
            commissionSums[i].sum += fill.commission;
            return;
        }
    }
    commissionSums.push_back({fill.commissionAsset, fill.commission});
}

SessionBuilder openSession(const LaneFill& fill, const LaneNames& names, double newSize,
                           std::size_t commissionsBegin) {
    SessionBuilder session;
    session.names = names.mixed ? fill.fill : names.first;
    session.openTime = fill.time;
    session.firstFillID = fill.id;
    session.side = newSize > 0 ? TradingPosition::Side::Long : TradingPosition::Side::Short;
    session.peakSize = std::fabs(newSize);
    session.commissionsBegin = commissionsBegin;
    return session;
}

void finish(SessionBuilder& session, WalkOutput& out) {
    session.commissionsEnd = out.commissionSums.size();
    out.sessions.push_back(session);
}

void walkLane(std::span<LaneFill> lane, const LaneNames& names, WalkOutput& out) {
    std::sort(lane.begin(), lane.end(), walksBefore);

    double runningSize = 0;
    double cumulativeVolume = 0;
    std::optional<SessionBuilder> open;

    for (const LaneFill& fill : lane) {
        double newSize = runningSize + fill.signedQty;
        cumulativeVolume += std::fabs(fill.signedQty);
        // Sums of partial fills rarely land exactly on zero; the tolerance grows with the traded volume.
        const double tolerance = std::max(1e-9 * cumulativeVolume, 1e-12);
        if (std::fabs(newSize) <= tolerance)
            newSize = 0;
        if (newSize == runningSize)
            continue;

        if (!open) {
            // Closes a position opened before the window: nothing of it can be rebuilt.
            if (fill.closes)
                continue;
            open = openSession(fill, names, newSize, out.commissionSums.size());
            const double qty = std::fabs(fill.signedQty);
            open->entryNotional = fill.price * qty;
            open->entryQty = qty;
            open->realizedPnl = fill.realizedPnl;
            addCommission(*open, out.commissionSums, fill);
            runningSize = newSize;
            continue;
        }

        open->realizedPnl += fill.realizedPnl;
        addCommission(*open, out.commissionSums, fill);
        const double absQty = std::fabs(fill.signedQty);
        const bool adds = (fill.signedQty > 0) == (runningSize > 0);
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
            open->closed = true;
            finish(*open, out);
            open.reset();
        } else if ((newSize > 0) == (runningSize > 0)) {
            open->peakSize = std::max(open->peakSize, std::fabs(newSize));
        } else {
            // Crossing zero: the fill's whole profit and fee stay with the position it closed.
            open->closeTime = fill.time;
            open->closed = true;
            finish(*open, out);
            open = openSession(fill, names, newSize, out.commissionSums.size());
            open->entryNotional = fill.price * std::fabs(newSize);
            open->entryQty = std::fabs(newSize);
        }
        runningSize = newSize;
    }

    if (open)
        finish(*open, out);
}

} // namespace

std::vector<TradingPosition> PositionAggregator::aggregate(const std::vector<TradingFill>& fills) {
    // The lane of every usable fill, and the size of every lane.
    constexpr std::size_t kSkipped = SIZE_MAX;
    std::unordered_map<std::string, std::size_t> laneIndex;
    std::vector<std::size_t> laneOfFill(fills.size(), kSkipped);
    std::vector<std::size_t> laneSizes;
    std::vector<LaneNames> laneNames;
    std::string key;
    for (std::size_t i = 0; i < fills.size(); ++i) {
        const TradingFill& fill = fills[i];
        if (!isUsable(fill))
            continue;
        key.assign(fill.symbol).append("|").append(fill.positionSide);
        auto [it, inserted] = laneIndex.try_emplace(key, laneSizes.size());
        if (inserted) {
            laneSizes.push_back(0);
            laneNames.push_back({&fill, false});
        } else if (fill.symbol.size() != laneNames[it->second].first->symbol.size()) {
            laneNames[it->second].mixed = true;
        }
        laneOfFill[i] = it->second;
        ++laneSizes[it->second];
    }

    // Fill indices grouped by lane (counting sort, input order kept within a lane).
    std::vector<std::size_t> laneStart(laneSizes.size() + 1, 0);
    for (std::size_t lane = 0; lane < laneSizes.size(); ++lane)
        laneStart[lane + 1] = laneStart[lane] + laneSizes[lane];
    std::vector<std::size_t> fillsByLane(laneStart.back());
    std::vector<std::size_t> next(laneStart.begin(), laneStart.end() - 1);
    for (std::size_t i = 0; i < fills.size(); ++i) {
        if (laneOfFill[i] != kSkipped)
            fillsByLane[next[laneOfFill[i]]++] = i;
    }

    std::vector<std::pair<std::string_view, std::size_t>> laneOrder(laneIndex.begin(), laneIndex.end());
    std::sort(laneOrder.begin(), laneOrder.end());

    // One lane at a time through a buffer that stays in cache, instead of a copy of every fill at once.
    AssetTable assets;
    WalkOutput walked;
    std::vector<LaneFill> buffer;
    for (const auto& [laneKey, lane] : laneOrder) {
        buffer.clear();
        const std::size_t* indices = fillsByLane.data() + laneStart[lane];
        const std::size_t count = laneSizes[lane];
        for (std::size_t k = 0; k < count; ++k) {
            if (k + 8 < count)
                __builtin_prefetch(&fills[indices[k + 8]]);
            const TradingFill& fill = fills[indices[k]];
            buffer.push_back({fill.time, fill.id, fill.side == "BUY" ? fill.qty : -fill.qty, fill.price,
                              fill.realizedPnl, fill.commission, assets.indexOf(fill.commissionAsset),
                              fill.effect == TradingFill::Effect::Close, &fill});
        }
        walkLane(buffer, laneNames[lane], walked);
    }

    // Order by openTime, equal times in lane order; each position is built once, in its final place.
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    order.reserve(walked.sessions.size());
    for (std::size_t i = 0; i < walked.sessions.size(); ++i)
        order.emplace_back(walked.sessions[i].openTime, i);
    std::sort(order.begin(), order.end());
    std::vector<TradingPosition> positions;
    positions.reserve(order.size());
    for (const auto& [openTime, index] : order)
        walked.sessions[index].build(walked.commissionSums, assets, positions.emplace_back());
    return positions;
}

} // namespace norvel
