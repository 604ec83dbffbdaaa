/*
 * Holds the out-of-line parts of the sync state's value types and the digest that tells whether a
 * state has changed enough to be written again. HashText keeps up to 64 bytes in place and owns a
 * heap block for more, so its length alone decides which of the two is read. ListedEntryIDs
 * gathers entry ids from remote paths through add and gives them up through take, and its static
 * of does both over an index already in memory. fingerprintBeyondPass feeds a state's members in a
 * fixed order into a local Digest, each step building on the value the last one left.
 */
#include "sync/JournalSyncState.h"

#include "sync/JournalSyncLayout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

namespace norvel {

void HashText::assign(std::string_view text) {
    // Copied before the old block goes, which `text` may lie in.
    if (text.size() > inlineSize) {
        // An allocation that throws leaves this object untouched, as nothing of it has changed
        // yet.
        char* const target = new char[text.size()];
        std::memcpy(target, text.data(), text.size());
        release();
        long_ = target;
    } else {
        // memmove, not memcpy, since `text` may be a piece of inline_ itself. The test keeps the
        // null pointer of an empty view out of the call.
        if (!text.empty())
            std::memmove(inline_, text.data(), text.size());
        // The bytes may have come from long_, so the block can go only after the copy.
        release();
    }
    size_ = text.size();
}

// Leaves size_ alone: a caller must set it before data() is used again, or a length above 64 would
// lead to the null pointer. In-place text passes through as well, since delete[] on null does
// nothing.
void HashText::release() {
    delete[] long_;
    long_ = nullptr;
}

HashText::HashText(HashText&& other) noexcept
    : size_(other.size_), long_(std::exchange(other.long_, nullptr)) {
    // size_ already holds the moved length here. A text of 64 bytes lies in place and has to be
    // copied, while one of 65 came over with its block.
    if (size_ <= inlineSize && size_ > 0)
        std::memcpy(inline_, other.inline_, size_);
    // The source has lost its block, so it must not go on claiming a length that would make data()
    // return null.
    other.size_ = 0;
}

HashText& HashText::operator=(const HashText& other) {
    if (this != &other)
        assign(other.view());
    return *this;
}

HashText& HashText::operator=(HashText&& other) noexcept {
    // Moving an object onto itself would free the very block it is about to take over.
    if (this != &other) {
        release();
        size_ = std::exchange(other.size_, 0);
        long_ = std::exchange(other.long_, nullptr);
        if (size_ <= inlineSize && size_ > 0)
            std::memcpy(inline_, other.inline_, size_);
    }
    return *this;
}

// A linear search of three lists, the pending one compared by each record's journal id. Pending
// removals of a trading snapshot do not count, as they concern the snapshot and not its journal.
bool JournalDeviceSyncState::isTombstoned(const Uuid& journalID) const {
    const auto contains = [&](const std::vector<Uuid>& ids) {
        return std::find(ids.begin(), ids.end(), journalID) != ids.end();
    };
    return contains(processedJournalTombstones) || contains(unackedRemoteDeletions) ||
           std::any_of(
               pendingJournalDeletions.begin(), pendingJournalDeletions.end(),
               [&](const JournalDeletionTombstone& pending) { return pending.journalID == journalID; });
}

ListedEntryIDs::ListedEntryIDs(const Uuid& journalID)
    : entries_(JournalSyncLayout::journalRoot(journalID) + "/entries/"),
      tombstones_(JournalSyncLayout::journalRoot(journalID) + "/entry-tombstones/") {}

// Paths that do not fit are passed over without a word. The first length test can use entries_ for
// both folders because it is the shorter of the two prefixes: a path no longer than it names a
// file in neither.
void ListedEntryIDs::add(std::string_view path) {
    constexpr std::string_view suffix = ".json";
    // Both folders share the journal's root, and most paths of a large index are in one of them.
    if (path.size() <= entries_.size() || !path.ends_with(suffix))
        return;
    std::size_t folder = 0;
    if (path.starts_with(entries_))
        folder = entries_.size();
    else if (path.starts_with(tombstones_))
        folder = tombstones_.size();
    // The prefix length doubles as the sign that a folder matched, as neither prefix is empty. The
    // second test keeps the length computed below from wrapping under zero.
    if (folder == 0 || path.size() < folder + suffix.size())
        return;
    const std::optional<Uuid> id = Uuid::parse(path.substr(folder, path.size() - folder - suffix.size()));
    if (!id)
        return;
    // An equal id clears the flag too: after 1, 2, 2 the list is in order, but take removes
    // repeats only on its sorting branch.
    if (!ids_.empty() && !(ids_.back() < *id))
        sorted_ = false;
    ids_.push_back(*id);
}

// Hands the list over by a move, so the object is meant to be asked once, after the last add.
std::vector<Uuid> ListedEntryIDs::take() {
    if (!sorted_) {
        std::sort(ids_.begin(), ids_.end());
        ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
        sorted_ = true;
    }
    return std::move(ids_);
}

std::vector<Uuid> ListedEntryIDs::of(const std::map<std::string, RemoteFileRecord>& files,
                                     const Uuid& journalID) {
    ListedEntryIDs listed(journalID);
    // The map is ordered, so each folder's paths stand together: lower_bound finds the first and
    // the walk ends at the first path without the prefix. Ids of the second folder mostly start
    // again below the last of the first, which leaves the sorting to take.
    for (const std::string* folder : {&listed.entries_, &listed.tombstones_}) {
        for (auto it = files.lower_bound(*folder); it != files.end() && it->first.starts_with(*folder); ++it)
            listed.add(it->first);
    }
    return listed.take();
}

namespace {

// Optional members put in 1 or 0 before their value and lists their length before their elements,
// so that a value moving from one member to its neighbour does not leave the same sequence of
// steps.
class Digest {
  public:
    // std::hash promises equal results only within one run of the program, so digests are for
    // comparing in memory and not for keeping in a file.
    void text(std::string_view text) { mix(std::hash<std::string_view>{}(text) ^ text.size()); }
    void text(const std::string& text) { this->text(std::string_view(text)); }
    void text(const std::optional<std::string>& text) {
        mix(text ? 1 : 0);
        if (text)
            this->text(*text);
    }
    void text(const std::optional<HashText>& text) {
        mix(text ? 1 : 0);
        if (text)
            this->text(text->view());
    }
    void id(const Uuid& id) { text(std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size())); }
    void time(TimePoint time) { mix(static_cast<std::uint64_t>(time.time_since_epoch().count())); }
    void time(const std::optional<TimePoint>& time) {
        mix(time ? 1 : 0);
        if (time)
            this->time(*time);
    }
    // A negative number wraps to its 64-bit pattern, -1 to the largest value, so the sign is not
    // lost.
    template <typename Integer> void number(const std::optional<Integer>& number) {
        mix(number ? 1 : 0);
        if (number)
            mix(static_cast<std::uint64_t>(*number));
    }
    void entry(const std::optional<JournalEntry>& entry) {
        mix(entry ? 1 : 0);
        if (!entry)
            return;
        id(entry->id);
        time(entry->date);
        text(entry->title);
        time(entry->createdAt);
        time(entry->updatedAt);
        mix(entry->items.size());
        for (const JournalItem& item : entry->items) {
            id(item.id);
            text(item.tag);
            text(item.body);
            mix(item.imageFilenames.size());
            for (const std::string& name : item.imageFilenames)
                text(name);
            mix(item.review ? 1 : 0);
            if (item.review) {
                mix(static_cast<std::uint64_t>(item.review->verdict));
                text(item.review->note);
                time(item.review->createdAt);
                time(item.review->updatedAt);
            }
        }
    }
    // A value of zero still moves the running value, because the constant is added at each step.
    // Absent members therefore count as steps of their own.
    void mix(std::uint64_t value) {
        // splitmix64's finaliser over the running value.
        value_ += value + 0x9e3779b97f4a7c15ULL;
        value_ = (value_ ^ (value_ >> 30)) * 0xbf58476d1ce4e5b9ULL;
        value_ = (value_ ^ (value_ >> 27)) * 0x94d049bb133111ebULL;
        value_ ^= value_ >> 31;
    }
    std::uint64_t value() const { return value_; }

