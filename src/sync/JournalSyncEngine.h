#pragma once

#include "core/JournalModels.h"
#include "core/JournalEntryMerge.h"
#include "sync/JournalLocalSource.h"
#include "sync/JournalSyncBackend.h"
#include "sync/JournalSyncMutation.h"
#include "sync/JournalSyncRecords.h"
#include "sync/JournalSyncState.h"
#include "sync/JournalSyncStateStore.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvel {

// Keeps one local journal in step with its remote folder. It belongs to the sync thread and
// has no thread of its own: the owner calls syncOnce when a pass is due and reads the
// published values afterwards. The local journal is never written directly: every local
// change is queued with the hash the entry must still have, and applied in one batch.
class JournalSyncEngine {
  public:
    enum class Status : std::int32_t { idle = 0, syncing = 1, loginRequired = 2, offline = 3, error = 4 };

    enum class SyncConflictResolution : std::int32_t { keepLocal = 0, keepRemote = 1, keepMerged = 2 };

    // A local entry as read at the start of a pass: the day itself, or its text as journal.json
    // holds it, decoded only when a step needs the day (most days are in step and never are).
    class LocalSnap {
      public:
        LocalSnap(JournalEntry entry, HashText hash) : hash(std::move(hash)), entry_(std::move(entry)) {}
        // `source` is asked for the day itself when its text does not decode as the sync reads
        // days (a picture name it would refuse), and the day is taken if its hash still holds.
        LocalSnap(std::shared_ptr<const std::string> text, HashText hash, JournalLocalSource* source,
                  const Uuid& id)
            : hash(std::move(hash)), text_(std::move(text)), source_(source), id_(id) {}

        // Throws what decoding throws, for a day that cannot be had.
        const JournalEntry& entry() const;
        const std::shared_ptr<const std::string>& text() const { return text_; }
        // The same content as `other`: its hash then holds for this one too.
        bool sameAs(const LocalSnap& other) const;
        // The check of a day's text bound to its hash, as the entry's state keeps it; taken once.
        static TextCheck checkOf(std::string_view text, std::string_view hash);
        const TextCheck& textCheck() const;

        // Picture names of one day: most days have one or none, kept without an allocation each.
        class ImageNames {
          public:
            explicit ImageNames(const std::vector<std::string_view>& names) : count_(names.size()) {
                if (count_ <= std::size(few_))
                    std::copy(names.begin(), names.end(), few_);
                else
                    more_ = names;
            }
            const std::string_view* begin() const { return count_ <= std::size(few_) ? few_ : more_.data(); }
            const std::string_view* end() const { return begin() + count_; }

          private:
            std::size_t count_;
            std::string_view few_[2];
            std::vector<std::string_view> more_;
        };

        HashText hash;
        // Known once taken, or found equal to the state's: with the hash, it stays for the same text.
        mutable std::optional<TextCheck> check;
        // The day's picture names read off its text while the pass had it at hand (views into the
        // text); no value when not read, or when the text escapes a name (the day is then decoded).
        std::optional<ImageNames> imageNames;

      private:
        std::shared_ptr<const std::string> text_;
        mutable std::optional<JournalEntry> entry_;
        JournalLocalSource* source_ = nullptr;
        Uuid id_;
    };

    // A local change decided and not yet applied; `newState` becomes the entry's state once
    // the local side applied it (absent: the state is removed).
    struct PendingEntryMutation {
        JournalSyncMutation::Kind kind = JournalSyncMutation::Kind::upsert;
        JournalEntry entry;
        Uuid entryID;
        std::optional<std::string> expectedLocalHash;
        std::optional<EntrySyncState> newState;
    };

    JournalSyncEngine(JournalSyncBackend& backend, JournalLocalSource& source, std::string deviceID,
                      JournalSyncStateStore stateStore);
    JournalSyncEngine(const JournalSyncEngine&) = delete;
    JournalSyncEngine& operator=(const JournalSyncEngine&) = delete;

    // One pass. A call made while a pass runs (from a nested event loop) only asks for one
    // more pass after it.
    void syncOnce();

    void resetSyncState(const Uuid& journalID);
    void saveAndPublish();
    // Before the engine goes away at a clean stop: writes every journal state still held only
    // here (its file could not be written); one that still cannot be written is reported.
    void saveHeldStates();
    // Journals whose state is held only in memory, as its file could not be written.
    bool holdsUnsavedState(const Uuid& journalID) const;
    void saveDeviceStateAndPublish();

