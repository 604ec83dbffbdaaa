#pragma once

#include "core/JournalModels.h"
#include "core/TextCheck.h"
#include "sync/JournalSyncRecords.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// A hash as the sync state keeps it: a content hash or the store's digest, 64 hexadecimal digits,
// held in place. A long journal's state holds tens of thousands, all read at every start, where a
// block of its own for each cost the first pass a large part of its time. Any text is kept as it
// came, a longer one in a block of its own.
class HashText {
  public:
    HashText() = default;
    HashText(std::string_view text) { assign(text); }
    HashText(const std::string& text) : HashText(std::string_view(text)) {}
    HashText(const char* text) : HashText(std::string_view(text)) {}
    HashText(const HashText& other) { assign(other.view()); }
    HashText(HashText&& other) noexcept;
    HashText& operator=(const HashText& other);
    HashText& operator=(HashText&& other) noexcept;
    ~HashText() { release(); }

    std::string_view view() const { return {data(), size_}; }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const { return size_ > inlineSize ? long_ : inline_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    friend bool operator==(const HashText& a, const HashText& b) { return a.view() == b.view(); }
    friend bool operator==(const HashText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const HashText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const HashText& a, const char* b) { return a.view() == b; }
    friend auto operator<=>(const HashText& a, const HashText& b) { return a.view() <=> b.view(); }

  private:
    static constexpr std::size_t inlineSize = 64;
    void assign(std::string_view text);
    void release();

    std::size_t size_ = 0;
    char* long_ = nullptr; // owned, for a text longer than inlineSize
    char inline_[inlineSize];
};

// What is known of one remote file.
struct RemoteFileRecord {
    std::string rev;
    // The store's digest, or the content hash of the entry this device uploaded there.
    std::optional<HashText> contentHash;
    // When the store took it, by the store's clock: kept only for the records whose age counts
    // (tombstones, markers), and absent when the listing told none.
    std::optional<TimePoint> storedAt = std::nullopt;

    friend bool operator==(const RemoteFileRecord&, const RemoteFileRecord&) = default;
};

// A settlement waiting for the entry's next reconciliation.
struct EntrySettlement {
    enum class Kind : std::int32_t { pushSettled = 1, adoptRemote = 2, markSettled = 3 };

    Kind kind = Kind::pushSettled;
    std::string hash; // empty for adoptRemote

    friend bool operator==(const EntrySettlement&, const EntrySettlement&) = default;
};

// The last versions of one entry both sides agreed on.
struct EntrySyncState {
    std::optional<HashText> localHash;
    std::optional<std::string> remoteRev;
    std::optional<HashText> remoteContentHash;
    std::optional<std::string> tombstoneRev;
    std::optional<TimePoint> tombstoneDeletedAt;
    // The hash of this device's latest upload, unless the entry took another version from the
    // store since: a remote version with it is our own echo. A list, as older files kept the last
    // few uploads, oldest first; only the last one counts. A version taken over one of them stands
    // in its place (it holds words typed here), as does an upload whose record a stop lost.
    std::vector<HashText> pushedHashes;
    // Uploads of this device whose outcome it does not know (no reply came, or the send broke
    // before or after the store), oldest first: until a reply or a download shows what the store
    // holds, a remote version with one of them may be this device's own.
    std::vector<HashText> uploadsInDoubt;
    std::optional<EntrySettlement> settlement;
    // Short hashes of the title and of every item of the version last agreed on, ascending: they
    // tell an item one side changed from one both changed. Absent when unknown (a state written
    // before they were kept): the merge then decides every differing item by the newer edit.
    std::optional<std::vector<std::uint64_t>> agreedParts;
    // The check of the day's text as the journal keeps it, bound to `localHash`, taken when that
    // text's content hash was `localHash`: a start that finds the same text takes the hash from
    // here rather than hashing every day again. Any other `localHash` no longer matches it.
    std::optional<TextCheck> localTextCheck;
    // The hash of a merge this device sent that the day never took (its trader changed the day while the
    // pass applied it), holding nothing the day did not hold then: words its trader saw, so a deletion
    // here takes it as its own text.
    std::optional<HashText> seenMergeSent;

