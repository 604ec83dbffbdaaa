/*
 * Keeps journals in a map keyed by id and answers the sync calls from it, while tests stage data
 * and read back what was recorded. Reads that take no journal id go to the journal named by
 * activeJournal and give empty results when there is none. Calls that take an id act on that
 * journal, whether or not it is the active one. Synced entry writes pass through writableJournal,
 * so an unknown or read-only journal ignores them. A user's deletion leaves a content hash, in the
 * journal or in an on-disk record, and syncDeletedEntryHashes reads it from the same place.
 */
#include "support/InMemoryJournalLocalSource.h"

#include "core/DeletedDaysRecord.h"
#include "core/JournalFiles.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace norvel::test {

InMemoryJournalLocalSource::Journal& InMemoryJournalLocalSource::addJournal(const Uuid& id,
                                                                            std::string name) {
    // An id already present reuses its map node, so the assignment of a fresh Journal wipes its
    // old entries, images and hashes. Map nodes do not move, so the returned reference survives
    // later additions.
    Journal& added = journals[id];
    added = Journal{};
    added.name = std::move(name);
    if (!activeJournal)
        activeJournal = id;
    return added;
}

// Throws on an unknown id, so a mistake in a test's setup shows at once; the sync overrides look
// ids up themselves and carry on quietly instead.
InMemoryJournalLocalSource::Journal& InMemoryJournalLocalSource::journal(const Uuid& id) {
    const auto it = journals.find(id);
    if (it == journals.end())
        throw std::out_of_range("no journal " + id.toString());
    return it->second;
}

InMemoryJournalLocalSource::Journal& InMemoryJournalLocalSource::active() {
    if (!activeJournal)
        throw std::out_of_range("no synced journal");
    // Throws as well when activeJournal names an id that is not in the map.
    return journal(*activeJournal);
}

void InMemoryJournalLocalSource::putEntry(const JournalEntry& entry) {
    active().entries[entry.id] = entry;
}

// Null covers both no synced journal and an activeJournal whose id is not in the map, so callers
// need a single check.
const InMemoryJournalLocalSource::Journal* InMemoryJournalLocalSource::activeOrNull() const {
    if (!activeJournal)
        return nullptr;
    const auto it = journals.find(*activeJournal);
    return it == journals.end() ? nullptr : &it->second;
}

// Unknown and read-only journals both give null, and callers treat the two alike: nothing is
// written.
InMemoryJournalLocalSource::Journal* InMemoryJournalLocalSource::writableJournal(const Uuid& id) {
    const auto it = journals.find(id);
    return it == journals.end() || !it->second.writable ? nullptr : &it->second;
}

std::optional<Uuid> InMemoryJournalLocalSource::syncJournalID() const {
    return activeJournal;
}

std::string InMemoryJournalLocalSource::syncJournalName() const {
    const Journal* current = activeOrNull();
    return current ? current->name : std::string();
}

bool InMemoryJournalLocalSource::syncIsWritable() const {
    const Journal* current = activeOrNull();
    return current && current->writable;
}

std::map<Uuid, JournalEntry> InMemoryJournalLocalSource::syncEntrySnapshots() {
    const Journal* current = activeOrNull();
    return current ? current->entries : std::map<Uuid, JournalEntry>{};
}

std::optional<std::vector<JournalLocalSource::EntryText>> InMemoryJournalLocalSource::syncEntryTexts() {
    // No value means texts are not served at all; an empty vector means they are, but there are no
    // entries.
    if (!serveTexts)
        return std::nullopt;
    std::vector<EntryText> texts;
    if (const Journal* current = activeOrNull()) {
        for (const auto& [id, entry] : current->entries) {
            // The cache is keyed by entry id alone, so each slot also holds the entry its text was
            // made from. A new slot has a null text, which forces the first encoding; after that
            // only a changed entry is encoded again.
            auto& [encoded, text] = textCache[id];
            if (!text || !(encoded == entry)) {
                encoded = entry;
                text = JournalFileStore::encodeEntryText(entry);
            }
            // The text is shared, not copied. Encoding again swaps the pointer in the cache, so a
            // text handed out earlier keeps its old content.
            texts.push_back({id, text});
        }
    }
    return texts;
}