    // Journal deletions, between passes (the sync worker).
    bool isJournalTombstoned(const Uuid& journalID) const;
    // `seen`: what the trader saw of it, which the deletion record carries; without it the record
    // proves nothing, and other devices keep every word of theirs.
    void queueJournalDeletion(const Uuid& journalID,
                              const std::optional<JournalSeenAtDeletion>& seen = std::nullopt);
    void acknowledgeRemoteJournalDeletion(const Uuid& journalID);
    void clearJournalTombstone(const Uuid& journalID);
    // Of the days a journal deleted elsewhere holds here (id and content hash), those that may go with
    // it: the deleting device's trader saw that very text, or this device took it from the store and
    // added nothing since. Every other day holds words the deleting device cannot be shown to have seen
    // (typed here and not sent, or an upload of this device's) and stays. Throws what the store
    // throws while the deletion's record cannot be read; it is asked again on a later pass.
    std::map<Uuid, std::string> daysDeletedElsewhereMayTake(const Uuid& journalID,
                                                            const std::map<Uuid, std::string>& localHashes);
    // Whether the trades held here (the content hash of trading.json, and one of each of its positions
    // when they could be read) may go with a journal deleted elsewhere: only when a deleting device
    // held exactly them, or every one of their positions. Throws as the above.
    bool tradesDeletedElsewhereMayTake(const Uuid& journalID, const std::string& tradesHash,
                                       const std::optional<std::vector<std::string>>& positionHashes = std::nullopt);
    // The positions the deleting devices held (sorted, as their record names them): a journal kept for it
    // lets go of one of them that a newer fetch no longer holds. None once the record is gone or names
    // none. Throws as the above.
    std::vector<std::string> positionsDeletedElsewhereHeld(const Uuid& journalID);
    // What each of `days` (by id, with the parts of the copy held here), kept from a journal deleted
    // elsewhere, came from, where that is known: the deleting devices' versions it comes from, as their
    // record tells (keptDayBase), or the version this device last agreed on with the store when a
    // deleting device held it. Copies of the day other devices keep are merged against it. Throws as
    // the above.
    std::map<Uuid, std::vector<std::uint64_t>>
    basesOfKeptDays(const Uuid& journalID, const std::map<Uuid, std::vector<std::uint64_t>>& days);
    // Gives the days kept in `keptJournalID` the versions they came from, where its state knows nothing of
    // them: another device's copy of one is then merged against it, and an item only one changed comes
    // once. A state that cannot be read is left alone (the merge then keeps both versions).
    void carryAgreedVersions(const Uuid& keptJournalID, const std::map<Uuid, std::vector<std::uint64_t>>& agreed);

    // Replaces the system clock, for simulations that let days pass in a moment.
    void setClock(std::function<TimePoint()> clock) { clock_ = std::move(clock); }

    // For a user interface, between passes.
    void dismissConflict(const Uuid& conflictID);
    void resolveConflict(const Uuid& conflictID, SyncConflictResolution resolution);

    Status status() const { return status_; }
    const std::string& lastError() const { return lastError_; }
    const std::optional<TimePoint>& lastSyncAt() const { return lastSyncAt_; }
    const std::vector<JournalSyncManifest>& discoveredManifests() const { return discoveredManifests_; }
    const std::vector<Uuid>& unackedRemoteDeletions() const { return unackedRemoteDeletions_; }

    const std::optional<Uuid>& loadedJournalID() const { return loadedJournalID_; }
    const JournalSyncState& state() const { return state_; }
    const JournalDeviceSyncState& deviceState() const { return deviceState_; }

    // The entry id of one of this journal's entry tombstone paths, taken byte for byte.
    static std::optional<Uuid> tombstoneEntryID(const std::string& path, const Uuid& journalID);
    // The journal id of a "/journals/<id>/manifest.json" path, either letter case.
    static std::optional<Uuid> manifestJournalID(const std::string& path);

  private:
    // The local entries of a pass by id, in id order: built once, then only looked up.
    class Snapshots {
      public:
        using value_type = std::pair<Uuid, LocalSnap>;
        using const_iterator = std::vector<value_type>::const_iterator;

