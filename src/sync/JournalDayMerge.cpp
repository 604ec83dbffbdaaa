#include "sync/JournalDayMerge.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace norvel {

namespace {

// An item with a verdict or a note is the trader's words even when tag, body and pictures are
// blank: only an item with nothing at all may be dropped by a merge.
bool isBlank(const JournalItem& item) {
    return item.isEmpty() && !item.review;
}

} // namespace

JournalEntryMergeResult JournalEntryMerge::merge(const JournalEntry& local, const JournalEntry& remote) {
    if (local.id != remote.id)
        throw std::logic_error("Only versions of the same entry may merge");

    // The older version keeps its item order; on a tie the local one does.
    const bool localPrimary = local.createdAt <= remote.createdAt;
    const JournalEntry& primary = localPrimary ? local : remote;
    const JournalEntry& secondary = localPrimary ? remote : local;
    // The newer edit wins a differing item; on a tie the local one does.
    const bool remoteWins = remote.updatedAt > local.updatedAt;
    const JournalEntry& winner = remoteWins ? remote : local;
    const JournalEntry& loser = remoteWins ? local : remote;

    JournalEntryMergeResult result;

    std::map<Uuid, JournalItem> byID;
    std::vector<Uuid> order;
    order.reserve(primary.items.size() + secondary.items.size());
    for (const JournalItem& item : primary.items) {
        // A duplicated id within one version keeps its first position and its last content.
        if (byID.insert_or_assign(item.id, item).second)
            order.push_back(item.id);
    }
    const bool secondaryIsWinner = &secondary == &winner;
    for (const JournalItem& item : secondary.items) {
        const auto it = byID.find(item.id);
        if (it == byID.end()) {
            byID.emplace(item.id, item);
            order.push_back(item.id);
            continue;
        }
        if (it->second == item)
            continue;
        // `it->second` came from the primary side, `item` from the secondary side.
        JournalItem winning = secondaryIsWinner ? item : it->second;
        JournalItem losing = secondaryIsWinner ? it->second : item;
        if (!isBlank(losing))
            result.losingItems.push_back(std::move(losing));
        it->second = std::move(winning);
    }

    std::vector<JournalItem> items;
    items.reserve(order.size());
    for (const Uuid& id : order)
        items.push_back(std::move(byID.at(id)));
    if (items.empty()) {
        JournalItem blank;
        blank.id = Uuid::generate();
        items.push_back(std::move(blank));
    } else if (!std::all_of(items.begin(), items.end(), isBlank)) {
        std::erase_if(items, isBlank);
    }

    const std::string localTitle = trimCopy(local.title);
    const std::string remoteTitle = trimCopy(remote.title);
    std::string title;
    if (localTitle == remoteTitle) {
        title = primary.title;
    } else if (localTitle.empty()) {
        title = remote.title;
    } else if (remoteTitle.empty()) {
        title = local.title;
    } else {
        title = winner.title;
        result.losingTitle = loser.title;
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
