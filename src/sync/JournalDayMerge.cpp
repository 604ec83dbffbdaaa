#include "sync/JournalDayMerge.h"

#include "core/Crypto.h"
#include "core/JournalSyncEncoding.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace norvel {

namespace {

// An item with a verdict or a note is the trader's words even when tag, body and pictures are
// blank: only an item with nothing at all may be dropped by a merge.
bool isBlank(const JournalItem& item) {
    return item.isEmpty() && !item.review;
}

// Whole seconds, as every file holds them: a computer comparing its own version (still to the
// nanosecond in memory) with the other's must decide as the other computer does.
std::int64_t editSecond(TimePoint time) {
    return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}

} // namespace

std::uint64_t JournalEntryMerge::itemPart(const JournalItem& item) {
    return JournalDayPrint::itemPart(item);
}

std::uint64_t JournalEntryMerge::titlePart(const std::string& title) {
    return JournalDayPrint::titlePart(title);
}

std::vector<std::uint64_t> JournalEntryMerge::parts(const JournalEntry& entry) {
    std::vector<std::uint64_t> result;
    result.reserve(entry.items.size() + 1);
    result.push_back(titlePart(entry.title));
    for (const JournalItem& item : entry.items)
        result.push_back(itemPart(item));
    std::sort(result.begin(), result.end());
    return result;
}