    friend bool operator==(const EntrySyncState&, const EntrySyncState&) = default;
};

struct SyncConflictRecord {
    Uuid id;
    Uuid entryID;
    std::string displayDay; // UTC day key of the entry's date; empty when unknown
    std::string remotePath; // the conflict archive file
    std::string summary;
    TimePoint detectedAt{};
    std::optional<JournalEntry> localEntry;
    std::optional<JournalEntry> remoteEntry;
    std::optional<JournalEntry> mergedEntry;

    friend bool operator==(const SyncConflictRecord&, const SyncConflictRecord&) = default;
};

// Another journal found in the remote store; re-read only when its manifest's revision changes.
struct DiscoveredJournalRecord {
    JournalSyncManifest manifest;
    std::string manifestRev;

    friend bool operator==(const DiscoveredJournalRecord&, const DiscoveredJournalRecord&) = default;
};

// What the engine remembers of one journal between cycles and runs.
struct JournalSyncState {
    std::optional<std::string> cursor;
    std::map<std::string, RemoteFileRecord> remoteFiles; // keyed by the listed path
    std::map<Uuid, EntrySyncState> entries;
    std::vector<SyncConflictRecord> pendingConflicts;
    std::vector<std::string> pendingConflictCleanups;
    std::optional<std::string> manifestRev;
    std::optional<std::int32_t> manifestFormatVersion;
    std::optional<std::string> manifestName;
    std::optional<TimePoint> lastSyncAt;
    std::map<std::string, DiscoveredJournalRecord> discoveredJournals; // keyed by lower-case journal id
    std::optional<std::string> tradingSnapshotRev;
    std::optional<std::int64_t> tradingSnapshotFetchedAtMilliseconds;
    std::optional<std::string> tradingSnapshotTombstoneRev;
    std::optional<std::int64_t> tradingSnapshotDeletedAtMilliseconds;
    // The store's clock less this computer's, as the listings found it: the store's time for the first
    // passes after a start, before a listing tells it again. Absent in a state of an earlier build.
    std::optional<std::int64_t> storeClockAheadMilliseconds;

    friend bool operator==(const JournalSyncState&, const JournalSyncState&) = default;
};

// A removal of a journal's trading snapshot still to be published.
struct JournalTradingSnapshotTombstone {
    Uuid journalID;
    std::int64_t deletedAtMilliseconds = 0;
    std::string deviceID;

    friend bool operator==(const JournalTradingSnapshotTombstone&,
                           const JournalTradingSnapshotTombstone&) = default;
};

// Shared by every journal of the device.
struct JournalDeviceSyncState {
    std::vector<JournalDeletionTombstone> pendingJournalDeletions;
    std::vector<Uuid> unackedRemoteDeletions;
    std::vector<Uuid> processedJournalTombstones;
    std::vector<JournalTradingSnapshotTombstone> pendingTradingSnapshotDeletions;

    // A journal deleted here or elsewhere, whose deletion is pending or done: left alone.
    bool isTombstoned(const Uuid& journalID) const;

    friend bool operator==(const JournalDeviceSyncState&, const JournalDeviceSyncState&) = default;
};

// The entry ids one journal's files in the remote index name: "<entries folder><id>.json" and
// "<entry tombstones folder><id>.json", directly in the folder, the id in any form Uuid::parse takes.
// Every pass needs those the journal and the entry states do not know; kept from the reading of
// the state on, a pass need not walk and parse every listed path for them.
class ListedEntryIDs {
  public:
    explicit ListedEntryIDs(const Uuid& journalID);

    // Takes any path, in any order.
    void add(std::string_view path);
    // Sorted, each once.
    std::vector<Uuid> take();

    // Those of a whole index.
    static std::vector<Uuid> of(const std::map<std::string, RemoteFileRecord>& files, const Uuid& journalID);

  private:
    std::string entries_;
    std::string tombstones_;
    std::vector<Uuid> ids_;
    bool sorted_ = true;
};

// A digest of everything in the state but the time of the last pass and the listing cursor: a pass
// whose state has the digest of the file's needs not write the file. (A file behind on those two
// only makes the next run list again what it already knows.)
std::uint64_t fingerprintBeyondPass(const JournalSyncState& state);

// Appends unless the newest element already equals `hash` (older ones are not looked at),
// then keeps the newest `limit` elements.
void appendUniqueHash(std::vector<HashText>& hashes, std::string_view hash, std::int32_t limit);

} // namespace norvel