        const_iterator begin() const { return items_.begin(); }
        const_iterator end() const { return items_.end(); }
        std::size_t size() const { return items_.size(); }
        const_iterator find(const Uuid& id) const {
            const auto it = std::lower_bound(items_.begin(), items_.end(), id,
                                             [](const value_type& item, const Uuid& key) { return item.first < key; });
            return it != items_.end() && it->first == id ? it : items_.end();
        }
        // Ids come in ascending order.
        void append(const Uuid& id, LocalSnap snap) { items_.emplace_back(id, std::move(snap)); }
        void reserve(std::size_t count) { items_.reserve(count); }
        std::vector<value_type>& items() { return items_; }

      private:
        std::vector<value_type> items_;
    };
    using PendingList = std::vector<PendingEntryMutation>;

    void performSyncCycle();
    void syncCycleBody(const Uuid& journalID, std::optional<JournalLocalSource::PassOpening::Read> opened);
    Snapshots takeLocalSnapshots(std::optional<std::vector<JournalLocalSource::EntryText>> texts);
    // Keeps in the entry states the check of each day's text whose hash is the state's `localHash`.
    void recordTextChecks(const Snapshots& snapshots);
    void handleBackendError(const SyncBackendError& error);
    void publishFromState();
    // Every pass runs the device-wide steps; an unchanged device state is not written again.
    void saveDeviceStateIfChangedAndPublish(const JournalDeviceSyncState& before);
    // Loads the journal's state as the state of the file, or the one held for it.
    void loadState(const Uuid& journalID);
    // Tries again to write the states of other journals held since their writes failed.
    void saveOtherHeldStates();
    // Writes the loaded journal's state; with `onlyIfChanged`, not when the file holds it already.
    bool saveState(bool onlyIfChanged);
    // The state, to change it: a state left alone since its file was read or written needs no
    // digest and no write at the end of the pass.
    JournalSyncState& edit();
    void requireJournal(const Uuid& journalID) const;
    void applyListing(const RemoteChangeList& list, bool fullListing, const Uuid& journalID);
    std::vector<Uuid> entrySet(const Uuid& journalID, const Snapshots& snapshots);
    // Returns the ids the journal applied.
    std::set<Uuid> applyPendingMutations(const Uuid& journalID, const PendingList& pending);

    TimePoint now() const;

    // Manifest and discovery.
    JournalSyncManifest downloadManifest(const std::string& path);
    void adoptJournalName(const std::string& name, const Uuid& journalID);
    void migrateLegacyRemoteIfNeeded(const Uuid& journalID, const std::string& name);
    void ensureManifest(const Uuid& journalID, const std::string& name);
    void pushManifestName(const Uuid& journalID, const std::string& name, const std::string& indexRev);
    void refreshDiscoveredJournals(const Uuid& journalID);
    void pruneRemoteFiles(const std::string& root);

    // Journal deletions and the collection of old tombstones.
    void flushPendingJournalDeletions();
    // Puts this device's record of a journal's deletion in the store, joined with one there already.
    void publishJournalDeletion(const JournalDeletionTombstone& pending);
    void detectPeerJournalTombstones();
    // What this device knows of a journal: the loaded state, one held since its write failed, or its
    // file when that can be read as a state; none otherwise.
    const JournalSyncState* knownStateOf(const Uuid& journalID, std::optional<JournalSyncState>& read) const;
    // The record of a journal's deletion in the store, absent once it is gone; throws what the store
    // throws otherwise.
    std::optional<JournalDeletionTombstone> deletionRecordOf(const Uuid& journalID);
    // The deleted journal whose words `journalID` keeps (journalKeptAfterDeletion), when this device
    // knows of its deletion.
    std::optional<Uuid> journalKeptFor(const Uuid& journalID) const;
    // In a journal that keeps a deleted one's words, what a deleting device's trader saw goes as it
    // would have had its record been there when it was kept: a deleter's record may join the others
    // after that. A day held as one saw it goes as a deletion here; of an item kept beside its other
    // version (two keepers' copies merged without that record), the version one saw gives way to the
    // other. The pass then publishes it; `snapshots` holds the days as they are now.
    void dropDaysDeletersSaw(const Uuid& journalID, const Uuid& deletedJournalID, Snapshots& snapshots);
    // The positions the deleters of `deletedJournalID` held, as its record names them: none once the
    // record is gone. Throws what the store throws.
    std::vector<std::string> positionsDeletersHeld(const Uuid& deletedJournalID);
    // `entryTombstonesDated`: false when no entry state holds a tombstone's date, as the pass found
    // while it walked them all and changed none; their walk is then left out.
    void collectGarbageTombstones(const Uuid& journalID, bool entryTombstonesDated);
    // Older than the tombstones' month on the store's clock, from a stamp this computer keeps of a record
    // gone from the store: every device that passes within it has seen the record. Never while the
    // store's time is unknown.
    bool pastTombstoneRetention(TimePoint recorded) const;
    // The store's clock now: this computer's, moved by how far the store's ran ahead of it as the listings
    // told it (their dates, the newest time stamped on a file), or as the state kept it. Absent until
    // either did: no age is then known.
    std::optional<TimePoint> storeNow() const;
    // Whether the listed record at `path` is past the tombstones' month on the store's clock, counted
    // from when the store took it; never while the store's time is unknown. A record listed without its
    // time (written here since the listing, or listed before times were kept) is counted from now on.
    bool pastRetentionOnStore(const std::string& path);
    // Takes what a listing tells of the store's time.
    void noteStoreTime(const RemoteChangeList& list);

