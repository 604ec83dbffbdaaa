#include "core/JournalEntryMerge.h"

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
// One part of a day (an item, or its title) as a version held it; none where it held no such part.
using PartOf = std::function<std::optional<std::uint64_t>(const JournalDayPrint&)>;

PartOf itemIn(const Uuid& id) {
    return [id](const JournalDayPrint& version) -> std::optional<std::uint64_t> {
        for (const auto& [item, part] : version.items)
            if (item == id)
                return part;
        return std::nullopt;
    };
}

std::optional<std::uint64_t> titleIn(const JournalDayPrint& version) {
    return version.title;
}

// Whether some version kept held the part so: the other side holds it as this side once did.
bool seenAs(const DayLineage& seen, const PartOf& partOf, std::uint64_t part) {
    return std::any_of(seen.begin(), seen.end(), [&](const auto& version) { return version && partOf(*version) == part; });
}

// Whether every version kept held the part so.
bool heldThroughout(const DayLineage& seen, const PartOf& partOf, std::uint64_t part) {
    return !seen.empty() &&
           std::all_of(seen.begin(), seen.end(), [&](const auto& version) { return version && partOf(*version) == part; });
}

// Whether this side's part is one the other side started from: held so since the part came here, and
// either every version kept held it, or none before held that part at all (it was made here or came
// with it), or it came in a file taken from there (the other side's words, not this side's).
bool unchangedSinceItCame(const DayLineage& seen, const PartOf& partOf, std::uint64_t part) {
    std::size_t first = 0;
    while (first < seen.size() && !(seen[first] && partOf(*seen[first]) == part))
        ++first;
    if (first == seen.size())
        return false;
    for (std::size_t k = first; k < seen.size(); ++k)
        if (!seen[k] || partOf(*seen[k]) != part)
            return false;
    return first == 0 || seen[first]->takenIn ||
           std::none_of(seen.begin(), seen.begin() + std::ptrdiff_t(first),
                        [&](const auto& version) { return version && partOf(*version); });
}

// The words of a text: runs of letters and digits apart from spaces, each character of a script
// written without spaces a word of its own.
std::vector<std::string_view> wordsOf(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte <= ' ') {
            ++at;
        } else if (byte < 0x80) {
            std::size_t end = at;
            while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ' &&
                   static_cast<unsigned char>(text[end]) < 0x80)
                ++end;
            words.push_back(text.substr(at, end - at));
            at = end;
        } else {
            std::size_t end = at + 1;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                ++end;
            words.push_back(text.substr(at, end - at));
            at = end;
        }
    }
    return words;
}

template <typename List>
bool inOrderWithin(const List& few, const List& many) {
    std::size_t at = 0;
    for (const auto& each : many)
        if (at < few.size() && few[at] == each)
            ++at;
    return at == few.size();
}

bool wordsWithin(std::string_view few, std::string_view many) {
    return inOrderWithin(wordsOf(few), wordsOf(many));
}

// The same day, though perhaps written out differently.
bool sameDay(const JournalEntry& a, const JournalEntry& b) {
    return a == b || JournalSyncEncoding::canonicalData(a) == JournalSyncEncoding::canonicalData(b);
}

// Whether `theirs` holds every word of `mine`, in order: it was made from it, and taking it loses nothing.
bool holdsEveryWordOf(const JournalItem& theirs, const JournalItem& mine) {
    if (mine.review && (!theirs.review || theirs.review->verdict != mine.review->verdict ||
                        !wordsWithin(mine.review->note, theirs.review->note)))
        return false;
    return wordsWithin(mine.tag, theirs.tag) && wordsWithin(mine.body, theirs.body) &&
           inOrderWithin(mine.imageFilenames, theirs.imageFilenames);
}

// What both sides of a day last shared, told item by item (and for the title) from the versions this side
// kept, as the parts `JournalEntryMerge::merge` takes for unchanged: this side's part where the other side's
// version stands, the other side's where this side's does, neither where each holds words the other never saw.
std::vector<std::uint64_t> agreedOf(const JournalEntry& mine, const JournalEntry& theirs, const DayLineage& seen) {
    std::vector<std::uint64_t> agreed;
    std::map<Uuid, const JournalItem*> theirItems;
    for (const JournalItem& item : theirs.items)
        theirItems.emplace(item.id, &item);
    std::set<Uuid> mineIDs;
    for (const JournalItem& item : mine.items) {
        mineIDs.insert(item.id);
        const PartOf partOf = itemIn(item.id);
        const std::uint64_t part = JournalDayPrint::itemPart(item);
        const auto there = theirItems.find(item.id);
        if (there == theirItems.end()) {
            // Missing there: removed there only where the other side surely had it as it is here.
            if (heldThroughout(seen, partOf, part))
                agreed.push_back(part);
            continue;
        }
        const std::uint64_t theirPart = JournalDayPrint::itemPart(*there->second);
        if (theirPart == part)
            continue;
        if (seenAs(seen, partOf, theirPart))
            agreed.push_back(theirPart); // a version this side held: this side changed it since
        else if (unchangedSinceItCame(seen, partOf, part) || holdsEveryWordOf(*there->second, item))
            agreed.push_back(part); // the other side changed it from this side's, or went on from it
    }
    for (const JournalItem& item : theirs.items) {
        const std::uint64_t theirPart = JournalDayPrint::itemPart(item);
        // Missing here and held here as it is there: removed here, it stays removed.
        if (!mineIDs.contains(item.id) && seenAs(seen, itemIn(item.id), theirPart))
            agreed.push_back(theirPart);
    }
    const std::uint64_t title = JournalDayPrint::titlePart(mine.title);
    const std::uint64_t theirTitle = JournalDayPrint::titlePart(theirs.title);
    if (title != theirTitle) {
        if (seenAs(seen, titleIn, theirTitle))
            agreed.push_back(theirTitle);
        else if (unchangedSinceItCame(seen, titleIn, title) || wordsWithin(mine.title, theirs.title))
            agreed.push_back(title);
    }
    std::sort(agreed.begin(), agreed.end());
    agreed.erase(std::unique(agreed.begin(), agreed.end()), agreed.end());
    return agreed;
}

} // namespace

