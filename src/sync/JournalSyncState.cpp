#include "sync/JournalSyncState.h"

#include <algorithm>

namespace norvel {

bool JournalDeviceSyncState::isTombstoned(const Uuid& journalID) const {
    const auto contains = [&](const std::vector<Uuid>& ids) {
        return std::find(ids.begin(), ids.end(), journalID) != ids.end();
    };
    return contains(processedJournalTombstones) || contains(unackedRemoteDeletions) ||
           std::any_of(
               pendingJournalDeletions.begin(), pendingJournalDeletions.end(),
               [&](const JournalDeletionTombstone& pending) { return pending.journalID == journalID; });
}

void appendUniqueHash(std::vector<std::string>& hashes, const std::string& hash, std::int32_t limit) {
    if (hashes.empty() || hashes.back() != hash)
        hashes.push_back(hash);
    const std::size_t keep = limit > 0 ? static_cast<std::size_t>(limit) : 0;
    if (hashes.size() > keep)
        hashes.erase(hashes.begin(), hashes.end() - static_cast<std::ptrdiff_t>(keep));
}

} // namespace norvel