Uuid JournalEntryMerge::keptVersionID(const JournalItem& losing) {
    const std::vector<std::uint8_t> digest = sha256Bytes("kept version\n" + JournalSyncEncoding::encode(losing));
    Uuid id;
    std::copy_n(digest.begin(), id.bytes.size(), id.bytes.begin());
    // Version 8 (made here, not random) and the standard variant.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x80);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

JournalEntryMergeResult JournalEntryMerge::merge(const JournalEntry& local, const JournalEntry& remote,
                                                 const std::vector<std::uint64_t>* agreed, bool keepBlankItems) {
    if (local.id != remote.id)
        throw std::logic_error("Only versions of the same entry may merge");

    // The older version keeps its item order; on a tie the local one does.
    const bool localPrimary = local.createdAt <= remote.createdAt;
    const JournalEntry& primary = localPrimary ? local : remote;
    const JournalEntry& secondary = localPrimary ? remote : local;
    // The newer edit wins what both changed. Two edits of one second are told apart by their
    // content alone, so that both computers choose the same winner whichever of them merges.
    const std::int64_t localSecond = editSecond(local.updatedAt);
    const std::int64_t remoteSecond = editSecond(remote.updatedAt);
    const bool remoteWins =
        remoteSecond != localSecond
            ? remoteSecond > localSecond
            : JournalSyncEncoding::canonicalData(remote) > JournalSyncEncoding::canonicalData(local);
    const JournalEntry& winner = remoteWins ? remote : local;
    const JournalEntry& loser = remoteWins ? local : remote;
    const auto winsItem = [&](const JournalItem& fromWinner, const JournalItem& fromLoser) {
        if (remoteSecond != localSecond)
            return true;
        return JournalSyncEncoding::encode(fromWinner) > JournalSyncEncoding::encode(fromLoser);
    };
    // Unchanged since both last agreed: the other side's version, or its removal, is the news.
    const auto unchanged = [&](std::uint64_t part) {
        return agreed && std::binary_search(agreed->begin(), agreed->end(), part);
    };

    JournalEntryMergeResult result;
    JournalMergeTally& tally = result.tally;
    const bool remoteIsPrimary = &primary == &remote;

    std::map<Uuid, JournalItem> byID;
    std::vector<Uuid> order;
    order.reserve(primary.items.size() + secondary.items.size());
    for (const JournalItem& item : primary.items) {
        // A duplicated id within one version keeps its first position and its last content.
        if (byID.insert_or_assign(item.id, item).second)
            order.push_back(item.id);
    }
    const std::set<Uuid> primaryIDs(order.begin(), order.end());
    const bool secondaryIsWinner = &secondary == &winner;
    std::set<Uuid> onBothSides;
    std::map<Uuid, JournalItem> kept; // winning id -> the losing version kept after it
    for (const JournalItem& item : secondary.items) {
        const auto it = byID.find(item.id);
        if (it == byID.end()) {
            // Only on this side: new here, unless the other side removed it unchanged.
            if (unchanged(itemPart(item))) {
                if (remoteIsPrimary)
                    ++tally.removed;
                continue;
            }
            if (!remoteIsPrimary && !isBlank(item))
                ++tally.taken;
            byID.emplace(item.id, item);
            order.push_back(item.id);
            continue;
        }
        onBothSides.insert(item.id);
        if (it->second == item)
            continue;
        // `it->second` came from the primary side, `item` from the secondary side.
        if (unchanged(itemPart(it->second))) {
            if (!remoteIsPrimary)
                ++tally.taken;
            it->second = item;
            continue;
        }
        if (unchanged(itemPart(item))) {
            if (remoteIsPrimary)
                ++tally.taken;
            continue;
        }
        const JournalItem& fromWinner = secondaryIsWinner ? item : it->second;
        const JournalItem& fromLoser = secondaryIsWinner ? it->second : item;
        const bool winnerSideWins = winsItem(fromWinner, fromLoser);
        JournalItem winning = winnerSideWins ? fromWinner : fromLoser;
        JournalItem losing = winnerSideWins ? fromLoser : fromWinner;
        if (!isBlank(losing)) {
            ++tally.keptBoth;
            JournalItem copy = losing;
            copy.id = keptVersionID(losing);
            kept.insert_or_assign(item.id, std::move(copy));
            result.losingItems.push_back(std::move(losing));
        } else if (winnerSideWins == (&winner == &remote)) {
            ++tally.taken;
        }
        it->second = std::move(winning);
    }
    for (const Uuid& id : order) {
        if (!primaryIDs.contains(id) || onBothSides.contains(id))
            continue;
        // Only on the primary side: removed below where unchanged, else new on that side.
        if (unchanged(itemPart(byID.at(id))))
            tally.removed += remoteIsPrimary ? 0 : 1;
        else if (remoteIsPrimary && !isBlank(byID.at(id)))
            ++tally.taken;
    }
    if (agreed) {
        // Only on the primary side and unchanged there: the secondary side removed it.
        std::erase_if(order, [&](const Uuid& id) {
            return primaryIDs.contains(id) && !onBothSides.contains(id) && unchanged(itemPart(byID.at(id)));
        });
    }

    std::vector<JournalItem> items;
    items.reserve(order.size() + kept.size());
    std::set<Uuid> present;
    for (const Uuid& id : order) {
        items.push_back(byID.at(id));
        present.insert(id);
    }
    for (auto& keptPair : kept) {
        // Named references, not a structured binding: clang 14 cannot capture one in a lambda.
        const Uuid& winningID = keptPair.first;
        JournalItem& copy = keptPair.second;
        // Already in the day when an earlier merge kept the same version: moved, not doubled.
        if (!present.insert(copy.id).second) {
            const auto earlier = std::find_if(items.begin(), items.end(),
                                              [&](const JournalItem& item) { return item.id == copy.id; });
            copy = std::move(*earlier);
            items.erase(earlier);
        }
        const auto after = std::find_if(items.begin(), items.end(),
                                        [&](const JournalItem& item) { return item.id == winningID; });
        items.insert(after == items.end() ? after : after + 1, std::move(copy));
    }
    if (items.empty()) {
        JournalItem blank;
        blank.id = Uuid::generate();
        items.push_back(std::move(blank));
    } else if (!keepBlankItems && !std::all_of(items.begin(), items.end(), isBlank)) {
        std::erase_if(items, isBlank);
    }

    const std::string localTitle = trimCopy(local.title);
    const std::string remoteTitle = trimCopy(remote.title);
    std::string title;
    if (localTitle == remoteTitle) {
        title = primary.title;
    } else if (unchanged(titlePart(local.title))) {
        title = remote.title;
        ++tally.taken;
    } else if (unchanged(titlePart(remote.title))) {
        title = local.title;
    } else if (localTitle.empty()) {
        title = remote.title;
        ++tally.taken;
    } else if (remoteTitle.empty()) {
        title = local.title;
    } else {
        title = winner.title;
        result.losingTitle = loser.title;
        ++tally.titlesDecided;
    }

    result.merged.id = local.id;
    result.merged.date = winner.date;
    result.merged.title = std::move(title);
    result.merged.items = std::move(items);
    result.merged.createdAt = std::min(local.createdAt, remote.createdAt);
    result.merged.updatedAt = std::max(local.updatedAt, remote.updatedAt);
    return result;
}

} // namespace norvel