    // Images.
    // The image names the journal's entries refer to once the pass's batch is applied, sorted and
    // each once; they point into the snapshots and the pending list.
    static std::vector<std::string_view> referencedImages(const Snapshots& snapshots, const PendingList& pending,
                                                          const std::set<Uuid>& applied);
    // The picture names of a day's text, without decoding it; false, with nothing added, for a name
    // the text escapes.
    static bool imageNamesInText(std::string_view text, std::vector<std::string_view>& names);
    void reconcileImages(const Uuid& journalID, const std::vector<std::string_view>& referenced);

    // Trading snapshots.
    static void validateTradingSnapshot(const JournalTradingSnapshotDocument& document,
                                        const Uuid& journalID);
    void recordTradingSnapshotUpload(const std::string& bytes, const std::string& rev,
                                     const JournalTradingSnapshotDocument& document, const std::string& path);
    void deleteTradingSnapshotDocument(const std::string& path);
    void flushPendingTradingSnapshotDeletions();
    void reconcileTradingSnapshot(const Uuid& journalID);

    // Entry reconciliation.
    void reconcileEntry(const Uuid& entryID, const Uuid& journalID, const Snapshots& snapshots,
                        PendingList& pending, std::set<Uuid>& settled);
    static bool inStep(const LocalSnap* local, const EntrySyncState* recorded, const RemoteFileRecord* remote,
                       const RemoteFileRecord* tombstone);
    JournalTombstone downloadTombstone(const std::string& path);
    // The store's version of a day deleted here holds nothing of another device's: this device's
    // own upload, the text it last held in step, or the text the journal kept as it deleted the day.
    bool holdsOnlyDeletedText(const Uuid& entryID, const EntrySyncState* state, const std::string& hash);
    // The hash the journal kept of the day as it was deleted here, if it kept one.
    const std::string* hashDeletedHere(const Uuid& entryID);
    // A null snapshot stands for "no local entry was seen".
    bool localEntryMatchesSnapshot(const Uuid& entryID, const LocalSnap* snapshot);

    // Transfer and settlement.
    void pushEntry(const LocalSnap& snap, const Uuid& journalID, const std::optional<std::string>& parentRev,
                   PendingList& pending);
    // After an upload over a listed revision: undoes a deletion that crossed it.
    void reviveIfDeletedMeanwhile(const Uuid& entryID, const Uuid& journalID);
    // Every upload of a day goes through here. With `own`, its version (`hash`) is this device's own
    // from the moment it is sent, whatever becomes of the reply: the latest upload, and one in doubt
    // until the store is heard from; without, the record stays as it was. Only a store that refuses it
    // (a write conflict) has it forgotten again, before the error goes on. The new revision.
    std::string sendUpload(const Uuid& entryID, const std::string& path, std::string_view bytes,
                           const std::optional<std::string>& parentRev, std::string_view hash, bool own);
    void recordPushedEntry(const LocalSnap& snap, const Uuid& entryID, const std::string& path,
                           const std::string& rev);
    std::pair<bool, std::string> pullEntry(const RemoteFileRecord& remote, const std::string& path,
                                           const Uuid& entryID, const Uuid& journalID, const LocalSnap* snap,
                                           PendingList& pending);
    // False when the local version could not be written; the settlement then stays.
    bool authoritativePush(const LocalSnap& snap, const Uuid& entryID, const Uuid& journalID,
                           const std::optional<RemoteFileRecord>& remote);
    // 0: the entry is done for this pass; 1: reconcile it as usual; 2: reconcile it and
    // announce the version the remote folder then has.
    int executeSettlement(const EntrySettlement& settlement, const Uuid& entryID, const Uuid& journalID,
                          const Snapshots& snapshots, const std::optional<RemoteFileRecord>& remote,
                          PendingList& pending);
    // False when the marker could not be uploaded (it is then announced on a later pass).
    bool uploadSettlementMarker(const Uuid& entryID, const std::string& hash, const Uuid& journalID);
    bool hasSettlingMarker(const Uuid& entryID, const Uuid& journalID, const std::string& hash);