// Throws on an unknown journal, but returns without noting a hash when the entry is not there.
void InMemoryJournalLocalSource::deleteEntry(const Uuid& journalID, const Uuid& entryID) {
    Journal& kept = journal(journalID);
    const auto found = kept.entries.find(entryID);
    if (found == kept.entries.end())
        return;
    const std::string hash = JournalSyncEncoding::contentHash(found->second);
    if (deletedDaysFolder) {
        // One reading of the clock serves as both the time of deletion and the time passed to the
        // record.
        const TimePoint now = clock ? clock() : TimePoint(DeletedDaysRecord::Clock::now());
        const std::filesystem::path folder = *deletedDaysFolder / journalID.toString();
        std::filesystem::create_directories(folder);
        // The erase comes last, so a failed note throws with the entry still in place and no day
        // disappears without its hash.
        if (!DeletedDaysRecord(folder).note({{entryID, hash, now}}, now))
            throw std::runtime_error("the record of deleted days could not be written");
    } else {
        // A day deleted, added again and deleted once more keeps the hash of its latest content.
        kept.deletedHashes.insert_or_assign(entryID, hash);
    }
    kept.entries.erase(found);
}

std::map<Uuid, std::string> InMemoryJournalLocalSource::syncDeletedEntryHashes() {
    const Journal* journal = activeOrNull();
    // Mirrors the choice made in deleteEntry: with the folder set, deletedHashes is not consulted.
    // A non-null journal also means activeJournal has a value, which the dereference below relies
    // on.
    if (journal && deletedDaysFolder) {
        return DeletedDaysRecord(*deletedDaysFolder / activeJournal->toString())
            .hashes({}, clock ? clock() : TimePoint(DeletedDaysRecord::Clock::now()));
    }
    return journal ? journal->deletedHashes : std::map<Uuid, std::string>();
}

std::optional<JournalEntry> InMemoryJournalLocalSource::syncEntrySnapshot(const Uuid& entryID) {
    const Journal* current = activeOrNull();
    if (!current)
        return std::nullopt;
    const auto it = current->entries.find(entryID);
    if (it == current->entries.end())
        return std::nullopt;
    return it->second;
}

void InMemoryJournalLocalSource::prepareForRemoteApply(const Uuid&) {
    // Only the number of calls is kept, not the id.
    ++prepareForRemoteApplyCalls;
}

std::set<Uuid>
InMemoryJournalLocalSource::applySyncedChanges(const std::vector<JournalSyncMutation>& mutations,
                                               const Uuid& journalID) {
    // Recorded before any check, so batches refused by an unknown or read-only journal are listed
    // too.
    appliedBatches.push_back(mutations);
    // Runs before the journal is looked up, so the checks below see whatever the hook changed,
    // including the writable flag.
    if (beforeApply)
        beforeApply();
    std::set<Uuid> applied;
    Journal* target = writableJournal(journalID);
    if (!target)
        return applied;
    for (const JournalSyncMutation& mutation : mutations) {
        // Looked up per mutation: earlier mutations of the batch count.
        const auto it = target->entries.find(mutation.entryID);
        const bool exists = it != target->entries.end();
        // With an expected hash the entry must exist with exactly that content; without one it
        // must be absent. If the hash of text A is expected but the hook has changed the day to B,
        // the mutation is skipped and its id is missing from the result.
        const bool holds =
            mutation.expectedLocalHash
                ? exists && JournalSyncEncoding::contentHash(it->second) == *mutation.expectedLocalHash
                : !exists;
        if (!holds)
            continue;
        // A removal without an expected hash passes the check only when the entry is absent, so it
        // changes nothing and is not reported as applied.
        if (mutation.kind == JournalSyncMutation::Kind::upsert) {
            target->entries[mutation.entry.id] = mutation.entry;
            applied.insert(mutation.entryID);
        } else if (exists) {
            target->entries.erase(it);
            applied.insert(mutation.entryID);
        }
    }
    return applied;
}

void InMemoryJournalLocalSource::applySyncedEntry(const JournalEntry& entry, const Uuid& journalID) {
    // Logged even when the journal then refuses the write. No hash is compared here, so an
    // existing entry is overwritten.
    unconditionalWrites.push_back(entry);
    if (Journal* target = writableJournal(journalID))
        target->entries[entry.id] = entry;
}

