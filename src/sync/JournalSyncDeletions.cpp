// Whole-journal deletions between devices, and the collection of tombstones and markers
// once they are old enough that every device has seen them.
#include "sync/JournalSyncEngine.h"

#include "core/JournalSyncEncoding.h"
#include "core/JournalEntryMerge.h"
#include "sync/JournalSyncLayout.h"

#include <algorithm>
#include <set>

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
    // Deleted here already, its record to come. One deleted elsewhere first is deleted here too: this
    // trader's deletion goes into the record beside the other's, as proof of what was seen here.
    if (std::any_of(deviceState_.pendingJournalDeletions.begin(), deviceState_.pendingJournalDeletions.end(),
                    [&](const JournalDeletionTombstone& pending) { return pending.journalID == journalID; }))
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
        tombstone.seenPositions = seenHashList(seen->positions);
        tombstone.seenParts = seen->dayParts;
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

std::optional<Uuid> JournalSyncEngine::journalKeptFor(const Uuid& journalID) const {
    const auto keeps = [&](const Uuid& deleted) { return journalKeptAfterDeletion(deleted) == journalID; };
    for (const std::vector<Uuid>* ids : {&deviceState_.processedJournalTombstones, &deviceState_.unackedRemoteDeletions})
        for (const Uuid& id : *ids)
            if (keeps(id))
                return id;
    for (const JournalDeletionTombstone& pending : deviceState_.pendingJournalDeletions)
        if (keeps(pending.journalID))
            return pending.journalID;
    return std::nullopt;
}

void JournalSyncEngine::dropDaysDeletersSaw(const Uuid& journalID, const Uuid& deletedJournalID,
                                            Snapshots& snapshots) {
    const auto listed = state_.remoteFiles.find(JournalSyncLayout::journalTombstonePath(deletedJournalID));
    if (listed == state_.remoteFiles.end())
        return;
    SeenInDeletionRecord& seen = seenInDeletionRecord_[deletedJournalID];
    if (seen.rev != listed->second.rev || seen.rev.empty()) {
        std::optional<JournalDeletionTombstone> record;
        try {
            record = deletionRecordOf(deletedJournalID);
        } catch (const std::exception&) {
            return; // read on a later pass; the rest of this one goes on
        }
        seen = SeenInDeletionRecord{};
        if (record) {
            if (record->seenDays)
                seen.days = std::move(*record->seenDays);
            if (record->seenPositions)
                seen.positions = std::move(*record->seenPositions);
            std::set<Uuid> days;
            if (record->seenParts)
                for (const auto& [day, parts] : *record->seenParts)
                    days.insert(day);
            for (const auto& [day, versions] : record->seenVersions)
                days.insert(day);
            for (const Uuid& day : days) {
                std::vector<std::uint64_t> all;
                for (const std::vector<std::uint64_t>& parts : seenVersionsOf(*record, day))
                    all.insert(all.end(), parts.begin(), parts.end());
                std::sort(all.begin(), all.end());
                seen.parts.emplace(day, std::move(all));
            }
        }
        seen.rev = listed->second.rev;
    }
    if (seen.days.empty() && seen.parts.empty())
        return;
    // Only a day in step as it was kept or merged: one changed since holds words no deleter saw.
    std::vector<JournalSyncMutation> changes;
    for (const auto& [entryID, snap] : snapshots) {
        const auto recorded = state_.entries.find(entryID);
        if (recorded == state_.entries.end() || !recorded->second.localHash || !(*recorded->second.localHash == snap.hash))
            continue;
        if (std::binary_search(seen.days.begin(), seen.days.end(), seenHashList({snap.hash.str()}).front())) {
            changes.push_back({JournalSyncMutation::Kind::remove, JournalEntry{}, entryID, snap.hash.str()});
            continue;
        }
        const auto parts = seen.parts.find(entryID);
        if (parts == seen.parts.end() || seen.judged.contains(snap.hash.str()))
            continue;
        // A day deleted in the kept journal since goes with that deletion: changed here, it would be
        // taken for an edit the deleter never saw, and brought back.
        if (state_.remoteFiles.contains(JournalSyncLayout::entryTombstonePath(journalID, entryID)))
            continue;
        const auto sawPart = [&](std::uint64_t part) {
            return std::binary_search(parts->second.begin(), parts->second.end(), part);
        };
        // An item kept beside another version of it: one merge could not tell which of the two changed.
        JournalEntry day;
        try {
            day = snap.entry();
        } catch (const std::exception&) {
            continue; // the pass tells of it where it reconciles the day
        }
        bool changed = false;
        for (std::size_t k = 0; k < day.items.size(); ++k) {
            for (std::size_t w = 0; w < day.items.size(); ++w) {
                if (w == k)
                    continue;
                JournalItem original = day.items[k];
                original.id = day.items[w].id;
                if (JournalEntryMerge::keptVersionID(original) != day.items[k].id)
                    continue;
                if (!sawPart(JournalEntryMerge::itemPart(original))) {
                    if (!sawPart(JournalEntryMerge::itemPart(day.items[w])))
                        break;
                    day.items[w] = std::move(original);
                }
                day.items.erase(day.items.begin() + static_cast<std::ptrdiff_t>(k));
                --k;
                changed = true;
                break;
            }
        }
        // The day's edit time stays: every device making the change makes the same day.
        if (changed)
            changes.push_back({JournalSyncMutation::Kind::upsert, std::move(day), entryID, snap.hash.str()});
        else
            seen.judged.insert(snap.hash.str());
    }
    if (changes.empty())
        return;
    requireJournal(journalID);
    const std::set<Uuid> applied = source_.applySyncedChanges(changes, journalID);
    for (const JournalSyncMutation& change : changes) {
        if (!applied.contains(change.entryID))
            continue;
        auto& items = snapshots.items();
        const auto at = std::find_if(items.begin(), items.end(), [&](const auto& snap) { return snap.first == change.entryID; });
        if (change.kind == JournalSyncMutation::Kind::remove)
            items.erase(at);
        else
            at->second = LocalSnap(change.entry, HashText(JournalSyncEncoding::contentHash(change.entry)));
    }
}