namespace norvel {

namespace {

using DayLineage = JournalEntryMerge::DayLineage;

// Whether some version held `print`'s day exactly.
bool seenWhole(const DayLineage& seen, std::uint64_t whole) {
    return std::any_of(seen.begin(), seen.end(), [&](const auto& version) { return version && version->whole == whole; });
}

// Whether every version from `first` on held the day, and as `held` says.
template <typename Held>
bool heldSince(const DayLineage& seen, std::size_t first, Held held) {
    for (std::size_t k = first; k < seen.size(); ++k)
        if (!seen[k] || !held(*seen[k]))
            return false;
    return first < seen.size();
}

struct DayBase {
    std::vector<std::uint64_t> agreed;
    // The oldest version the other side's day may descend from; none when it descends from none known.
    std::optional<std::size_t> first;
};

// What both sides of a day last shared, told from the versions this side wrote or read.
DayBase baseOf(const JournalDayPrint& mine, const JournalDayPrint& theirs, const DayLineage& seen) {
    DayBase base;
    const auto seenItem = [&](const Uuid& id, std::uint64_t part) {
        return std::any_of(seen.begin(), seen.end(),
                           [&](const auto& version) { return version && version->holds(id, part); });
    };
    // What the other side holds as a version here held it, it did not change since.
    std::vector<std::pair<Uuid, std::uint64_t>> unchanged;
    for (const auto& [id, part] : theirs.items) {
        if (seenItem(id, part)) {
            unchanged.emplace_back(id, part);
            base.agreed.push_back(part);
        }
    }
    const bool titleUnchanged = std::any_of(seen.begin(), seen.end(), [&](const auto& version) {
        return version && version->title == theirs.title;
    });
    if (titleUnchanged)
        base.agreed.push_back(theirs.title);
    // It descends from a version that held all of that, with no edit newer than its own. Where it holds
    // no item as a version here held it, nothing tells which of several: none is taken for its base (a
    // title most versions share tells nothing either). A lone version is the one both last shared.
    const bool known = !unchanged.empty() || seen.size() == 1;
    for (std::size_t k = 0; k < seen.size() && !base.first && known; ++k) {
        const auto& version = seen[k];
        if (!version || version->updatedSecond > theirs.updatedSecond)
            continue;
        if (titleUnchanged && version->title != theirs.title)
            continue;
        if (std::all_of(unchanged.begin(), unchanged.end(),
                        [&](const auto& item) { return version->holds(item.first, item.second); }))
            base.first = k;
    }
    if (base.first) {
        // What this side holds as every version since held it, the other side saw.
        for (const auto& [id, part] : mine.items)
            if (heldSince(seen, *base.first, [&, &id = id, &part = part](const JournalDayPrint& v) { return v.holds(id, part); }))
                base.agreed.push_back(part);
        if (heldSince(seen, *base.first, [&](const JournalDayPrint& v) { return v.title == mine.title; }))
            base.agreed.push_back(mine.title);
    }
    // Per item, matched by its id: one the other side holds too, that this side has held as it holds it
    // ever since it first came here (each version before lacked it), is what the other side's version of
    // it was made from, whichever version the rest of that file descends from.
    for (const auto& [id, part] : mine.items) {
        if (!theirs.holdsItem(id))
            continue;
        std::size_t since = 0;
        while (since < seen.size() && !(seen[since] && seen[since]->holdsItem(id)))
            ++since;
        if (since == 0 || since == seen.size())
            continue;
        if (heldSince(seen, since, [&, &id = id, &part = part](const JournalDayPrint& v) { return v.holds(id, part); }))
            base.agreed.push_back(part);
    }
    // An item this side holds as a file taken in from the other side held it: the other side had it, so
    // its different version now is a change made from it (this side's copy came from there).
    for (const auto& [id, part] : mine.items)
        if (std::any_of(seen.begin(), seen.end(), [&, &id = id, &part = part](const auto& version) {
                return version && version->takenIn && version->holds(id, part);
            }))
            base.agreed.push_back(part);
    std::sort(base.agreed.begin(), base.agreed.end());
    base.agreed.erase(std::unique(base.agreed.begin(), base.agreed.end()), base.agreed.end());
    return base;
}

} // namespace

std::vector<JournalEntry> JournalEntryMerge::mergeJournal(const std::vector<JournalEntry>& mine,
                                                          const std::vector<JournalEntry>& theirs,
                                                          const std::function<DayLineage(const Uuid&)>& seen,
                                                          std::vector<JournalEntryMergeResult>* merges,
                                                          JournalMergeTally* tally) {
    JournalMergeTally counted;
    // A whole day added or removed counts as its items.
    const auto itemsOf = [](const JournalEntry& day) {
        return std::max<std::size_t>(1, std::count_if(day.items.begin(), day.items.end(),
                                                      [](const JournalItem& item) { return !isBlank(item); }));
    };
    std::map<Uuid, const JournalEntry*> theirsByID;
    std::int64_t theirNewest = std::numeric_limits<std::int64_t>::min();
    for (const JournalEntry& day : theirs) {
        theirsByID.emplace(day.id, &day);
        theirNewest = std::max(theirNewest, editSecond(day.updatedAt));
    }
    std::set<Uuid> mineIDs;
    for (const JournalEntry& day : mine)
        mineIDs.insert(day.id);
    const auto same = [](const JournalEntry& a, const JournalEntry& b) {
        return a == b || JournalSyncEncoding::canonicalData(a) == JournalSyncEncoding::canonicalData(b);
    };

    // The days both hold differently first: they tell which versions the other file may descend from.
    std::map<Uuid, JournalEntry> decided;
    std::size_t fileFirst = 0;
    bool fileKnown = true;
    std::set<Uuid> taken;
    for (const JournalEntry& day : mine) {
        const auto other = theirsByID.find(day.id);
        if (other == theirsByID.end() || !taken.insert(day.id).second)
            continue;
        const JournalEntry& their = *other->second;
        if (same(day, their))
            continue;
        const DayLineage lineage = seen(day.id);
        const JournalDayPrint theirPrint = JournalDayPrint::of(their);
        // Just as a version here held it: nothing changed there since, this side's day stands.
        if (seenWhole(lineage, theirPrint.whole)) {
            decided.emplace(day.id, day);
            continue;
        }
        const DayBase base = baseOf(JournalDayPrint::of(day), theirPrint, lineage);
        if (base.first)
            fileFirst = std::max(fileFirst, *base.first);
        else
            fileKnown = false;
        JournalEntryMergeResult result = merge(day, their, &base.agreed, true);
        keepBothTitles(result);
        counted += result.tally;
        decided.emplace(day.id, result.merged);
        if (merges)
            merges->push_back(std::move(result));
    }

    std::vector<JournalEntry> merged;
    merged.reserve(std::max(mine.size(), theirs.size()));
    taken.clear();
    for (const JournalEntry& day : mine) {
        if (!taken.insert(day.id).second)
            continue;
        if (const auto done = decided.find(day.id); done != decided.end()) {
            merged.push_back(std::move(done->second));
            continue;
        }
        if (theirsByID.count(day.id)) {
            merged.push_back(day);
            continue;
        }
        // Not in the other file: removed there only where it shows it saw the day as this side holds it,
        // neither made before it nor from a version older than it.
        const JournalDayPrint print = JournalDayPrint::of(day);
        const bool removedThere =
            fileKnown && print.updatedSecond <= theirNewest &&
            heldSince(seen(day.id), fileFirst, [&](const JournalDayPrint& v) { return v.whole == print.whole; });
        if (!removedThere)
            merged.push_back(day);
        else
            counted.removed += itemsOf(day);
    }
    for (const JournalEntry& their : theirs) {
        if (mineIDs.count(their.id) || !taken.insert(their.id).second)
            continue;
        // Removed here: it stays removed when the other side holds it as a version here held it.
        if (!seenWhole(seen(their.id), JournalDayPrint::of(their).whole)) {
            merged.push_back(their);
            counted.taken += itemsOf(their);
        }
    }
    if (tally)
        *tally = counted;
    return merged;
}

void JournalEntryMerge::keepBothTitles(JournalEntryMergeResult& result) {
    if (!result.losingTitle)
        return;
    static constexpr std::string_view between = " / ";
    const auto partsOf = [](const std::string& title) {
        std::vector<std::string> parts;
        for (std::size_t from = 0;;) {
            const std::size_t at = title.find(between, from);
            const std::size_t length = at == std::string::npos ? std::string::npos : at - from;
            std::string part = trimCopy(std::string_view(title).substr(from, length));
            if (!part.empty() && std::find(parts.begin(), parts.end(), part) == parts.end())
                parts.push_back(std::move(part));
            if (at == std::string::npos)
                return parts;
            from = at + between.size();
        }
    };
    std::vector<std::string> held = partsOf(result.merged.title);
    std::string title = trimCopy(result.merged.title);
    for (std::string& part : partsOf(*result.losingTitle)) {
        if (std::find(held.begin(), held.end(), part) != held.end())
            continue;
        title += std::string(between) + part;
        held.push_back(std::move(part));
    }
    result.merged.title = std::move(title);
    if (result.tally.titlesDecided) {
        --result.tally.titlesDecided;
        ++result.tally.titlesKeptBoth;
    }
}

std::function<DayLineage(const Uuid&)> JournalEntryMerge::onlyVersion(const std::vector<JournalEntry>* days) {
    if (!days)
        return [](const Uuid&) { return DayLineage(); };
    auto prints = std::make_shared<std::map<Uuid, JournalDayPrint>>();
    for (const JournalEntry& day : *days)
        prints->emplace(day.id, JournalDayPrint::of(day));
    return [prints](const Uuid& id) {
        const auto found = prints->find(id);
        return DayLineage{found == prints->end() ? std::nullopt : std::optional(found->second)};
    };
}

} // namespace norvel
