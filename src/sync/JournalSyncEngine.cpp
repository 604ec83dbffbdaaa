#include "sync/JournalSyncEngine.h"

#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "sync/JournalSyncError.h"
#include "sync/JournalSyncLayout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <utility>

namespace norvel {

namespace {

// Only the latest upload is ever taken for this device's own (see isLatestUpload).
constexpr std::int32_t pushedHashLimit = 1;
constexpr std::int32_t currentTombstoneFormat = 2;

const char* const itemContentConflict = "item-content-conflict";
const char* const deleteVersusEdit = "delete-vs-edit";
const char* const deletionOverridden = "deletion overridden by remote edit";
const char* const stateSaveFailed = "Norvel sync state save failed";

EntrySyncState tombstoneOnlyState(const std::string& tombstoneRev, TimePoint deletedAt) {
    EntrySyncState state;
    state.tombstoneRev = tombstoneRev;
    state.tombstoneDeletedAt = deletedAt;
    return state;
}

// A remote version is this device's own upload coming back only when it is the latest one, and
// the entry took no other version from the store since. An earlier upload may be another
// device's version byte for byte (a removal there can restore it): taken for an echo, that
// version would be overwritten and what the other device removed would come back.
bool isLatestUpload(const EntrySyncState& state, std::string_view hash) {
    return !state.pushedHashes.empty() && state.pushedHashes.back() == hash;
}

// Besides the latest upload, every one whose outcome is unknown may be what the store holds: an
// upload that landed with its reply lost stays this device's own after a later one broke.
bool isOwnUpload(const EntrySyncState& state, std::string_view hash) {
    return isLatestUpload(state, hash) ||
           std::find(state.uploadsInDoubt.begin(), state.uploadsInDoubt.end(), hash) != state.uploadsInDoubt.end();
}

// A settlement marker settles the choice between two versions of a day. A day brought back over a
// deletion is told on each computer that took part, once: "delete-vs-edit" where it was brought back,
// "deletion overridden" where it was deleted. Another computer's choice of a version does not answer
// that, nor does this computer's own settlement that crossed the deletion.
bool settledByMarkers(const SyncConflictRecord& record) {
    return record.summary == itemContentConflict;
}

bool isJournalSwitched(const JournalSyncError& error) {
    return error.kind == JournalSyncError::Kind::journalSwitched;
}

// The records of one folder of the remote index named "<lower-case id>.json", met in the order of
// the ids: a walk beside the sorted ids finds each one without building its path.
class EntryFolderWalk {
  public:
    EntryFolderWalk(const std::map<std::string, RemoteFileRecord>& files, std::string folder)
        : files_(files), folder_(std::move(folder)), at_(files_.lower_bound(folder_)) {}

    // The record of `name`; the names asked for ascend.
    const RemoteFileRecord* find(std::string_view name) {
        if (restart_) {
            at_ = files_.lower_bound(folder_ + std::string(name));
            restart_ = false;
        }
        const auto nameOf = [&] { return std::string_view(at_->first).substr(folder_.size()); };
        while (at_ != files_.end() && at_->first.starts_with(folder_) && nameOf() < name)
            ++at_;
        if (at_ != files_.end() && at_->first.starts_with(folder_) && nameOf() == name)
            return &at_->second;
        return nullptr;
    }
    // The index may have changed: the next name is looked up afresh.
    void restart() { restart_ = true; }