void InMemoryJournalLocalSource::removeSyncedEntry(const Uuid& entryID, const Uuid& journalID) {
    if (Journal* target = writableJournal(journalID))
        target->entries.erase(entryID);
}

std::string InMemoryJournalLocalSource::applySyncedJournalName(const std::string& name,
                                                               const Uuid& journalID) {
    // An unknown id gives back the synced journal's name. The writable flag is not consulted, so a
    // read-only journal is renamed too.
    const auto it = journals.find(journalID);
    if (it == journals.end())
        return syncJournalName();
    // A blank remote name never replaces a real one.
    std::string trimmed = trimCopy(name);
    if (!trimmed.empty())
        it->second.name = std::move(trimmed);
    return it->second.name;
}

std::set<std::string> InMemoryJournalLocalSource::syncedImageFilenames() {
    // Sorted once and inserted in order, as a library holding thousands of pictures would.
    std::vector<std::string_view> referenced;
    if (const Journal* current = activeOrNull()) {
        for (const auto& [id, entry] : current->entries) {
            for (const JournalItem& item : entry.items)
                referenced.insert(referenced.end(), item.imageFilenames.begin(), item.imageFilenames.end());
        }
    }
    // The views point into the entries' own strings, which stay unchanged until the names are
    // copied below. Sorted input makes the end a good hint for each insertion, and the set drops
    // repeats: b.png, a.png, a.png gives a.png, b.png.
    std::sort(referenced.begin(), referenced.end());
    std::set<std::string> names;
    for (const std::string_view name : referenced)
        names.emplace_hint(names.end(), name);
    return names;
}

std::optional<std::string> InMemoryJournalLocalSource::syncedImageData(const std::string& filename) {
    const Journal* current = activeOrNull();
    // An invalid name counts as missing even if a test put it straight into images.
    if (!current || !JournalImageFilename::isValid(filename))
        return std::nullopt;
    const auto it = current->images.find(filename);
    if (it == current->images.end())
        return std::nullopt;
    return it->second;
}

bool InMemoryJournalLocalSource::hasSyncedImage(const std::string& filename) {
    const Journal* current = activeOrNull();
    return current && JournalImageFilename::isValid(filename) && current->images.contains(filename);
}

std::vector<std::string>
InMemoryJournalLocalSource::syncedImagesMissing(const std::vector<std::string_view>& filenames) {
    // The views are copied into strings because the log outlives the caller's buffers; the base
    // class then gives the answer.
    imageQuestions.emplace_back(filenames.begin(), filenames.end());
    return JournalLocalSource::syncedImagesMissing(filenames);
}

void InMemoryJournalLocalSource::storeSyncedImage(const std::string& filename, std::string_view bytes,
                                                  const Uuid& journalID) {
    const auto it = journals.find(journalID);
    // An unknown journal or invalid name drops the bytes silently; an existing image of that name
    // is replaced.
    if (it != journals.end() && JournalImageFilename::isValid(filename))
        it->second.images[filename] = std::string(bytes);
}

bool InMemoryJournalLocalSource::syncTradingSnapshotEnabled() const {
    return tradingSnapshotsEnabled;
}

std::optional<JournalTradingSnapshotDocument>
InMemoryJournalLocalSource::syncedTradingSnapshot(const Uuid& journalID) {
    const auto it = journals.find(journalID);
    return it == journals.end() ? std::nullopt : it->second.tradingSnapshot;
}

void InMemoryJournalLocalSource::applySyncedTradingSnapshot(const JournalTradingSnapshotDocument& document,
                                                            const Uuid& journalID) {
    const auto it = journals.find(journalID);
    // A document with an empty payload leaves the stored snapshot alone; only
    // removeSyncedTradingSnapshot clears it.
    if (it != journals.end() && !document.payload.empty())
        it->second.tradingSnapshot = document;
}

void InMemoryJournalLocalSource::removeSyncedTradingSnapshot(const Uuid& journalID) {
    const auto it = journals.find(journalID);
    if (it != journals.end())
        it->second.tradingSnapshot.reset();
}

} // namespace norvel::test