  private:
    std::uint64_t value_ = 0;
};

} // namespace

// A member added to the state needs a line here as well: without one, a pass that changes nothing
// else ends with the old digest, and its change would look like nothing to write.
std::uint64_t fingerprintBeyondPass(const JournalSyncState& state) {
    Digest digest;
    digest.mix(state.remoteFiles.size());
    for (const auto& [path, record] : state.remoteFiles) {
        digest.text(path);
        digest.text(record.rev);
        digest.text(record.contentHash);
        digest.time(record.storedAt);
    }
    digest.mix(state.entries.size());
    for (const auto& [id, entry] : state.entries) {
        digest.id(id);
        digest.text(entry.localHash);
        digest.text(entry.remoteRev);
        digest.text(entry.remoteContentHash);
        digest.text(entry.tombstoneRev);
        digest.time(entry.tombstoneDeletedAt);
        digest.mix(entry.pushedHashes.size());
        for (const HashText& hash : entry.pushedHashes)
            digest.text(hash.view());
        digest.mix(entry.uploadsInDoubt.size());
        for (const HashText& hash : entry.uploadsInDoubt)
            digest.text(hash.view());
        // The kinds start at 1, which leaves 0 free for no settlement.
        digest.mix(entry.settlement ? static_cast<std::uint64_t>(entry.settlement->kind) : 0);
        if (entry.settlement)
            digest.text(entry.settlement->hash);
        // One more than the size tells an absent list from an empty one: absent gives 0, empty
        // gives 1, three parts give 4.
        digest.mix(entry.agreedParts ? entry.agreedParts->size() + 1 : 0);
        if (entry.agreedParts)
            for (const std::uint64_t part : *entry.agreedParts)
                digest.mix(part);
        digest.text(entry.seenMergeSent);
        digest.mix(entry.localTextCheck ? 1 : 0);
        if (entry.localTextCheck) {
            digest.mix(entry.localTextCheck->high);
            digest.mix(entry.localTextCheck->low);
        }
    }
    digest.mix(state.pendingConflicts.size());
    for (const SyncConflictRecord& conflict : state.pendingConflicts) {
        digest.id(conflict.id);
        digest.id(conflict.entryID);
        digest.text(conflict.displayDay);
        digest.text(conflict.remotePath);
        digest.text(conflict.summary);
        digest.time(conflict.detectedAt);
        digest.entry(conflict.localEntry);
        digest.entry(conflict.remoteEntry);
        digest.entry(conflict.mergedEntry);
    }
    digest.mix(state.pendingConflictCleanups.size());
    for (const std::string& path : state.pendingConflictCleanups)
        digest.text(path);
    digest.text(state.manifestRev);
    digest.number(state.manifestFormatVersion);
    digest.number(state.storeClockAheadMilliseconds);
    digest.text(state.manifestName);
    digest.mix(state.discoveredJournals.size());
    for (const auto& [key, record] : state.discoveredJournals) {
        digest.text(key);
        digest.mix(static_cast<std::uint64_t>(record.manifest.formatVersion));
        digest.id(record.manifest.journalID);
        digest.text(record.manifest.journalName);
        digest.time(record.manifest.createdAt);
        digest.text(record.manifest.deviceID);
        digest.text(record.manifestRev);
    }
    digest.text(state.tradingSnapshotRev);
    digest.number(state.tradingSnapshotFetchedAtMilliseconds);
    digest.text(state.tradingSnapshotTombstoneRev);
    digest.number(state.tradingSnapshotDeletedAtMilliseconds);
    return digest.value();
}

void appendUniqueHash(std::vector<HashText>& hashes, std::string_view hash, std::int32_t limit) {
    if (hashes.empty() || hashes.back() != hash)
        hashes.push_back(hash);
    const std::size_t keep = limit > 0 ? static_cast<std::size_t>(limit) : 0;
    // With a limit of 2, appending c to a, b makes three elements, and one is erased from the
    // front, leaving b, c. The cut is made even when nothing was appended, and a limit of zero or
    // less empties the list, the new hash included.
    if (hashes.size() > keep)
        hashes.erase(hashes.begin(), hashes.end() - static_cast<std::ptrdiff_t>(keep));
}

} // namespace norvel