  private:
    const std::map<std::string, RemoteFileRecord>& files_;
    std::string folder_;
    std::map<std::string, RemoteFileRecord>::const_iterator at_;
    bool restart_ = false;
};

// The records whose age the sync measures, whose store time the index keeps: tombstones of journals and
// of days, and settlement markers.
bool agedRecordPath(std::string_view path) {
    return path.starts_with("/journal-tombstones-v2/") || path.find("/entry-tombstones/") != std::string_view::npos ||
           path.find("/settlements/") != std::string_view::npos;
}

} // namespace

// Row 9 of the reconciliation with nothing to settle: both sides still hold the version last
// agreed on, which is most days of a journal.
bool JournalSyncEngine::inStep(const LocalSnap* local, const EntrySyncState* recorded,
                               const RemoteFileRecord* remote, const RemoteFileRecord* tombstone) {
    return local && recorded && remote && !tombstone && !recorded->settlement && recorded->agreedParts &&
           recorded->localHash == local->hash && recorded->remoteRev == remote->rev;
}

JournalSyncEngine::JournalSyncEngine(JournalSyncBackend& backend, JournalLocalSource& source,
                                     std::string deviceID, JournalSyncStateStore stateStore)
    : backend_(backend), source_(source), deviceID_(std::move(deviceID)), stateStore_(std::move(stateStore)),
      deviceState_(stateStore_.loadDeviceState()) {}

TimePoint JournalSyncEngine::now() const {
    if (clock_)
        return clock_();
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// ---------------------------------------------------------------------------------------------
// The pass

void JournalSyncEngine::syncOnce() {
    performSyncCycle();
}

void JournalSyncEngine::performSyncCycle() {
    if (syncing_) {
        resyncRequested_ = true;
        return;
    }
    // A loop rather than recursion: every request made during a pass, and every expired
    // cursor, is worth exactly one more pass.
    std::exception_ptr escaped;
    do {
        resyncRequested_ = false;
        syncing_ = true;
        try {
            const std::optional<Uuid> journalID = source_.syncJournalID();
            if (!journalID) {
                status_ = Status::idle;
            } else {
                if (!loadedJournalID_ || *loadedJournalID_ != *journalID) {
                    // A state whose last write failed is held only here: written before it is let
                    // go, else kept aside for a later pass to write.
                    if (loadedJournalID_ && !saveState(true))
                        heldStates_.insert_or_assign(*loadedJournalID_, std::move(syncState_));
                    loadState(*journalID);
                    loadedJournalID_ = journalID;
                    publishFromState();
                }
                std::optional<JournalLocalSource::PassOpening> opening;
                if (!backend_.isAuthorized()) {
                    status_ = Status::loginRequired;
                } else if (opening = source_.syncPassOpening(*journalID); !opening->writable) {
                    status_ = Status::idle;
                } else {
                    status_ = Status::syncing;
                    const std::optional<TimePoint> lastSyncBefore = state_.lastSyncAt;
                    deletedHereHashes_.reset();
                    try {
                        syncCycleBody(*journalID, std::move(opening->read));
                        syncState_.lastSyncAt = now();
                        status_ = Status::idle;
                    } catch (const JournalSyncError& error) {
                        if (isJournalSwitched(error)) {
                            status_ = Status::idle;
                        } else {
                            status_ = Status::error;
                            lastError_ = error.what();
                        }
                    } catch (const SyncBackendError& error) {
                        handleBackendError(error);
                    } catch (const std::exception& error) {
                        status_ = Status::error;
                        lastError_ = error.what();
                    }
                    if (loadedJournalID_) {
                        if (!saveState(true)) {
                            // The state is kept as the pass left it, to be written by a later
                            // pass: the file's would forget uploads that landed, and their days
                            // would come back from the store as another device's edits.
                            status_ = Status::error;
                            lastError_ = stateSaveFailed;
                            syncState_.lastSyncAt = lastSyncBefore;
                        }
                        publishFromState();
                    }
                    saveOtherHeldStates();
                }
            }
        } catch (...) {
            // Not ours to map: it leaves syncOnce, after the pass asked for meanwhile.
            if (!escaped)
                escaped = std::current_exception();
        }
        syncing_ = false;
    } while (resyncRequested_);
    if (escaped)
        std::rethrow_exception(escaped);
}

void JournalSyncEngine::handleBackendError(const SyncBackendError& error) {
    switch (error.kind) {
    case SyncBackendError::Kind::needsAuth:
        status_ = Status::loginRequired;
        break;
    case SyncBackendError::Kind::cursorExpired:
        syncState_.cursor.reset();
        edit().remoteFiles.clear();
        status_ = Status::idle;
        resyncRequested_ = true;
        break;
    case SyncBackendError::Kind::rateLimited:
    case SyncBackendError::Kind::transport:
        status_ = Status::offline;
        break;
    case SyncBackendError::Kind::server:
        status_ = Status::error;
        lastError_ = "Dropbox " + std::to_string(error.httpStatus) + ": " + error.what();
        break;
    default:
        status_ = Status::error;
        lastError_ = error.what();
        break;
    }
}

void JournalSyncEngine::publishFromState() {
    lastSyncAt_ = state_.lastSyncAt;
    unackedRemoteDeletions_ = deviceState_.unackedRemoteDeletions;
    discoveredManifests_.clear();
    for (const auto& [key, record] : state_.discoveredJournals) {
        if (loadedJournalID_ && record.manifest.journalID == *loadedJournalID_)
            continue;
        discoveredManifests_.push_back(record.manifest);
    }
    std::sort(discoveredManifests_.begin(), discoveredManifests_.end(),
              [](const JournalSyncManifest& a, const JournalSyncManifest& b) {
                  return asciiLower(a.journalName) < asciiLower(b.journalName);
              });
}

void JournalSyncEngine::requireJournal(const Uuid& journalID) const {
    const std::optional<Uuid> current = source_.syncJournalID();
    if (!current || *current != journalID)
        throw JournalSyncError(JournalSyncError::Kind::journalSwitched, "journal switched");
}

void JournalSyncEngine::resetSyncState(const Uuid& journalID) {
    heldStates_.erase(journalID);
    if (loadedJournalID_ && *loadedJournalID_ == journalID) {
        syncState_ = JournalSyncState{};
        stateAsInFile_ = false;
        textChecksInStep_ = false;
        savedFingerprint_.reset();
        listedEntryIDs_.reset();
    }
    stateStore_.clear(journalID);
}

void JournalSyncEngine::loadState(const Uuid& journalID) {
    textChecksInStep_ = false;
    if (auto held = heldStates_.extract(journalID)) {
        // Not what its file holds: written at the end of the pass.
        syncState_ = std::move(held.mapped());
        stateAsInFile_ = false;
        savedFingerprint_.reset();
        listedEntryIDs_.reset();
    } else {
        std::vector<Uuid> listed;
        syncState_ = stateStore_.load(journalID, &listed);
        listedEntryIDs_ = std::move(listed);
        // Its digest is taken only once something is about to change it.
        stateAsInFile_ = true;
    }
    if (!storeClockAhead_ && state_.storeClockAheadMilliseconds)
        storeClockAhead_ = std::chrono::milliseconds(*state_.storeClockAheadMilliseconds);
}

JournalSyncState& JournalSyncEngine::edit() {
    // Whatever the edit, the index and the kept hashes may change with it.
    listedEntryIDs_.reset();
    textChecksInStep_ = false;
    if (stateAsInFile_) {
        savedFingerprint_ = fingerprintBeyondPass(syncState_);
        stateAsInFile_ = false;
    }
    return syncState_;
}

bool JournalSyncEngine::saveState(bool onlyIfChanged) {
    if (onlyIfChanged && stateStore_.stateExists(*loadedJournalID_)) {
        if (stateAsInFile_)
            return true;
        if (savedFingerprint_ == fingerprintBeyondPass(state_)) {
            stateAsInFile_ = true;
            return true;
        }
    }
    if (!stateStore_.save(state_, *loadedJournalID_))
        return false;
    // Taken when it is next needed, before the next change.
    stateAsInFile_ = true;
    return true;
}

void JournalSyncEngine::saveOtherHeldStates() {
    for (auto it = heldStates_.begin(); it != heldStates_.end();) {
        if (stateStore_.save(it->second, it->first))
            it = heldStates_.erase(it);
        else
            ++it;
    }
}

void JournalSyncEngine::saveHeldStates() {
    if (loadedJournalID_ && !stateAsInFile_)
        saveState(true);
    saveOtherHeldStates();
}

bool JournalSyncEngine::holdsUnsavedState(const Uuid& journalID) const {
    if (heldStates_.contains(journalID))
        return true;
    return loadedJournalID_ == journalID && !stateAsInFile_ &&
           (!savedFingerprint_ || *savedFingerprint_ != fingerprintBeyondPass(state_) ||
            !stateStore_.stateExists(journalID));
}

void JournalSyncEngine::saveAndPublish() {
    if (!loadedJournalID_)
        return;
    saveState(false);
    publishFromState();
}

void JournalSyncEngine::saveDeviceStateAndPublish() {
    stateStore_.saveDeviceState(deviceState_);
    publishFromState();
}

void JournalSyncEngine::saveDeviceStateIfChangedAndPublish(const JournalDeviceSyncState& before) {
    if (deviceState_ != before)
        stateStore_.saveDeviceState(deviceState_);
    publishFromState();
}

void JournalSyncEngine::syncCycleBody(const Uuid& journalID,
                                      std::optional<JournalLocalSource::PassOpening::Read> opened) {
    requireJournal(journalID);
    const std::string name = opened ? std::move(opened->name) : source_.syncJournalName();

    Snapshots snapshots = takeLocalSnapshots(opened ? std::move(opened->texts) : source_.syncEntryTexts());
    // Kept for the next pass however this one ends: every hash in it is complete.
    struct KeepHashed {
        Snapshots& snapshots;
        Snapshots& kept;
        ~KeepHashed() { kept = std::move(snapshots); }
    } keepHashed{snapshots, hashedSnapshots_};

    flushPendingJournalDeletions();
    flushPendingTradingSnapshotDeletions();
    if (deviceState_.isTombstoned(journalID))
        return;

    const bool fullListing = !state_.cursor || state_.cursor->empty();
    const RemoteChangeList changes = backend_.listChanges(fullListing ? std::nullopt : state_.cursor);
    applyListing(changes, fullListing, journalID);

    requireJournal(journalID);
    detectPeerJournalTombstones();
    if (deviceState_.isTombstoned(journalID))
        return;
    if (const std::optional<Uuid> deleted = journalKeptFor(journalID))
        dropDaysDeletersSaw(journalID, *deleted, snapshots);

    flushConflictArchiveCleanups();

    migrateLegacyRemoteIfNeeded(journalID, name);
    requireJournal(journalID);
    ensureManifest(journalID, name);
    refreshDiscoveredJournals(journalID);
    requireJournal(journalID);

    const std::vector<Uuid> ids = entrySet(journalID, snapshots);
    // A step that fails is told and remembered, and the pass goes on; a journal switched away ends it.
    std::exception_ptr firstFailure;
    const auto step = [&](auto&& name, auto&& run) {
        const auto failed = [&](const std::exception& error) {
            if (!firstFailure)
                firstFailure = std::current_exception();
            std::fprintf(stderr, "Norvel sync: %s failed: %s\n", std::string(name()).c_str(), error.what());
        };
        try {
            run();
        } catch (const JournalSyncError& error) {
            if (isJournalSwitched(error))
                throw;
            failed(error);
        } catch (const std::exception& error) {
            failed(error);
        }
    };
    PendingList pending;
    std::set<Uuid> settled;
    // Whether the collection below must look at every entry state.
    bool entryTombstonesDated = false;
    {
        // Days in step are passed over by walking the snapshots, the entry states and the two entry
        // folders of the index beside the ids; any other day is reconciled, after which the walks
        // find their place again, since reconciling may change the state and the index.
        const std::string root = JournalSyncLayout::journalRoot(journalID);
        EntryFolderWalk files(state_.remoteFiles, root + "/entries/");
        EntryFolderWalk tombstones(state_.remoteFiles, root + "/entry-tombstones/");
        auto snapshot = snapshots.begin();
        auto recorded = state_.entries.begin();
        bool recordsChanged = false;
        for (const Uuid& entryID : ids) {
            char text[36];
            entryID.toChars(text);
            char name[41];
            for (std::size_t i = 0; i < sizeof text; ++i)
                name[i] = text[i] >= 'A' && text[i] <= 'F' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
            std::memcpy(name + sizeof text, ".json", 5);
            const std::string_view fileName(name, sizeof name);

            while (snapshot != snapshots.end() && snapshot->first < entryID)
                ++snapshot;
            if (std::exchange(recordsChanged, false))
                recorded = state_.entries.lower_bound(entryID);
            while (recorded != state_.entries.end() && recorded->first < entryID)
                ++recorded;
            const LocalSnap* local =
                snapshot != snapshots.end() && snapshot->first == entryID ? &snapshot->second : nullptr;
            const EntrySyncState* record =
                recorded != state_.entries.end() && recorded->first == entryID ? &recorded->second : nullptr;
            if (record && record->tombstoneDeletedAt)
                entryTombstonesDated = true;
            if (inStep(local, record, files.find(fileName), tombstones.find(fileName)))
                continue;

            step([&] { return "day " + entryID.toString(); },
                 [&] { reconcileEntry(entryID, journalID, snapshots, pending, settled); });
            // Reconciling may date a tombstone of this day or of another.
            entryTombstonesDated = true;
            recordsChanged = true;
            files.restart();
            tombstones.restart();
        }
    }

    // A batch the journal could not write is applied by no one: its entries keep their states, so
    // the next pass fetches them again. The other phases still run.
    std::set<Uuid> applied;
    step([] { return "local changes"; }, [&] { applied = applyPendingMutations(journalID, pending); });

    // Without a day to announce or a conflict to drop, the walk below would find nothing to do.
    if (!settled.empty() || !state_.pendingConflicts.empty()) {
        for (const Uuid& entryID : ids) {
            const auto stateIt = state_.entries.find(entryID);
            if (stateIt == state_.entries.end() || !stateIt->second.remoteContentHash)
                continue;
            const std::string remoteHash = stateIt->second.remoteContentHash->str();
            if (settled.contains(entryID) && !uploadSettlementMarker(entryID, remoteHash, journalID)) {
                // Kept so that the next pass announces it again.
                edit().entries[entryID].settlement =
                    EntrySettlement{EntrySettlement::Kind::markSettled, remoteHash};
            }
            const bool hasConflict =
                std::any_of(state_.pendingConflicts.begin(), state_.pendingConflicts.end(),
                            [&](const SyncConflictRecord& record) {
                                return record.entryID == entryID && settledByMarkers(record);
                            });
            if (hasConflict && hasSettlingMarker(entryID, journalID, remoteHash))
                removeSettledConflicts(entryID);
        }
    }

    try {
        reconcileImages(journalID, referencedImages(snapshots, pending, applied));
    } catch (const std::exception& error) {
        if (!firstFailure)
            firstFailure = std::current_exception();
        std::fprintf(stderr, "Norvel sync: images failed: %s\n", error.what());
    }

    step([] { return "trading snapshot"; }, [&] { reconcileTradingSnapshot(journalID); });

    collectGarbageTombstones(journalID, entryTombstonesDated || !pending.empty());

    recordTextChecks(snapshots);

    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

const JournalEntry& JournalSyncEngine::LocalSnap::entry() const {
    if (!entry_) {
        std::string canonical;
        JournalFileStore::entryTextAtTopLevel(*text_, canonical);
        try {
            entry_ = JournalSyncEncoding::decodeEntry(canonical);
        } catch (...) {
            std::optional<JournalEntry> day = source_ ? source_->syncEntrySnapshot(id_) : std::nullopt;
            if (!day || JournalSyncEncoding::contentHash(*day) != hash)
                throw;
            entry_ = std::move(day);
        }
    }
    return *entry_;
}

TextCheck JournalSyncEngine::LocalSnap::checkOf(std::string_view text, std::string_view hash) {
    // Bound to how a kept text becomes the text hashed, and to the check's own function: a program
    // that changes either changes the mark, and every check taken before it is taken again once.
    constexpr std::string_view mark = "xxh3-128 top-level text 1:";
    // A content hash fits in the buffer; a day is checked once for each of thousands at a start.
    char buffer[mark.size() + 64];
    if (hash.size() > sizeof buffer - mark.size())
        return norvel::textCheck(text, std::string(mark).append(hash));
    std::memcpy(buffer, mark.data(), mark.size());
    std::memcpy(buffer + mark.size(), hash.data(), hash.size());
    return norvel::textCheck(text, std::string_view(buffer, mark.size() + hash.size()));
}

const TextCheck& JournalSyncEngine::LocalSnap::textCheck() const {
    if (!check)
        check = checkOf(*text_, hash);
    return *check;
}

bool JournalSyncEngine::LocalSnap::sameAs(const LocalSnap& other) const {
    if (text_ || other.text_)
        return text_ && other.text_ && (text_ == other.text_ || *text_ == *other.text_);
    return *entry_ == *other.entry_;
}

JournalSyncEngine::Snapshots
JournalSyncEngine::takeLocalSnapshots(std::optional<std::vector<JournalLocalSource::EntryText>> texts) {
    std::vector<Snapshots::value_type> previous = std::move(hashedSnapshots_.items());
    hashedSnapshots_ = Snapshots();
    Snapshots snapshots;
    auto known = previous.begin();
    // A day unchanged since the last pass keeps its hash; any other is hashed now.
    const auto add = [&](const Uuid& id, LocalSnap snap, auto&& hash) {
        while (known != previous.end() && known->first < id)
            ++known;
        snap.hash = known != previous.end() && known->first == id && snap.sameAs(known->second)
                        ? std::move(known->second.hash)
                        : hash(snap);
        snapshots.append(id, std::move(snap));
    };

    // A day without its text would pass for a day deleted here: then none is taken from texts.
    if (texts && std::any_of(texts->begin(), texts->end(), [](const auto& day) { return !day.text; }))
        texts.reset();
    if (texts) {
        // As a keyed copy would have it: in id order, the last of two days with one id winning.
        std::stable_sort(texts->begin(), texts->end(),
                         [](const auto& a, const auto& b) { return a.id < b.id; });
        snapshots.reserve(texts->size());
        std::string canonical;
        std::vector<std::string_view> names;
        // The entry states are walked in step on a first pass, where every day is looked up; later
        // passes look up only the days that changed.
        auto recorded = state_.entries.begin();
        const bool walk = previous.empty();
        const auto recordOf = [&](const Uuid& id) -> const EntrySyncState* {
            if (walk) {
                while (recorded != state_.entries.end() && recorded->first < id)
                    ++recorded;
            } else {
                recorded = state_.entries.lower_bound(id);
            }
            return recorded != state_.entries.end() && recorded->first == id ? &recorded->second : nullptr;
        };
        // Whether every day's check is in its state still, or again: a day carried from the last
        // pass keeps what held then, a day whose check matched its state's has it there.
        bool checksInStep = true;
        for (std::size_t i = 0; i < texts->size(); ++i) {
            auto& [id, text] = (*texts)[i];
            if (i + 1 < texts->size() && (*texts)[i + 1].id == id)
                continue;
            while (known != previous.end() && known->first < id)
                ++known;
            LocalSnap snap(std::move(text), std::string(), &source_, id);
            if (known != previous.end() && known->first == id && snap.sameAs(known->second)) {
                snap.hash = std::move(known->second.hash);
                snap.check = known->second.check;
                checksInStep = checksInStep && textChecksInStep_;
                // Views into the very same text stay good; an equal copy is read again.
                if (snap.text() == known->second.text())
                    snap.imageNames = std::move(known->second.imageNames);
            } else if (const EntrySyncState* record = recordOf(id);
                       record && record->localHash && record->localTextCheck &&
                       LocalSnap::checkOf(*snap.text(), *record->localHash) == *record->localTextCheck) {
                // The text last hashed, as after a start: its hash is the one kept.
                snap.hash = *record->localHash;
                snap.check = record->localTextCheck;
            } else {
                JournalFileStore::entryTextAtTopLevel(*snap.text(), canonical);
                snap.hash = JournalSyncEncoding::contentHash(canonical);
                checksInStep = false;
            }
            if (!snap.imageNames) {
                // Read while the text is still at hand from hashing it.
                names.clear();
                if (imageNamesInText(*snap.text(), names))
                    snap.imageNames.emplace(names);
            }
            snapshots.append(id, std::move(snap));
        }
        textChecksInStep_ = checksInStep;
        return snapshots;
    }

    std::map<Uuid, JournalEntry> entries = source_.syncEntrySnapshots();
    snapshots.reserve(entries.size());
    for (auto& [id, entry] : entries) {
        add(id, LocalSnap(std::move(entry), std::string()),
            [](const LocalSnap& snap) { return JournalSyncEncoding::contentHash(snap.entry()); });
    }
    return snapshots;
}

void JournalSyncEngine::recordTextChecks(const Snapshots& snapshots) {
    // A pass with nothing new to hash, after one that kept the checks, has none to keep.
    if (textChecksInStep_)
        return;
    auto recorded = state_.entries.begin();
    for (const auto& [id, snap] : snapshots) {
        if (!snap.text())
            continue;
        while (recorded != state_.entries.end() && recorded->first < id)
            ++recorded;
        if (recorded == state_.entries.end())
            break;
        if (recorded->first != id || recorded->second.localHash != snap.hash)
            continue;
        if (recorded->second.localTextCheck != snap.textCheck())
            edit().entries[id].localTextCheck = snap.textCheck();
    }
    textChecksInStep_ = true;
}

void JournalSyncEngine::applyListing(const RemoteChangeList& list, bool fullListing, const Uuid& journalID) {
    if (fullListing)
        edit().remoteFiles.clear();
    noteStoreTime(list);
    const std::string root = JournalSyncLayout::journalRoot(journalID);
    bool journalFolderDeleted = false;
    for (const RemoteFileMeta& change : list.changes) {
        if (change.deleted) {
            // A deleted folder is reported once, for the folder: everything below it went too.
            edit().remoteFiles.erase(change.path);
            pruneRemoteFiles(change.path);
            if (root == change.path || root.starts_with(change.path + "/"))
                journalFolderDeleted = true;
        } else if (change.rev) {
            edit().remoteFiles.insert_or_assign(
                change.path, RemoteFileRecord{*change.rev, change.contentHash,
                                              agedRecordPath(change.path) ? change.storedAt : std::nullopt});
        }
    }
    // The journal was deleted elsewhere and its tombstone has been collected since: whatever its
    // folder holds now was written after the deletion, by a device bringing back its own copy,
    // which may be older than the day here. No day is in step with the store any more: each is
    // taken for this device's own and merged with what is there, rather than written over by it.
    if (journalFolderDeleted &&
        !state_.remoteFiles.contains(JournalSyncLayout::journalTombstonePath(journalID)) &&
        !deviceState_.isTombstoned(journalID))
        edit().entries.clear();
    syncState_.cursor = list.cursor;
}

void JournalSyncEngine::noteStoreTime(const RemoteChangeList& list) {
    // The store stamped each file it lists as it took it: the newest is no later than its time now.
    std::optional<TimePoint> newest;
    for (const RemoteFileMeta& change : list.changes)
        if (change.storedAt && (!newest || *newest < *change.storedAt))
            newest = change.storedAt;
    const TimePoint here = now();
    if (list.storeTime)
        storeClockAhead_ = *list.storeTime - here;
    if (newest && (!storeClockAhead_ || *storeClockAhead_ < *newest - here))
        storeClockAhead_ = *newest - here;
    if (!storeClockAhead_)
        return;
    // Kept for a start whose listings tell no time; written again only when it moved by a minute or more.
    const std::int64_t ahead = std::chrono::duration_cast<std::chrono::milliseconds>(*storeClockAhead_).count();
    if (!state_.storeClockAheadMilliseconds || std::abs(*state_.storeClockAheadMilliseconds - ahead) >= 60000)
        edit().storeClockAheadMilliseconds = ahead;
}

std::vector<Uuid> JournalSyncEngine::entrySet(const Uuid& journalID, const Snapshots& snapshots) {
    // Both maps are in identifier order, which is the byte order of the upper-case text.
    std::vector<Uuid> known;
    known.reserve(snapshots.size() + state_.entries.size());
    auto snapshot = snapshots.begin();
    auto recorded = state_.entries.begin();
    while (snapshot != snapshots.end() || recorded != state_.entries.end()) {
        if (recorded == state_.entries.end() ||
            (snapshot != snapshots.end() && snapshot->first < recorded->first)) {
            known.push_back((snapshot++)->first);
        } else if (snapshot == snapshots.end() || recorded->first < snapshot->first) {
            known.push_back((recorded++)->first);
        } else {
            known.push_back(snapshot->first);
            ++snapshot;
            ++recorded;
        }
    }

    // Then the ids only the journal's listed entry files name; most are known already.
    std::optional<std::vector<Uuid>> another;
    if (loadedJournalID_ != journalID)
        another = ListedEntryIDs::of(state_.remoteFiles, journalID);
    else if (!listedEntryIDs_)
        listedEntryIDs_ = ListedEntryIDs::of(state_.remoteFiles, journalID);
    const std::vector<Uuid>& listed = another ? *another : *listedEntryIDs_;
    if (std::includes(known.begin(), known.end(), listed.begin(), listed.end()))
        return known;
    std::vector<Uuid> ids;
    ids.reserve(known.size() + listed.size());
    std::set_union(known.begin(), known.end(), listed.begin(), listed.end(), std::back_inserter(ids));
    return ids;
}

std::set<Uuid> JournalSyncEngine::applyPendingMutations(const Uuid& journalID, const PendingList& pending) {
    if (pending.empty())
        return {};
    requireJournal(journalID);
    std::vector<JournalSyncMutation> batch;
    batch.reserve(pending.size());
    for (const PendingEntryMutation& mutation : pending)
        batch.push_back({mutation.kind, mutation.entry, mutation.entryID, mutation.expectedLocalHash});
    const std::set<Uuid> applied = source_.applySyncedChanges(batch, journalID);
    for (const PendingEntryMutation& mutation : pending) {
        if (!applied.contains(mutation.entryID))
            continue;
        if (mutation.newState)
            edit().entries[mutation.entryID] = *mutation.newState;
        else
            edit().entries.erase(mutation.entryID);
    }
    return applied;
}

// ---------------------------------------------------------------------------------------------
// Entry reconciliation

std::optional<Uuid> JournalSyncEngine::tombstoneEntryID(const std::string& path, const Uuid& journalID) {
    const std::string prefix = JournalSyncLayout::journalRoot(journalID) + "/entry-tombstones/";
    const std::string_view suffix = ".json";
    if (path.size() < prefix.size() + suffix.size() || !path.starts_with(prefix) || !path.ends_with(suffix))
        return std::nullopt;
    return Uuid::parse(
        std::string_view(path).substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

const std::string* JournalSyncEngine::hashDeletedHere(const Uuid& entryID) {
    if (!deletedHereHashes_)
        deletedHereHashes_ = source_.syncDeletedEntryHashes();
    const auto found = deletedHereHashes_->find(entryID);
    return found == deletedHereHashes_->end() ? nullptr : &found->second;
}

bool JournalSyncEngine::holdsOnlyDeletedText(const Uuid& entryID, const EntrySyncState* state,
                                             const std::string& hash) {
    if (state && (isOwnUpload(*state, hash) || state->localHash == hash || state->seenMergeSent == hash))
        return true;
    // The record of the day kept by this device may be older than what it sent: a stop lost it.
    const std::string* deleted = hashDeletedHere(entryID);
    return deleted && *deleted == hash;
}

JournalTombstone JournalSyncEngine::downloadTombstone(const std::string& path) {
    return decodeTombstone(backend_.download(path).data);
}

bool JournalSyncEngine::localEntryMatchesSnapshot(const Uuid& entryID, const LocalSnap* snapshot) {
    const std::optional<JournalEntry> current = source_.syncEntrySnapshot(entryID);
    if (!current)
        return !snapshot;
    try {
        return JournalSyncEncoding::contentHash(*current) == (snapshot ? snapshot->hash : std::string());
    } catch (...) {
        return false;
    }
}

void JournalSyncEngine::reconcileEntry(const Uuid& entryID, const Uuid& journalID, const Snapshots& snapshots,
                                       PendingList& pending, std::set<Uuid>& settled) {
    const std::string entryPath = JournalSyncLayout::entryPath(journalID, entryID);
    const std::string tombstonePath = JournalSyncLayout::entryTombstonePath(journalID, entryID);

    // The snapshot map does not change during the pass: no copy is needed to keep L fixed.
    const LocalSnap* local = nullptr;
    if (const auto it = snapshots.find(entryID); it != snapshots.end())
        local = &it->second;
    const auto recorded = state_.entries.find(entryID);
    const auto remoteIt = state_.remoteFiles.find(entryPath);
    const auto tombstoneIt = state_.remoteFiles.find(tombstonePath);

    // Decided without copying what the rows below need.
    if (inStep(local, recorded != state_.entries.end() ? &recorded->second : nullptr,
               remoteIt != state_.remoteFiles.end() ? &remoteIt->second : nullptr,
               tombstoneIt != state_.remoteFiles.end() ? &tombstoneIt->second : nullptr))
        return;

    std::optional<EntrySyncState> synced;
    if (recorded != state_.entries.end())
        synced = recorded->second;
    std::optional<RemoteFileRecord> remote;
    if (remoteIt != state_.remoteFiles.end())
        remote = remoteIt->second;
    std::optional<RemoteFileRecord> tombstone;
    if (tombstoneIt != state_.remoteFiles.end())
        tombstone = tombstoneIt->second;

    bool flagged = false;
    if (synced && synced->settlement) {
        const int outcome =
            executeSettlement(*synced->settlement, entryID, journalID, snapshots, remote, pending);
        if (outcome == 0)
            return;
        flagged = outcome == 2;
    }

    // The decision is a table of rows, the first that applies wins; the row numbers are those
    // of the reconciliation table test. A remote tombstone outranks a remote file.
    const bool localChange = local && (!synced || !synced->localHash || local->hash != *synced->localHash);
    if (local && !localChange && synced->remoteRev && !synced->agreedParts) {
        // A state written before the parts were kept: the local entry is the version last
        // agreed on, so they are known from it.
        synced->agreedParts = JournalEntryMerge::parts(local->entry());
        edit().entries[entryID].agreedParts = synced->agreedParts;
    }
    bool deletedHere = !local && synced && synced->localHash;
    bool remoteChange = remote && (!synced || !synced->remoteRev || remote->rev != *synced->remoteRev);
    const auto markIfFlagged = [&] {
        if (flagged)
            settled.insert(entryID);
    };
    const auto deleteRemoteEntry = [&] {
        if (remote) {
            backend_.deletePath(entryPath);
            edit().remoteFiles.erase(entryPath);
        }
    };
    const auto deleteTombstone = [&] {
        backend_.deletePath(tombstonePath);
        edit().remoteFiles.erase(tombstonePath);
    };

    TimePoint deletedAt{};
    // Whether the file beside the tombstone is left to the tombstone's writer.
    bool fileLeftToWriter = false;
    if (tombstone) {
        if (synced && synced->tombstoneRev == tombstone->rev && synced->tombstoneDeletedAt && !remote) {
            deletedAt = *synced->tombstoneDeletedAt;
        } else {
            const JournalTombstone record = downloadTombstone(tombstonePath);
            deletedAt = record.deletedAt;
            // Another device's tombstone beside the file: its writer has not read the file again
            // since it put the tombstone up, or could not. Only it knows which version it deleted;
            // the file may hold an edit written after the listing the deletion went by, this
            // device's own included. The day goes here, the file stays for the writer, which
            // deletes it or takes the tombstone back.
            fileLeftToWriter = remote && !record.deviceID.empty() && record.deviceID != deviceID_;
            if (remote && record.deviceID == deviceID_) {
                if (!local) {
                    // This device's own tombstone beside a file: its check of the file failed after it
                    // was put up, or its reply was lost, whatever the state holds of the day (nothing,
                    // when the day was new since the state was written or the state was damaged). The
                    // file may hold an edit written since the listing the deletion went by, which the
                    // deletion must not take with it: it goes only when it holds nothing but text
                    // deleted here.
                    const RemoteFileData data = backend_.download(entryPath);
                    const bool agreedVersion = synced && synced->localHash && synced->remoteRev &&
                                               !data.rev.empty() && data.rev == *synced->remoteRev;
                    const std::string hash = JournalSyncEncoding::contentHash(data.data);
                    if (!agreedVersion && !holdsOnlyDeletedText(entryID, synced ? &*synced : nullptr, hash)) {
                        deleteTombstone();
                        pullEntry(*remote, entryPath, entryID, journalID, nullptr, pending);
                        recordConflict(entryID, deletionOverridden, entryPath, std::nullopt, std::nullopt,
                                       std::nullopt);
                        return;
                    }
                } else if (!localChange) {
                    // The day came back here after this device's tombstone went up (taken from the file
                    // over a listing that did not show the tombstone yet, or an undo): the tombstone is
                    // older than the version the day holds, and would take the file's words with it.
                    deleteTombstone();
                    tombstone.reset();
                }
            }
        }
    }

    if (fileLeftToWriter && pastRetentionOnStore(tombstonePath)) {
        // The writer has not settled it in the tombstones' month, and may never: no wait on another
        // device outlasts that. The tombstone is collected as any other, and the file, the newest
        // version, stands, merged with this device's own as any version from the store.
        deleteTombstone();
        tombstone.reset();
        fileLeftToWriter = false;
        if (synced && (synced->tombstoneRev || synced->tombstoneDeletedAt)) {
            EntrySyncState& record = edit().entries[entryID];
            record.tombstoneRev.reset();
            record.tombstoneDeletedAt.reset();
            synced->tombstoneRev.reset();
            synced->tombstoneDeletedAt.reset();
        }
    }

    if (tombstone) {
        if (local && localChange) {
            // Row 1: the edit revives the entry. The tombstone goes first: were the revived
            // file written and the tombstone left, the deleting device would delete the file
            // and this one its own edit.
            requireJournal(journalID);
            deleteTombstone();
            recordConflict(entryID, deleteVersusEdit, "", std::nullopt, std::nullopt, std::nullopt);
            // A file beside the tombstone that changed since this device last saw it holds another
            // device's words (the deleting device did not read the file again): merged, not written over.
            if (remote && remoteChange)
                mergeEntry(*local, entryID, journalID, entryPath, pending);
            else
                pushEntry(*local, journalID, remote ? std::optional<std::string>(remote->rev) : std::nullopt,
                          pending);
            return;
        }
        // This device's own upload in the file: the writer of the tombstone may never have seen it.
        const bool ownUploadBeside = fileLeftToWriter && synced && synced->localHash &&
                                     (std::find(synced->pushedHashes.begin(), synced->pushedHashes.end(),
                                                *synced->localHash) != synced->pushedHashes.end() ||
                                      std::find(synced->uploadsInDoubt.begin(), synced->uploadsInDoubt.end(),
                                                *synced->localHash) != synced->uploadsInDoubt.end());
        if (local && !localChange && fileLeftToWriter && (remoteChange || ownUploadBeside)) {
            // Another device's tombstone beside a version this device never recorded, or beside words
            // typed here: whether that deletion took this day or an edit it never saw, only its writer
            // can tell. The day and the file stay until it has: should the writer delete the whole
            // journal first, the day here is the words' one copy, which that deletion must not take.
            return;
        }
        if (local && localEntryMatchesSnapshot(entryID, local)) {
            // Row 2.
            requireJournal(journalID);
            pending.push_back({JournalSyncMutation::Kind::remove, JournalEntry{}, entryID, local->hash.str(),
                               tombstoneOnlyState(tombstone->rev, deletedAt)});
            if (!fileLeftToWriter)
                deleteRemoteEntry();
            return;
        }
        // Row 3. The file goes first: until it is gone, the record of the version last agreed on is
        // what tells the file for a text deleted here. A file left to the tombstone's writer keeps
        // that record too: should the writer take its tombstone back, a day deleted here as well
        // stays deleted.
        if (fileLeftToWriter && synced && synced->localHash) {
            EntrySyncState& kept = edit().entries[entryID];
            kept.tombstoneRev = tombstone->rev;
            kept.tombstoneDeletedAt = deletedAt;
            return;
        }
        if (!fileLeftToWriter)
            deleteRemoteEntry();
        edit().entries[entryID] = tombstoneOnlyState(tombstone->rev, deletedAt);
        return;
    }

    // The record of days deleted here counts wherever the state does not show the store's version as
    // agreed: no record of the day, one holding only a tombstone, one older than a stop.
    if (!local && remoteChange &&
        ((synced && (synced->localHash || !synced->pushedHashes.empty() || !synced->uploadsInDoubt.empty())) ||
         hashDeletedHere(entryID) != nullptr)) {
        // The remote file may be this device's own upload that was never recorded (its reply
        // was lost, the send after it broke, the record of it went with a stop, all of it when the
        // day was new), or the very text deleted here, written again. Another device's edit it is
        // not: taken for one, it would bring the deleted day back.
        const RemoteFileData data = backend_.download(entryPath);
        const std::string hash = JournalSyncEncoding::contentHash(data.data);
        // In a journal kept for a deleted one, nor is a version holding nothing but parts of the one
        // last agreed on here, which this computer's trader saw and deleted: another computer took
        // from its copy what a deleter's record names, and no one wrote a word since. Elsewhere such
        // a version is another trader's removal, which outranks a deletion it never met.
        const auto onlyAgreedWords = [&] {
            if (!synced || !synced->localHash || !synced->agreedParts || !journalKeptFor(journalID))
                return false;
            try {
                const JournalEntry theirs = JournalSyncEncoding::decodeEntry(data.data);
                std::vector<std::uint64_t> agreed = *synced->agreedParts;
                std::sort(agreed.begin(), agreed.end());
                const auto wasAgreed = [&](std::uint64_t part) {
                    return std::binary_search(agreed.begin(), agreed.end(), part);
                };
                if (!wasAgreed(JournalEntryMerge::titlePart(theirs.title)))
                    return false;
                return std::all_of(theirs.items.begin(), theirs.items.end(), [&](const JournalItem& item) {
                    if (wasAgreed(JournalEntryMerge::itemPart(item)))
                        return true;
                    // A version kept beside another, back under the item's own id once the version a
                    // deleter saw gave way to it: the same words.
                    JournalItem keptBeside = item;
                    keptBeside.id = JournalEntryMerge::keptVersionID(item);
                    return wasAgreed(JournalEntryMerge::itemPart(keptBeside));
                });
            } catch (const std::exception&) {
                return false;
            }
        };
        if (holdsOnlyDeletedText(entryID, synced ? &*synced : nullptr, hash) || onlyAgreedWords()) {
            remote = RemoteFileRecord{data.rev.empty() ? remote->rev : data.rev, hash};
            edit().remoteFiles.insert_or_assign(entryPath, *remote);
            deletedHere = true;
            remoteChange = false;
        } else if (hashDeletedHere(entryID)) {
            // Deleted here, and the store holds other words since: the day comes back. Row 8 would
            // take the file silently; row 5 has this computer, which deleted it, say so ("deletion
            // overridden"), beside the "delete-vs-edit" of the one that brought it back. One record
            // on each of the two: a computer that only took the deletion takes the day back silently.
            deletedHere = true;
        }
    }

    // This device's tombstone of the day, put up; its revision and its time in the state's terms.
    const auto putUpTombstone = [&] {
        requireJournal(journalID);
        JournalTombstone record;
        record.formatVersion = currentTombstoneFormat;
        record.entryID = entryID;
        // Whole seconds, as the record is written: the state then holds what a reread gives.
        record.deletedAt = std::chrono::floor<std::chrono::seconds>(now());
        record.deviceID = deviceID_;
        const std::string bytes = encodeTombstone(record);
        const std::string rev = backend_.upload(tombstonePath, bytes, std::nullopt);
        edit().remoteFiles.insert_or_assign(tombstonePath,
                                            RemoteFileRecord{rev, JournalSyncEncoding::contentHash(bytes)});
        return std::pair{rev, record.deletedAt};
    };

    if (deletedHere && remote) {
        std::optional<RemoteFileRecord> current = remote;
        if (!remoteChange) {
            // Row 4.
            const auto [rev, putAt] = putUpTombstone();
            // A delete names no revision and the listing may be minutes old: the file is read
            // again, with the tombstone already up, so that an edit written by another device
            // since the listing is never deleted with it (a writer that comes later finds the
            // tombstone, see reviveIfDeletedMeanwhile).
            const RemoteFileData latest = backend_.download(entryPath);
            const std::string latestHash = JournalSyncEncoding::contentHash(latest.data);
            // A listing behind the store does not show an upload of this device's that landed.
            if (latest.rev.empty() || latest.rev == remote->rev ||
                holdsOnlyDeletedText(entryID, synced ? &*synced : nullptr, latestHash)) {
                backend_.deletePath(entryPath);
                edit().remoteFiles.erase(entryPath);
                edit().entries[entryID] = tombstoneOnlyState(rev, putAt);
                return;
            }
            deleteTombstone();
            current = RemoteFileRecord{latest.rev, latestHash};
            edit().remoteFiles.insert_or_assign(entryPath, *current);
        }
        // Row 5.
        pullEntry(*current, entryPath, entryID, journalID, nullptr, pending);
        recordConflict(entryID, deletionOverridden, entryPath, std::nullopt, std::nullopt, std::nullopt);
        return;
    }

    if (remote) {
        if (local && localChange && remoteChange)
            mergeEntry(*local, entryID, journalID, entryPath, pending); // row 6
        else if (local && localChange)
            pushEntry(*local, journalID, remote->rev, pending); // row 7
        else if (remoteChange)
            pullEntry(*remote, entryPath, entryID, journalID, local, pending); // row 8
        markIfFlagged();                                                       // rows 6 to 9
        return;
    }

    if (local && synced && synced->remoteRev) {
        // Row 10: the remote file was known and vanished without a tombstone.
        pushEntry(*local, journalID, std::nullopt, pending);
        return;
    }
    if (local) {
        if (localChange)
            pushEntry(*local, journalID, std::nullopt, pending); // row 11
        markIfFlagged();                                         // rows 11 and 12
        return;
    }
    if (deletedHere && synced->remoteRev) {
        // Deleted here, and the version last agreed on left the store with no tombstone beside
        // it: another device's deletion taken back by an edit whose file never came. A device still
        // holding that version in step would write it again; the deletion here is published as any.
        const auto [rev, putAt] = putUpTombstone();
        edit().entries[entryID] = tombstoneOnlyState(rev, putAt);
        return;
    }
    // Row 13. An upload whose outcome is unknown stays remembered: a listing behind the store
    // does not show it yet, and once it does, the file is known for this device's own.
    if (!synced || (!synced->tombstoneRev && synced->uploadsInDoubt.empty()))
        edit().entries.erase(entryID);
    markIfFlagged();
}

// ---------------------------------------------------------------------------------------------
// Transfer and settlement

void JournalSyncEngine::reviveIfDeletedMeanwhile(const Uuid& entryID, const Uuid& journalID) {
    // An upload naming the listed revision still writes a path another device has deleted
    // since (the store keeps no revision of a missing file). A tombstone there now means the
    // deletion and this edit crossed: the edit wins, as it would had it been seen first.
    const std::string tombstonePath = JournalSyncLayout::entryTombstonePath(journalID, entryID);
    try {
        backend_.download(tombstonePath);
    } catch (const SyncBackendError& error) {
        if (error.kind == SyncBackendError::Kind::server && error.httpStatus == 409)
            return; // no tombstone
        throw;
    }
    backend_.deletePath(tombstonePath);
    edit().remoteFiles.erase(tombstonePath);
    recordConflict(entryID, deleteVersusEdit, "", std::nullopt, std::nullopt, std::nullopt);
}

void JournalSyncEngine::pushEntry(const LocalSnap& snap, const Uuid& journalID,
                                  const std::optional<std::string>& parentRev, PendingList& pending) {
    requireJournal(journalID);
    const Uuid& entryID = snap.entry().id;
    const std::string path = JournalSyncLayout::entryPath(journalID, entryID);
    const std::string bytes = JournalSyncEncoding::canonicalData(snap.entry());
    std::string rev;
    try {
        rev = sendUpload(entryID, path, bytes, parentRev, snap.hash, true);
    } catch (const SyncBackendError& error) {
        if (error.kind != SyncBackendError::Kind::writeConflict)
            throw;
        mergeEntry(snap, entryID, journalID, path, pending);
        return;
    }
    if (parentRev)
        reviveIfDeletedMeanwhile(entryID, journalID);
    recordPushedEntry(snap, entryID, path, rev);
}

std::string JournalSyncEngine::sendUpload(const Uuid& entryID, const std::string& path, std::string_view bytes,
                                          const std::optional<std::string>& parentRev, std::string_view hash,
                                          bool own) {
    EntrySyncState& record = edit().entries[entryID];
    std::vector<HashText> latestBefore = record.pushedHashes;
    std::vector<HashText> inDoubtBefore = record.uploadsInDoubt;
    // A merge the day does not hold yet leaves the record as it is: the day takes it with the
    // journal's change, or stays at its version, this device's upload still if it was one (the
    // merge it sent holds its words, and a pull of it over that version stands for its upload).
    if (own) {
        record.pushedHashes = {hash};
        if (std::find(record.uploadsInDoubt.begin(), record.uploadsInDoubt.end(), hash) == record.uploadsInDoubt.end())
            record.uploadsInDoubt.push_back(hash);
    }
    try {
        return backend_.upload(path, bytes, parentRev);
    } catch (const SyncBackendError& error) {
        if (error.kind == SyncBackendError::Kind::writeConflict) {
            // Refused, so never written: the uploads before it are remembered as they were.
            EntrySyncState& refused = edit().entries[entryID];
            refused.pushedHashes = std::move(latestBefore);
            refused.uploadsInDoubt = std::move(inDoubtBefore);
        }
        throw;
    }
}

void JournalSyncEngine::recordPushedEntry(const LocalSnap& snap, const Uuid& entryID, const std::string& path,
                                          const std::string& rev) {
    edit().remoteFiles.insert_or_assign(path, RemoteFileRecord{rev, snap.hash});
    EntrySyncState& record = edit().entries[entryID];
    record.localHash = snap.hash;
    record.remoteRev = rev;
    record.remoteContentHash = snap.hash;
    record.agreedParts = JournalEntryMerge::parts(snap.entry());
    appendUniqueHash(record.pushedHashes, snap.hash, pushedHashLimit);
    // The store holds this upload now: any earlier one it replaced, or that never arrived.
    record.uploadsInDoubt.clear();
}

std::pair<bool, std::string> JournalSyncEngine::pullEntry(const RemoteFileRecord& remote,
                                                          const std::string& path, const Uuid& entryID,
                                                          const Uuid& journalID, const LocalSnap* snap,
                                                          PendingList& pending) {
    RemoteFileData data = backend_.download(path);
    JournalEntry entry = JournalSyncEncoding::decodeEntry(data.data);
    if (entry.id != entryID)
        throw JournalSyncError::invalidRemoteEntryIdentity(path);
    source_.prepareForRemoteApply(entryID);
    if (!localEntryMatchesSnapshot(entryID, snap))
        return {false, std::string()};
    requireJournal(journalID);

    const std::string pulledHash = JournalSyncEncoding::contentHash(data.data);
    EntrySyncState newState;
    if (const auto it = state_.entries.find(entryID); it != state_.entries.end())
        newState = it->second;
    const bool overOwn = newState.localHash && isLatestUpload(newState, *newState.localHash);
    newState.localHash = pulledHash;
    newState.remoteContentHash = pulledHash;
    // Another device's version, or one taken again: no upload of this device is the latest since,
    // and none is in doubt any more. Taken over this device's own upload, though, it holds words
    // typed here, which a journal's deletion elsewhere must not take unseen: it stands for that upload.
    newState.pushedHashes.clear();
    if (overOwn)
        newState.pushedHashes.push_back(pulledHash);
    newState.uploadsInDoubt.clear();
    newState.remoteRev = data.rev.empty() ? remote.rev : std::move(data.rev);
    newState.agreedParts = JournalEntryMerge::parts(entry);
    pending.push_back({JournalSyncMutation::Kind::upsert, std::move(entry), entryID,
                       snap ? std::optional<std::string>(snap->hash) : std::nullopt, std::move(newState)});
    return {true, pulledHash};
}

bool JournalSyncEngine::authoritativePush(const LocalSnap& snap, const Uuid& entryID, const Uuid& journalID,
                                          const std::optional<RemoteFileRecord>& remote) {
    const std::string path = JournalSyncLayout::entryPath(journalID, entryID);
    const std::string bytes = JournalSyncEncoding::canonicalData(snap.entry());
    std::optional<std::string> parent = remote ? std::optional<std::string>(remote->rev) : std::nullopt;
    // Over the listed revision, then, when another device wrote since, over theirs.
    const auto upload = [&]() -> std::optional<std::string> {
        try {
            return sendUpload(entryID, path, bytes, parent, snap.hash, true);
        } catch (const SyncBackendError& error) {
            if (error.kind != SyncBackendError::Kind::writeConflict)
                throw;
            return std::nullopt;
        }
    };
    try {
        std::optional<std::string> rev = upload();
        if (!rev) {
            parent = backend_.download(path).rev;
            rev = upload();
            if (!rev)
                return false;
        }
        // Without a parent too: the file was written whether or not a deletion stood there, listed or
        // crossing this pass. The trader chose this version without seeing the deletion, and the
        // deleting device never saw the version: it comes back, and says so.
        reviveIfDeletedMeanwhile(entryID, journalID);
        recordPushedEntry(snap, entryID, path, *rev);
        return true;
    } catch (const SyncBackendError& error) {
        std::fprintf(stderr, "Norvel sync: settlement push failed for %s: %s\n", entryID.toString().c_str(),
                     error.what());
        return false;
    }
}

int JournalSyncEngine::executeSettlement(const EntrySettlement& settlement, const Uuid& entryID,
                                         const Uuid& journalID, const Snapshots& snapshots,
                                         const std::optional<RemoteFileRecord>& remote,
                                         PendingList& pending) {
    if (const auto it = edit().entries.find(entryID); it != edit().entries.end())
        it->second.settlement.reset();
    // What is left of a settlement that could not be finished goes back into the entry's
    // state, so the user's choice survives until a later pass completes it.
    const auto keepForRetry = [&](EntrySettlement rest) {
        edit().entries[entryID].settlement = std::move(rest);
    };

    switch (settlement.kind) {
    case EntrySettlement::Kind::markSettled:
        if (!uploadSettlementMarker(entryID, settlement.hash, journalID))
            keepForRetry(settlement);
        return 1;
    case EntrySettlement::Kind::pushSettled: {
        const auto it = snapshots.find(entryID);
        if (it == snapshots.end() || it->second.hash != settlement.hash)
            return 2;
        if (!authoritativePush(it->second, entryID, journalID, remote)) {
            // Not settled: no marker, and the push is tried again next pass.
            keepForRetry(settlement);
            return 0;
        }
        if (!uploadSettlementMarker(entryID, settlement.hash, journalID))
            keepForRetry({EntrySettlement::Kind::markSettled, settlement.hash});
        return 0;
    }
    case EntrySettlement::Kind::adoptRemote: {
        if (!remote)
            return 2;
        try {
            const LocalSnap* snap = nullptr;
            if (const auto it = snapshots.find(entryID); it != snapshots.end())
                snap = &it->second;
            const auto [queued, pulledHash] = pullEntry(
                *remote, JournalSyncLayout::entryPath(journalID, entryID), entryID, journalID, snap, pending);
            if (!queued)
                return 2;
            if (!uploadSettlementMarker(entryID, pulledHash, journalID)) {
                // The queued state replaces the entry's once applied: it must carry the rest too.
                const EntrySettlement rest{EntrySettlement::Kind::markSettled, pulledHash};
                pending.back().newState->settlement = rest;
                keepForRetry(rest);
            }
            return 0;
        } catch (const JournalSyncError& error) {
            keepForRetry({EntrySettlement::Kind::adoptRemote, std::string()});
            if (isJournalSwitched(error))
                throw;
            return 0;
        } catch (...) {
            keepForRetry({EntrySettlement::Kind::adoptRemote, std::string()});
            return 0;
        }
    }
    }
    return 1;
}

bool JournalSyncEngine::uploadSettlementMarker(const Uuid& entryID, const std::string& hash,
                                               const Uuid& journalID) {
    std::string bytes;
    try {
        bytes = encodeSettlementMarker(JournalSettlementMarker{entryID, hash, deviceID_, now()});
    } catch (...) {
        return true; // nothing that could ever be published
    }
    const std::string path = JournalSyncLayout::settlementPath(journalID, entryID, now(), Uuid::generate());
    try {
        const std::string rev = backend_.upload(path, bytes, std::nullopt);
        // Indexed as listings report it: the name's suffix is upper case, listed paths are not.
        edit().remoteFiles.insert_or_assign(asciiLower(path),
                                            RemoteFileRecord{rev, JournalSyncEncoding::contentHash(bytes)});
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Norvel sync: settlement marker failed for %s: %s\n", entryID.toString().c_str(),
                     error.what());
        return false;
    }
}

bool JournalSyncEngine::hasSettlingMarker(const Uuid& entryID, const Uuid& journalID,
                                          const std::string& hash) {
    const std::string folder = JournalSyncLayout::journalRoot(journalID) + "/settlements/";
    std::vector<std::string> candidates;
    for (auto it = state_.remoteFiles.lower_bound(folder);
         it != state_.remoteFiles.end() && it->first.starts_with(folder); ++it) {
        if (JournalSyncLayout::isSettlementPath(it->first, journalID) &&
            JournalSyncLayout::settlementEntryID(it->first, journalID) == entryID)
            candidates.push_back(it->first);
    }
    for (const std::string& path : candidates) {
        try {
            if (decodeSettlementMarker(backend_.download(path).data).settledHash == hash)
                return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Merge

void JournalSyncEngine::mergeEntry(const LocalSnap& snap, const Uuid& entryID, const Uuid& journalID,
                                   const std::string& path, PendingList& pending) {
    const RemoteFileData remoteData = backend_.download(path);
    JournalEntry remoteEntry = JournalSyncEncoding::decodeEntry(remoteData.data);
    const std::string remoteHash = JournalSyncEncoding::contentHash(remoteData.data);

    // This device's uploads whose outcome was unknown until now: the store held one of them, or none.
    std::vector<HashText> inDoubt;
    if (const auto it = state_.entries.find(entryID); it != state_.entries.end())
        inDoubt = it->second.uploadsInDoubt;
    if (remoteHash != snap.hash) {
        const auto it = state_.entries.find(entryID);
        if (it != state_.entries.end() && isOwnUpload(it->second, remoteHash)) {
            // Our own upload coming back: the local version is newer than anything another
            // device wrote since. That upload landed under this revision, a version the day held:
            // recorded first, so that the file stays known for what it is whether or not the one
            // below lands.
            edit().remoteFiles.insert_or_assign(path, RemoteFileRecord{remoteData.rev, remoteHash});
            EntrySyncState& landed = edit().entries[entryID];
            landed.localHash = remoteHash;
            landed.remoteRev = remoteData.rev;
            landed.remoteContentHash = remoteHash;
            landed.agreedParts = JournalEntryMerge::parts(remoteEntry);
            // Known now: the store holds this upload, and no other one of this device's.
            landed.pushedHashes = {remoteHash};
            landed.uploadsInDoubt.clear();
            try {
                const std::string rev = sendUpload(entryID, path, JournalSyncEncoding::canonicalData(snap.entry()),
                                                   remoteData.rev, snap.hash, true);
                reviveIfDeletedMeanwhile(entryID, journalID);
                recordPushedEntry(snap, entryID, path, rev);
            } catch (const SyncBackendError&) {
                // Not a failure of the pass: the next one meets the day again. The upload stays
                // remembered, as it may have landed, unless the store refused it.
            }
            return;
        }
        // The store holds another device's version: no upload of this one's is there.
        if (it != state_.entries.end() && !it->second.uploadsInDoubt.empty())
            edit().entries[entryID].uploadsInDoubt.clear();
    }

    if (remoteEntry.id != entryID)
        throw JournalSyncError::invalidRemoteEntryIdentity(path);

    const auto known = state_.entries.find(entryID);
    const std::vector<std::uint64_t>* agreed =
        known != state_.entries.end() && known->second.agreedParts ? &*known->second.agreedParts : nullptr;
    // After an upload in doubt the version both last agreed on may not be what the other device's
    // version came from: it may have taken that upload, and changed it or restored the earlier text.
    // Nothing in the store's version tells which (a part it shares with the upload may come from the
    // version the upload was merged with), so only what every possible base holds counts as unchanged:
    // what the upload changed is kept from both sides, and a record says so.
    std::vector<std::uint64_t> commonParts;
    bool baseUnknown = false;
    if (remoteHash != snap.hash && !inDoubt.empty()) {
        baseUnknown = true;
        const bool onlyLocalInDoubt = inDoubt.size() == 1 && inDoubt.front() == snap.hash;
        if (onlyLocalInDoubt && agreed) {
            const std::vector<std::uint64_t> uploaded = JournalEntryMerge::parts(snap.entry());
            std::set_intersection(agreed->begin(), agreed->end(), uploaded.begin(), uploaded.end(),
                                  std::back_inserter(commonParts));
            agreed = &commonParts;
        } else {
            // An upload whose text the day no longer holds: nothing is known unchanged.
            agreed = nullptr;
        }
    }
    JournalEntryMergeResult result = JournalEntryMerge::merge(snap.entry(), remoteEntry, agreed);
    // The titles the merge chose between, before both may be kept in one.
    const std::string chosenTitle = result.merged.title;
    const std::optional<std::string> otherTitle = result.losingTitle;
    if (result.losingTitle && journalKeptFor(journalID)) {
        // Copies of a day kept from a deleted journal on several computers: each trader titled it without
        // seeing the other's title, and the day keeps both, as where the keep itself merges them.
        JournalEntryMerge::keepBothTitles(result);
        result.losingTitle.reset();
    }
    const std::string mergedBytes = JournalSyncEncoding::canonicalData(result.merged);
    const std::string mergedHash = JournalSyncEncoding::contentHash(mergedBytes);

    const auto stateCopy = [&] {
        const auto it = state_.entries.find(entryID);
        return it == state_.entries.end() ? EntrySyncState{} : it->second;
    };

    if (mergedHash == snap.hash && mergedHash == remoteHash) {
        edit().remoteFiles.insert_or_assign(path, RemoteFileRecord{remoteData.rev, remoteHash});
        EntrySyncState record = stateCopy();
        // A text the day came to here since the version last agreed on (or with no such version known:
        // a state that lost it) is this device's edit, whatever became of the record of its upload.
        const bool changedHere = record.localHash != snap.hash;
        record.localHash = snap.hash;
        record.remoteRev = remoteData.rev;
        record.remoteContentHash = remoteHash;
        record.agreedParts = JournalEntryMerge::parts(snap.entry());
        // The same day, written by another: an upload of ours is no longer what the store holds.
        // Written by this device, it is the one upload of its there, which a journal's deletion
        // elsewhere must not take unseen.
        if (isOwnUpload(record, remoteHash) || changedHere)
            record.pushedHashes = {remoteHash};
        else
            record.pushedHashes.clear();
        record.uploadsInDoubt.clear();
        edit().entries[entryID] = std::move(record);
        return;
    }

    source_.prepareForRemoteApply(entryID);
    if (!localEntryMatchesSnapshot(entryID, &snap))
        return;

    if (!result.losingItems.empty() || result.losingTitle) {
        const std::string archivePath = archiveConflict(result, entryID, journalID);
        // Without an archive the record is the only place the losing version survives.
        recordConflict(entryID, itemContentConflict, archivePath, snap.entry(), remoteEntry, result.merged,
                       archivePath.empty());
    } else if (baseUnknown && mergedHash != remoteHash) {
        // An item one side removed came back: the record keeps the other device's version as it was.
        recordConflict(entryID, itemContentConflict, "", snap.entry(), remoteEntry, result.merged, true);
    }

    EntrySyncState prepared = stateCopy();
    // The day holds words typed here: changed since the version last agreed on (or with none known:
    // a state that lost it), or that version was this device's upload.
    const bool holdsOwnWords = prepared.localHash != snap.hash || isLatestUpload(prepared, snap.hash);
    prepared.localHash = mergedHash;
    prepared.remoteContentHash = mergedHash;
    prepared.agreedParts = JournalEntryMerge::parts(result.merged);
    prepared.uploadsInDoubt.clear();
    if (mergedHash == remoteHash) {
        edit().remoteFiles.insert_or_assign(path, RemoteFileRecord{remoteData.rev, mergedHash});
        prepared.remoteRev = remoteData.rev;
        // As a pull: the remote version is taken as it is. Holding this device's words, it stands for
        // this device's upload (see pullEntry).
        if (holdsOwnWords)
            prepared.pushedHashes = {mergedHash};
        else
            prepared.pushedHashes.clear();
    } else {
        // The merged version is this device's own once the day holds it: at once when it is the local
        // version, else with the journal's change. A day that never takes it lacks the other device's
        // part, and must merge with the store again rather than write over it as an echo.
        const std::string rev = sendUpload(entryID, path, mergedBytes, remoteData.rev, mergedHash, mergedHash == snap.hash);
        reviveIfDeletedMeanwhile(entryID, journalID);
        edit().remoteFiles.insert_or_assign(path, RemoteFileRecord{rev, mergedHash});
        prepared.remoteRev = rev;
        appendUniqueHash(prepared.pushedHashes, mergedHash, pushedHashLimit);
        // Should the trader change the day before it takes the merge, and then delete it, the merge in the
        // store is no other computer's edit when its trader saw all it holds (in the day, or in the version
        // last agreed on): the deletion takes it.
        if (const auto record = state_.entries.find(entryID); mergedHash != snap.hash && record != state_.entries.end()) {
            std::vector<std::uint64_t> seen = JournalEntryMerge::parts(snap.entry());
            if (record->second.agreedParts)
                seen.insert(seen.end(), record->second.agreedParts->begin(), record->second.agreedParts->end());
            std::sort(seen.begin(), seen.end());
            const auto wasSeen = [&](std::uint64_t part) { return std::binary_search(seen.begin(), seen.end(), part); };
            if (wasSeen(JournalEntryMerge::titlePart(chosenTitle)) &&
                (!otherTitle || wasSeen(JournalEntryMerge::titlePart(*otherTitle))) &&
                std::all_of(result.merged.items.begin(), result.merged.items.end(),
                            [&](const JournalItem& item) { return wasSeen(JournalEntryMerge::itemPart(item)); }))
                edit().entries[entryID].seenMergeSent = mergedHash;
        }
    }

    if (mergedHash == snap.hash) {
        edit().entries[entryID] = std::move(prepared);
        return;
    }
    requireJournal(journalID);
    pending.push_back({JournalSyncMutation::Kind::upsert, std::move(result.merged), entryID, snap.hash.str(),
                       std::move(prepared)});
}

// ---------------------------------------------------------------------------------------------
// Conflicts

void JournalSyncEngine::recordConflict(const Uuid& entryID, const std::string& summary,
                                       const std::string& remotePath,
                                       const std::optional<JournalEntry>& localEntry,
                                       const std::optional<JournalEntry>& remoteEntry,
                                       const std::optional<JournalEntry>& mergedEntry,
                                       bool keepBesideEarlier) {
    for (const SyncConflictRecord& record : state_.pendingConflicts) {
        if (record.entryID != entryID || record.summary != summary)
            continue;
        if (!keepBesideEarlier || (record.localEntry == localEntry && record.remoteEntry == remoteEntry))
            return;
    }
    SyncConflictRecord record;
    record.id = Uuid::generate();
    record.entryID = entryID;
    const std::optional<JournalEntry>& dated = mergedEntry  ? mergedEntry
                                               : localEntry ? localEntry
                                                            : remoteEntry;
    if (dated)
        record.displayDay = JournalDayKey::make(dated->date, 0);
    record.remotePath = remotePath;
    record.summary = summary;
    record.detectedAt = now();
    record.localEntry = localEntry;
    record.remoteEntry = remoteEntry;
    record.mergedEntry = mergedEntry;
    edit().pendingConflicts.push_back(std::move(record));
}

std::string JournalSyncEngine::archiveConflict(const JournalEntryMergeResult& result, const Uuid& entryID,
                                               const Uuid& journalID) {
    const TimePoint detectedAt = now();
    std::string bytes;
    try {
        JournalConflictPayload payload;
        payload.entryID = entryID;
        payload.detectedAt = detectedAt;
        payload.deviceID = deviceID_;
        payload.reason = itemContentConflict;
        payload.losingItems = result.losingItems;
        payload.losingTitle = result.losingTitle;
        bytes = encodeConflictPayload(payload);
    } catch (...) {
        return std::string();
    }
    const std::string path =
        JournalSyncLayout::conflictPath(journalID, entryID, detectedAt, Uuid::generate());
    try {
        backend_.upload(path, bytes, std::nullopt);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Norvel sync: conflict archive failed for %s: %s\n", entryID.toString().c_str(),
                     error.what());
        return std::string();
    }
    return path;
}

void JournalSyncEngine::removeSettledConflicts(const Uuid& entryID) {
    std::erase_if(edit().pendingConflicts, [&](const SyncConflictRecord& record) {
        return record.entryID == entryID && settledByMarkers(record);
    });
}

void JournalSyncEngine::queueConflictArchiveCleanup(const SyncConflictRecord& record) {
    // Only archives are ever cleaned up: a record may point at the live entry file.
    if (record.remotePath.empty() || !loadedJournalID_ ||
        !record.remotePath.starts_with(JournalSyncLayout::journalRoot(*loadedJournalID_) + "/conflicts/"))
        return;
    auto& queue = edit().pendingConflictCleanups;
    if (std::find(queue.begin(), queue.end(), record.remotePath) == queue.end())
        queue.push_back(record.remotePath);
}

void JournalSyncEngine::flushConflictArchiveCleanups() {
    if (state_.pendingConflictCleanups.empty())
        return;
    std::vector<std::string> failed;
    for (const std::string& path : state_.pendingConflictCleanups) {
        try {
            backend_.deletePath(path);
            edit().remoteFiles.erase(asciiLower(path));
        } catch (...) {
            failed.push_back(path);
        }
    }
    edit().pendingConflictCleanups = std::move(failed);
}

void JournalSyncEngine::dismissConflict(const Uuid& conflictID) {
    const auto it = std::find_if(state_.pendingConflicts.begin(), state_.pendingConflicts.end(),
                                 [&](const SyncConflictRecord& record) { return record.id == conflictID; });
    if (it == state_.pendingConflicts.end())
        return;
    const SyncConflictRecord record = *it;
    if (record.mergedEntry) {
        try {
            edit().entries[record.entryID].settlement = EntrySettlement{
                EntrySettlement::Kind::markSettled, JournalSyncEncoding::contentHash(*record.mergedEntry)};
        } catch (...) {
        }
    }
    queueConflictArchiveCleanup(record);
    edit().pendingConflicts.erase(it);
    saveAndPublish();
}

void JournalSyncEngine::resolveConflict(const Uuid& conflictID, SyncConflictResolution resolution) {
    const auto it = std::find_if(state_.pendingConflicts.begin(), state_.pendingConflicts.end(),
                                 [&](const SyncConflictRecord& record) { return record.id == conflictID; });
    if (it == state_.pendingConflicts.end())
        return;
    const SyncConflictRecord record = *it;
    const std::optional<Uuid> current = source_.syncJournalID();
    const bool writable =
        loadedJournalID_ && current && *current == *loadedJournalID_ && source_.syncIsWritable();

    EntrySyncState entryState;
    if (const auto found = state_.entries.find(record.entryID); found != state_.entries.end())
        entryState = found->second;
    switch (resolution) {
    case SyncConflictResolution::keepLocal:
        if (!record.localEntry || !writable)
            return;
        source_.prepareForRemoteApply(record.entryID);
        source_.applySyncedEntry(*record.localEntry, *loadedJournalID_);
        try {
            entryState.settlement = EntrySettlement{EntrySettlement::Kind::pushSettled,
                                                    JournalSyncEncoding::contentHash(*record.localEntry)};
        } catch (...) {
        }
        break;
    case SyncConflictResolution::keepRemote:
        entryState.settlement = EntrySettlement{EntrySettlement::Kind::adoptRemote, std::string()};
        break;
    case SyncConflictResolution::keepMerged:
        if (record.mergedEntry) {
            try {
                entryState.settlement =
                    EntrySettlement{EntrySettlement::Kind::markSettled,
                                    JournalSyncEncoding::contentHash(*record.mergedEntry)};
            } catch (...) {
            }
        }
        break;
    }
    edit().entries[record.entryID] = std::move(entryState);
    queueConflictArchiveCleanup(record);
    std::erase_if(edit().pendingConflicts,
                  [&](const SyncConflictRecord& pendingRecord) { return pendingRecord.id == conflictID; });
    saveAndPublish();
}

} // namespace norvel