    // Merge.
    void mergeEntry(const LocalSnap& snap, const Uuid& entryID, const Uuid& journalID,
                    const std::string& path, PendingList& pending);

    // Conflicts.
    void recordConflict(const Uuid& entryID, const std::string& summary, const std::string& remotePath,
                        const std::optional<JournalEntry>& localEntry,
                        const std::optional<JournalEntry>& remoteEntry,
                        const std::optional<JournalEntry>& mergedEntry, bool keepBesideEarlier = false);
    std::string archiveConflict(const JournalEntryMergeResult& result, const Uuid& entryID,
                                const Uuid& journalID);
    // The entry's records that settlement markers settle (see settledByMarkers).
    void removeSettledConflicts(const Uuid& entryID);
    void queueConflictArchiveCleanup(const SyncConflictRecord& record);
    void flushConflictArchiveCleanups();

    JournalSyncBackend& backend_;
    JournalLocalSource& source_;
    std::string deviceID_;
    JournalSyncStateStore stateStore_;
    JournalSyncState syncState_;
    // The state as every phase reads it; a change goes through edit(), the time of the pass and
    // the listing cursor aside.
    const JournalSyncState& state_ = syncState_;
    // Nothing went through edit() since the state was read from its file or written to it.
    bool stateAsInFile_ = false;
    std::optional<Uuid> loadedJournalID_;
    // States of journals other than the loaded one whose files could not be written: what they
    // hold of uploads that landed would be lost with them, and their days taken for another
    // device's edits. Kept until written.
    std::map<Uuid, JournalSyncState> heldStates_;
    JournalDeviceSyncState deviceState_;
    bool syncing_ = false;
    bool resyncRequested_ = false;
    Status status_ = Status::idle;
    std::string lastError_;
    std::optional<TimePoint> lastSyncAt_;
    std::vector<JournalSyncManifest> discoveredManifests_;
    std::vector<Uuid> unackedRemoteDeletions_;
    std::function<TimePoint()> clock_;
    // The store's clock less this computer's, as the listings found it (see storeNow): the age of a record
    // every computer reads alike, however far off this computer's clock runs.
    std::optional<std::chrono::nanoseconds> storeClockAhead_;
    // `fingerprintBeyondPass` of the loaded journal's state as its file holds it, taken before
    // the first change; absent when the file must be written whatever the state.
    std::optional<std::uint64_t> savedFingerprint_;
    // The previous pass's snapshots: an entry equal to its copy here has the same content
    // hash, so a pass hashes only what changed since.
    Snapshots hashedSnapshots_;
    // Every day of hashedSnapshots_ whose hash is its state's `localHash` has its text's check in
    // that state: true from a recordTextChecks until the state changes or a day is hashed anew.
    bool textChecksInStep_ = false;
    // ListedEntryIDs of the loaded journal's index, as the state last read or edited holds it:
    // taken while the state file is read, dropped by every edit, made again when next needed.
    std::optional<std::vector<Uuid>> listedEntryIDs_;
    // Images refused for their size in this run, by lower-case path: reported once, not sent
    // again every pass.
    std::set<std::string> tooLargeImages_;
    // The local source's record of days deleted here, read once a pass needs it.
    std::optional<std::map<Uuid, std::string>> deletedHereHashes_;
    // The texts a journal deletion's record names as seen, by deleted journal, with the revision of the
    // record they were read from: read again only when the listing shows another.
    struct SeenInDeletionRecord {
        std::string rev;
        std::vector<std::string> days;
        // Every deleter's version of each day, the parts of all of them together.
        std::map<Uuid, std::vector<std::uint64_t>> parts;
        // The positions of the deleters' trades, as the record names them.
        std::vector<std::string> positions;
        // The texts of days found to hold nothing of it to give up: not looked into again.
        std::set<std::string> judged;
    };
    std::map<Uuid, SeenInDeletionRecord> seenInDeletionRecord_;
};

} // namespace norvel