std::vector<JournalEntry> JournalEntryMerge::mergeJournal(const std::vector<JournalEntry>& mine,
                                                          const std::vector<JournalEntry>& theirs,
                                                          const std::function<DayLineage(const Uuid&)>& seen,
                                                          std::vector<JournalEntryMergeResult>* merges,
                                                          JournalMergeTally* tally) {
    JournalMergeTally counted;
    const auto words = [](const std::vector<JournalItem>& items) {
        return std::size_t(std::count_if(items.begin(), items.end(), [](const JournalItem& item) { return !isBlank(item); }));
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

    std::vector<JournalEntry> merged;
    merged.reserve(std::max(mine.size(), theirs.size()));
    std::set<Uuid> taken;
    for (const JournalEntry& day : mine) {
        if (!taken.insert(day.id).second)
            continue;
        const auto other = theirsByID.find(day.id);
        if (other != theirsByID.end() && sameDay(day, *other->second)) {
            merged.push_back(day);
            continue;
        }
        const DayLineage lineage = seen(day.id);
        if (other == theirsByID.end()) {
            // The whole day missing there: each item held as it is through every version kept was removed
            // there, unless the file is older than the day's last edit here (made before it); the rest (made
            // or changed here since, or not surely seen there) stays.
            JournalEntry kept = day;
            if (editSecond(day.updatedAt) <= theirNewest)
                std::erase_if(kept.items, [&](const JournalItem& item) {
                    return heldThroughout(lineage, itemIn(item.id), JournalDayPrint::itemPart(item));
                });
            counted.removed += words(day.items) - words(kept.items);
            if (kept.items.empty() && heldThroughout(lineage, titleIn, JournalDayPrint::titlePart(day.title))) {
                counted.removed += words(day.items) == 0 ? 1 : 0;
                continue;
            }
            if (kept.items.empty()) {
                JournalItem blank;
                blank.id = Uuid::generate();
                kept.items.push_back(std::move(blank));
            }
            merged.push_back(std::move(kept));
            continue;
        }
        const JournalEntry& their = *other->second;
        const std::vector<std::uint64_t> agreed = agreedOf(day, their, lineage);
        JournalEntryMergeResult result = merge(day, their, &agreed, true);
        keepBothTitles(result);
        counted += result.tally;
        merged.push_back(result.merged);
        if (merges)
            merges->push_back(std::move(result));
    }
    for (const JournalEntry& their : theirs) {
        if (mineIDs.contains(their.id) || !taken.insert(their.id).second)
            continue;
        // Not here: new there, or removed here, where only what the other side changed since comes back.
        const DayLineage lineage = seen(their.id);
        JournalEntry kept = their;
        std::erase_if(kept.items, [&](const JournalItem& item) {
            return seenAs(lineage, itemIn(item.id), JournalDayPrint::itemPart(item));
        });
        const bool known = std::any_of(lineage.begin(), lineage.end(), [](const auto& version) { return bool(version); });
        if (known && kept.items.empty() &&
            (their.items.size() > 0 || seenAs(lineage, titleIn, JournalDayPrint::titlePart(their.title))))
            continue;
        counted.taken += std::max<std::size_t>(1, words(kept.items));
        merged.push_back(std::move(kept));
    }
    if (tally)
        *tally = counted;
    return merged;
}

bool JournalEntryMerge::holdsEveryWordOf(const std::vector<JournalEntry>& later, const std::vector<JournalEntry>& earlier) {
    std::map<Uuid, const JournalEntry*> laterByID;
    for (const JournalEntry& day : later)
        laterByID.emplace(day.id, &day);
    return std::all_of(earlier.begin(), earlier.end(), [&](const JournalEntry& day) {
        const auto there = laterByID.find(day.id);
        if (there == laterByID.end() || !wordsWithin(day.title, there->second->title))
            return false;
        return std::all_of(day.items.begin(), day.items.end(), [&](const JournalItem& item) {
            const auto& items = there->second->items;
            const auto found = std::find_if(items.begin(), items.end(), [&](const JournalItem& each) { return each.id == item.id; });
            return found == items.end() ? isBlank(item) : norvel::holdsEveryWordOf(*found, item);
        });
    });
}

bool JournalEntryMerge::sameDays(const std::vector<JournalEntry>& a, const std::vector<JournalEntry>& b) {
    if (a.size() != b.size())
        return false;
    std::map<Uuid, const JournalEntry*> byID;
    for (const JournalEntry& day : b)
        byID.emplace(day.id, &day);
    return byID.size() == b.size() && std::all_of(a.begin(), a.end(), [&](const JournalEntry& day) {
        const auto found = byID.find(day.id);
        return found != byID.end() && sameDay(day, *found->second);
    });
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
