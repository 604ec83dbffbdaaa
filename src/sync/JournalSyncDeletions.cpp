// Whole-journal deletions between devices, and the collection of tombstones and markers
// once they are old enough that every device has seen them.
#include "sync/JournalSyncEngine.h"

#include "sync/JournalSyncLayout.h"

#include <algorithm>

namespace norvel {

namespace {

constexpr std::int32_t journalTombstoneSchema = 1;
constexpr double tombstoneRetentionSeconds = 2592000.0; // 30 days
const std::string journalTombstoneFolder = "/journal-tombstones-v2/";

void appendUnique(std::vector<Uuid>& ids, const Uuid& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

} // namespace

bool JournalSyncEngine::isJournalTombstoned(const Uuid& journalID) const {
    return deviceState_.isTombstoned(journalID);
}

void JournalSyncEngine::queueJournalDeletion(const Uuid& journalID,
                                             const std::optional<JournalSeenAtDeletion>& seen) {
    if (deviceState_.isTombstoned(journalID))
        return;
    // Always published, even for a journal that looks local-only: a journal registered from
    // another device may not be in any index this engine has seen, and a dropped deletion
    // would bring it back. For a journal that never left this device the tombstone is
    // harmless and is collected with the others.
    JournalDeletionTombstone tombstone;
    tombstone.schemaVersion = journalTombstoneSchema;
    tombstone.journalID = journalID;
    tombstone.deletedAt = now();
    tombstone.deviceID = deviceID_;
    // Kept with the deletion until it is published: the journal's files are gone by then, and this
    // device's sync state may name texts its trader never saw (a pull never applied, a day deleted
    // here whose pass failed).
    if (seen) {
        tombstone.seenDays = seenHashList(seen->days);
        tombstone.seenTrades = seenHashList(seen->trades);
    }
    deviceState_.pendingJournalDeletions.push_back(std::move(tombstone));
    saveDeviceStateAndPublish();
}

void JournalSyncEngine::acknowledgeRemoteJournalDeletion(const Uuid& journalID) {
    std::erase(deviceState_.unackedRemoteDeletions, journalID);
    appendUnique(deviceState_.processedJournalTombstones, journalID);
    saveDeviceStateAndPublish();
}

void JournalSyncEngine::clearJournalTombstone(const Uuid& journalID) {
    std::erase(deviceState_.unackedRemoteDeletions, journalID);
    std::erase(deviceState_.processedJournalTombstones, journalID);
    std::erase_if(deviceState_.pendingJournalDeletions,
                  [&](const JournalDeletionTombstone& pending) { return pending.journalID == journalID; });
    saveDeviceStateAndPublish();
}

const JournalSyncState* JournalSyncEngine::knownStateOf(const Uuid& journalID,
                                                        std::optional<JournalSyncState>& read) const {
    if (loadedJournalID_ == journalID)
        return &state_;
    if (const auto held = heldStates_.find(journalID); held != heldStates_.end())
        return &held->second;
    read = stateStore_.loadIfReadable(journalID);
    return read ? &*read : nullptr;
}

std::optional<JournalDeletionTombstone> JournalSyncEngine::deletionRecordOf(const Uuid& journalID) {
    try {
        return decodeJournalDeletionTombstone(
            backend_.download(JournalSyncLayout::journalTombstonePath(journalID)).data);
    } catch (const SyncBackendError& error) {
        // Gone (collected, or taken back): it shows nothing. Any other failure is asked again later.
        if (error.kind != SyncBackendError::Kind::server || error.httpStatus != 409)
            throw;
    } catch (const std::exception&) {
        // A record that cannot be read shows nothing either.
    }
    return std::nullopt;
}

std::map<Uuid, std::string>
JournalSyncEngine::daysDeletedElsewhereMayTake(const Uuid& journalID,
                                               const std::map<Uuid, std::string>& localHashes) {
    std::map<Uuid, std::string> mayTake;
    if (localHashes.empty())
        return mayTake;
    std::optional<std::vector<std::string>> seen;
    if (auto record = deletionRecordOf(journalID))
        seen = std::move(record->seenDays);
    std::optional<JournalSyncState> read;
    const JournalSyncState* known = knownStateOf(journalID, read);
    for (const auto& [entryID, hash] : localHashes) {
        if (seen && std::binary_search(seen->begin(), seen->end(), seenHashList({hash}).front())) {
            mayTake.emplace(entryID, hash);
            continue;
        }
        // Without a state nothing shows where a day came from.
        if (!known)
            continue;
        const auto record = known->entries.find(entryID);
        if (record == known->entries.end() || record->second.localHash != hash)
            continue; // typed here since it was last in step, or never sent
        const auto own = [&hash = hash](const std::vector<HashText>& hashes) {
            return std::find(hashes.begin(), hashes.end(), hash) != hashes.end();
        };
        if (own(record->second.pushedHashes) || own(record->second.uploadsInDoubt))
            continue; // this device's upload, which the deleting device may never have taken
        mayTake.emplace(entryID, hash);
    }
    return mayTake;
}

bool JournalSyncEngine::tradesDeletedElsewhereMayTake(const Uuid& journalID, const std::string& tradesHash) {
    const std::optional<JournalDeletionTombstone> record = deletionRecordOf(journalID);
    if (!record || !record->seenTrades)
        return false;
    return std::binary_search(record->seenTrades->begin(), record->seenTrades->end(),
                              seenHashList({tradesHash}).front());
}

void JournalSyncEngine::flushPendingJournalDeletions() {
    const JournalDeviceSyncState before = deviceState_;
    std::vector<JournalDeletionTombstone> kept;
    for (const JournalDeletionTombstone& pending : deviceState_.pendingJournalDeletions) {
        const Uuid& id = pending.journalID;
        try {
            const std::string tombstonePath = JournalSyncLayout::journalTombstonePath(id);
            if (!state_.remoteFiles.contains(tombstonePath)) {
                const std::string bytes = encodeJournalDeletionTombstone(pending);
                try {
                    const std::string rev = backend_.upload(tombstonePath, bytes, std::nullopt);
                    edit().remoteFiles.insert_or_assign(tombstonePath, RemoteFileRecord{rev, std::nullopt});
                } catch (const SyncBackendError& error) {
                    // Already there: written by an earlier attempt whose reply was lost.
                    if (error.kind != SyncBackendError::Kind::writeConflict)
                        throw;
                }
            }
            const std::string root = JournalSyncLayout::journalRoot(id);
            backend_.deletePath(root);
            pruneRemoteFiles(root);
            edit().discoveredJournals.erase(id.toLowerString());
            stateStore_.clear(id);
            heldStates_.erase(id);
            std::erase(deviceState_.unackedRemoteDeletions, id);
            appendUnique(deviceState_.processedJournalTombstones, id);
        } catch (...) {
            // Kept as a whole; the steps already done are found done next time.
            kept.push_back(pending);
        }
    }
    deviceState_.pendingJournalDeletions = std::move(kept);
    saveDeviceStateIfChangedAndPublish(before);
}

void JournalSyncEngine::detectPeerJournalTombstones() {
    const JournalDeviceSyncState before = deviceState_;
    for (auto it = state_.remoteFiles.lower_bound(journalTombstoneFolder);
         it != state_.remoteFiles.end() && it->first.starts_with(journalTombstoneFolder); ++it) {
        const std::optional<Uuid> id = JournalSyncLayout::journalTombstoneID(it->first);
        if (!id || deviceState_.isTombstoned(*id))
            continue;
        deviceState_.unackedRemoteDeletions.push_back(*id);
        edit().discoveredJournals.erase(id->toLowerString());
    }

    std::vector<Uuid> ids = deviceState_.processedJournalTombstones;
    ids.insert(ids.end(), deviceState_.unackedRemoteDeletions.begin(),
               deviceState_.unackedRemoteDeletions.end());
    for (const Uuid& id : ids) {
        const std::string root = JournalSyncLayout::journalRoot(id);
        const auto below = state_.remoteFiles.lower_bound(root + "/");
        if (below == state_.remoteFiles.end() || !below->first.starts_with(root + "/"))
            continue;
        if (state_.remoteFiles.contains(JournalSyncLayout::journalTombstonePath(id))) {
            // Files written after the deletion by a device that had not heard of it yet.
            try {
                backend_.deletePath(root);
            } catch (...) {
            }
            pruneRemoteFiles(root);
        } else if (state_.remoteFiles.contains(JournalSyncLayout::manifestPath(id))) {
            // The tombstone was collected and the journal lives remotely again.
            std::erase(deviceState_.unackedRemoteDeletions, id);
            std::erase(deviceState_.processedJournalTombstones, id);
        }
    }
    saveDeviceStateIfChangedAndPublish(before);
}

void JournalSyncEngine::collectGarbageTombstones(const Uuid& journalID, bool entryTombstonesDated) {
    const TimePoint current = now();
    const auto expired = [&](TimePoint recorded) {
        const double age = static_cast<double>((current - recorded).count()) / 1000000000.0;
        return age > tombstoneRetentionSeconds;
    };

    // The store is called in the loop, but never touches the entry records.
    for (auto it = entryTombstonesDated ? state_.entries.begin() : state_.entries.end();
         it != state_.entries.end();) {
        if (!it->second.tombstoneDeletedAt || !expired(*it->second.tombstoneDeletedAt)) {
            ++it;
            continue;
        }
        const std::string path = JournalSyncLayout::entryTombstonePath(journalID, it->first);
        if (state_.remoteFiles.contains(path)) {
            try {
                backend_.deletePath(path);
            } catch (...) {
            }
            edit().remoteFiles.erase(path);
        }
        // The same record, to change it.
        const auto record = edit().entries.find(it->first);
        if (record->second.localHash || record->second.remoteRev) {
            record->second.tombstoneRev.reset();
            record->second.tombstoneDeletedAt.reset();
            ++it;
        } else {
            it = edit().entries.erase(record);
        }
    }

    const std::string settlements = JournalSyncLayout::journalRoot(journalID) + "/settlements/";
    std::vector<std::string> markers;
    for (auto it = state_.remoteFiles.lower_bound(settlements);
         it != state_.remoteFiles.end() && it->first.starts_with(settlements); ++it) {
        if (JournalSyncLayout::isSettlementPath(it->first, journalID))
            markers.push_back(it->first);
    }
    for (const std::string& path : markers) {
        try {
            if (expired(decodeSettlementMarker(backend_.download(path).data).stamp)) {
                backend_.deletePath(path);
                edit().remoteFiles.erase(path);
            }
        } catch (...) {
            // Tried again on the next pass.
        }
    }

    std::vector<std::string> journalTombstones;
    for (auto it = state_.remoteFiles.lower_bound(journalTombstoneFolder);
         it != state_.remoteFiles.end() && it->first.starts_with(journalTombstoneFolder); ++it) {
        if (JournalSyncLayout::journalTombstoneID(it->first))
            journalTombstones.push_back(it->first);
    }
    for (const std::string& path : journalTombstones) {
        try {
            if (expired(decodeJournalDeletionTombstone(backend_.download(path).data).deletedAt)) {
                backend_.deletePath(path);
                edit().remoteFiles.erase(path);
            }
        } catch (...) {
        }
    }
}

} // namespace norvel