std::vector<std::string> JournalSyncEngine::positionsDeletersHeld(const Uuid& deletedJournalID) {
    const auto listed = state_.remoteFiles.find(JournalSyncLayout::journalTombstonePath(deletedJournalID));
    if (listed == state_.remoteFiles.end())
        return {};
    // Read at the start of the pass, unless that read failed.
    if (const auto seen = seenInDeletionRecord_.find(deletedJournalID);
        seen != seenInDeletionRecord_.end() && !seen->second.rev.empty() && seen->second.rev == listed->second.rev)
        return seen->second.positions;
    return positionsDeletedElsewhereHeld(deletedJournalID);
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

bool JournalSyncEngine::tradesDeletedElsewhereMayTake(const Uuid& journalID, const std::string& tradesHash,
                                                      const std::optional<std::vector<std::string>>& positionHashes) {
    const std::optional<JournalDeletionTombstone> record = deletionRecordOf(journalID);
    if (!record)
        return false;
    if (record->seenTrades && std::binary_search(record->seenTrades->begin(), record->seenTrades->end(),
                                                 seenHashList({tradesHash}).front()))
        return true;
    // Fetched again, the same positions come in other bytes: what counts is whether one of them is new.
    if (!positionHashes || !record->seenPositions)
        return false;
    const std::vector<std::string> held = seenHashList(*positionHashes);
    return std::includes(record->seenPositions->begin(), record->seenPositions->end(), held.begin(), held.end());
}

std::vector<std::string> JournalSyncEngine::positionsDeletedElsewhereHeld(const Uuid& journalID) {
    std::optional<JournalDeletionTombstone> record = deletionRecordOf(journalID);
    return record && record->seenPositions ? std::move(*record->seenPositions) : std::vector<std::string>{};
}

std::map<Uuid, std::vector<std::uint64_t>>
JournalSyncEngine::basesOfKeptDays(const Uuid& journalID, const std::map<Uuid, std::vector<std::uint64_t>>& days) {
    std::map<Uuid, std::vector<std::uint64_t>> bases;
    if (days.empty())
        return bases;
    const std::optional<JournalDeletionTombstone> record = deletionRecordOf(journalID);
    if (!record)
        return bases;
    std::optional<JournalSyncState> read;
    const JournalSyncState* known = knownStateOf(journalID, read);
    for (const auto& [day, copy] : days) {
        // The versions the deleting devices held: a merge against them can only drop text one of their
        // traders saw and deleted. The last version agreed here is one only when a deleting device held
        // it (a deleter whose record names no parts); any other (this device's upload, another's edit
        // taken since) may be newer than another device's copy, whose older words would then be taken for
        // the change.
        std::vector<std::vector<std::uint64_t>> versions = seenVersionsOf(*record, day);
        if (known && record->seenDays) {
            const auto state = known->entries.find(day);
            if (state != known->entries.end() && state->second.agreedParts && state->second.remoteRev &&
                state->second.localHash &&
                std::binary_search(record->seenDays->begin(), record->seenDays->end(),
                                   seenHashList({state->second.localHash->str()}).front()) &&
                std::find(versions.begin(), versions.end(), *state->second.agreedParts) == versions.end())
                versions.push_back(*state->second.agreedParts);
        }
        if (std::optional<std::vector<std::uint64_t>> base = keptDayBase(versions, copy))
            bases.emplace(day, std::move(*base));
    }
    return bases;
}

void JournalSyncEngine::carryAgreedVersions(const Uuid& keptJournalID,
                                            const std::map<Uuid, std::vector<std::uint64_t>>& agreed) {
    const auto lacking = [&](const JournalSyncState& state) {
        return std::any_of(agreed.begin(), agreed.end(),
                           [&](const auto& day) { return !state.entries.contains(day.first); });
    };
    if (agreed.empty())
        return;
    if (loadedJournalID_ == keptJournalID) {
        if (lacking(state_)) {
            JournalSyncState& state = edit();
            for (const auto& [day, parts] : agreed)
                if (!state.entries.contains(day))
                    state.entries[day].agreedParts = parts;
            saveState(false);
        }
        return;
    }
    if (const auto held = heldStates_.find(keptJournalID); held != heldStates_.end()) {
        for (const auto& [day, parts] : agreed)
            if (!held->second.entries.contains(day))
                held->second.entries[day].agreedParts = parts;
        return;
    }
    std::optional<JournalSyncState> state = stateStore_.loadIfReadable(keptJournalID);
    if (!state) {
        if (stateStore_.stateExists(keptJournalID))
            return;
        state.emplace();
    }
    if (!lacking(*state))
        return;
    for (const auto& [day, parts] : agreed)
        if (!state->entries.contains(day))
            state->entries[day].agreedParts = parts;
    if (!stateStore_.save(*state, keptJournalID))
        heldStates_.insert_or_assign(keptJournalID, std::move(*state));
}

void JournalSyncEngine::publishJournalDeletion(const JournalDeletionTombstone& pending) {
    const std::string path = JournalSyncLayout::journalTombstonePath(pending.journalID);
    if (!state_.remoteFiles.contains(path)) {
        try {
            const std::string rev = backend_.upload(path, encodeJournalDeletionTombstone(pending), std::nullopt);
            edit().remoteFiles.insert_or_assign(path, RemoteFileRecord{rev, std::nullopt});
            return;
        } catch (const SyncBackendError& error) {
            if (error.kind != SyncBackendError::Kind::writeConflict)
                throw;
        }
    }
    // A record is there: another device's deletion of the same journal, an earlier attempt of this
    // one's whose reply was lost, or both. What this trader saw goes into it, beside what is there;
    // a record holding it all already is left as it is.
    RemoteFileData held;
    try {
        held = backend_.download(path);
    } catch (const SyncBackendError& error) {
        if (error.kind != SyncBackendError::Kind::server || error.httpStatus != 409)
            throw;
        // Gone meanwhile (collected): written afresh on the next attempt.
        edit().remoteFiles.erase(path);
        throw;
    }
    std::optional<JournalDeletionTombstone> record;
    try {
        record = decodeJournalDeletionTombstone(held.data);
    } catch (const std::exception&) {
        // One that cannot be read proves nothing: this device's takes its place.
    }
    if (record && record->journalID != pending.journalID)
        record.reset();
    // Compared as written: the record keeps whole seconds.
    const std::string merged =
        encodeJournalDeletionTombstone(record ? mergedDeletionRecord(*record, pending) : pending);
    if (record && merged == encodeJournalDeletionTombstone(*record))
        return;
    // Over the revision read: a write that crossed it is read and joined again on the next attempt.
    const std::string rev = backend_.upload(path, merged,
                                            held.rev.empty() ? std::nullopt : std::optional<std::string>(held.rev));
    edit().remoteFiles.insert_or_assign(path, RemoteFileRecord{rev, std::nullopt});
}

void JournalSyncEngine::flushPendingJournalDeletions() {
    const JournalDeviceSyncState before = deviceState_;
    std::vector<JournalDeletionTombstone> kept;
    for (const JournalDeletionTombstone& pending : deviceState_.pendingJournalDeletions) {
        const Uuid& id = pending.journalID;
        try {
            publishJournalDeletion(pending);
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

bool JournalSyncEngine::pastTombstoneRetention(TimePoint recorded) const {
    const std::optional<TimePoint> current = storeNow();
    return current && static_cast<double>((*current - recorded).count()) / 1000000000.0 > tombstoneRetentionSeconds;
}

std::optional<TimePoint> JournalSyncEngine::storeNow() const {
    if (!storeClockAhead_)
        return std::nullopt;
    return now() + *storeClockAhead_;
}

bool JournalSyncEngine::pastRetentionOnStore(const std::string& path) {
    // A record's own stamp is its writer's clock and the collector's clock is its own: either may run a
    // month off, and a fresh deletion would go before another computer saw it, or a stale one stay.
    const std::optional<TimePoint> current = storeNow();
    if (!current)
        return false;
    const auto listed = state_.remoteFiles.find(path);
    if (listed == state_.remoteFiles.end())
        return false;
    if (!listed->second.storedAt) {
        // In whole seconds, as the store and the state file tell times.
        edit().remoteFiles[path].storedAt = std::chrono::floor<std::chrono::seconds>(*current);
        return false;
    }
    const double age = static_cast<double>((*current - *listed->second.storedAt).count()) / 1000000000.0;
    return age > tombstoneRetentionSeconds;
}

void JournalSyncEngine::collectGarbageTombstones(const Uuid& journalID, bool entryTombstonesDated) {
    // The store is called in the loop, but never touches the entry records.
    for (auto it = entryTombstonesDated ? state_.entries.begin() : state_.entries.end();
         it != state_.entries.end();) {
        if (!it->second.tombstoneDeletedAt) {
            ++it;
            continue;
        }
        const std::string path = JournalSyncLayout::entryTombstonePath(journalID, it->first);
        // A tombstone gone from the store leaves only this computer's record of it to drop.
        if (!(state_.remoteFiles.contains(path) ? pastRetentionOnStore(path)
                                                 : pastTombstoneRetention(*it->second.tombstoneDeletedAt))) {
            ++it;
            continue;
        }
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
            if (pastRetentionOnStore(path)) {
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
            if (pastRetentionOnStore(path)) {
                backend_.deletePath(path);
                edit().remoteFiles.erase(path);
            }
        } catch (...) {
        }
    }
}

} // namespace norvel
