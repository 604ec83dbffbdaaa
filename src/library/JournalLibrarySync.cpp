// The library as the sync engine's local source: the active journal in memory, the others on disk.
#include "core/DeletedDaysRecord.h"
#include "core/JournalFiles.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "core/JournalWriter.h"
#include "library/JournalLibrary.h"
#include "library/LibraryText.h"
#include "trading/TradingModels.h"

#include <QThread>

#include <algorithm>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;
using namespace library_text;
using norvel::JournalEntry;
using norvel::Uuid;

namespace {

std::map<Uuid, JournalEntry> keyedById(const std::vector<JournalEntry>& entries) {
    std::map<Uuid, JournalEntry> keyed;
    for (const auto& entry : entries)
        keyed.insert_or_assign(entry.id, entry);
    return keyed;
}

void upsert(std::vector<JournalEntry>& entries, JournalEntry entry) {
    if (entry.items.empty()) {
        norvel::JournalItem blank;
        blank.id = Uuid::generate();
        entry.items.push_back(std::move(blank));
    }
    for (auto& existing : entries) {
        if (existing.id == entry.id) {
            existing.date = entry.date;
            existing.title = std::move(entry.title);
            existing.items = std::move(entry.items);
            existing.createdAt = entry.createdAt;
            existing.updatedAt = entry.updatedAt;
            return;
        }
    }
    entries.push_back(std::move(entry));
}

std::vector<JournalEntry>::iterator findIn(std::vector<JournalEntry>& entries, const Uuid& id) {
    return std::find_if(entries.begin(), entries.end(), [&](const JournalEntry& entry) { return entry.id == id; });
}

template <typename Record> std::vector<Uuid> daysOf(const Record& record) {
    std::vector<Uuid> days;
    days.reserve(record.changes.size());
    for (const auto& change : record.changes)
        days.push_back(change.id);
    return days;
}

// A day a synced change touched: as it was and as the change left it (absent: not there).
struct AppliedChange {
    Uuid id;
    std::optional<JournalEntry> before;
    std::optional<JournalEntry> after;
    std::size_t position = 0;
};

// Applies each mutation whose expected day still holds: the day as hashed, or no day at all for a new one.
std::set<Uuid> applyMutations(std::vector<JournalEntry>& entries,
                              const std::vector<norvel::JournalSyncMutation>& mutations,
                              std::vector<AppliedChange>* changes) {
    std::set<Uuid> applied;
    for (const auto& mutation : mutations) {
        const auto existing = findIn(entries, mutation.entryID);
        const bool exists = existing != entries.end();
        const bool upserting = mutation.kind == norvel::JournalSyncMutation::Kind::upsert;
        bool holds;
        if (mutation.expectedLocalHash)
            holds = exists && norvel::JournalSyncEncoding::contentHash(*existing) == *mutation.expectedLocalHash;
        else
            holds = !exists && upserting;
        if (!holds)
            continue;
        AppliedChange change{mutation.entryID, std::nullopt, std::nullopt, std::size_t(existing - entries.begin())};
        if (exists)
            change.before = *existing;
        if (upserting) {
            upsert(entries, mutation.entry);
            change.after = *findIn(entries, mutation.entryID);
        } else {
            entries.erase(existing);
        }
        if (changes)
            changes->push_back(std::move(change));
        applied.insert(mutation.entryID);
    }
    return applied;
}

// A synced change to a claimed journal not on screen, made on the caller's thread: `change` says
// whether it changed any day. Nothing is written to a journal that is read-only or could not be read
// even from its backup; a write that fails leaves journal.json as it was and throws.
bool writeUnbound(JournalLibrary* library, const UnboundSyncWrites::Claim& claim,
                  const std::function<bool(std::vector<JournalEntry>&)>& change) {
    if (!claim)
        return false;
    norvel::JournalFileStore target(claim.directory());
    target.folder = claim.journalsFolder();
    target.load();
    if (target.readOnly || !change(target.entries))
        return false;
    if (!target.persist())
        throw std::runtime_error("journal.json could not be written: " +
                                 target.lastPersistError.value_or(std::string()));
    // Its entry count may have changed: the journal list is told on the library's own thread.
    if (QThread::currentThread() == library->thread())
        emit library->journalsChanged();
    else
        QMetaObject::invokeMethod(library, [library] { emit library->journalsChanged(); }, Qt::QueuedConnection);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Per-journal accessors

std::map<Uuid, JournalEntry> JournalLibrary::entrySnapshotsFor(const Uuid& journalID) {
    if (isBound(journalID))
        return syncEntrySnapshots();
    // A load may repair the file from its backup: never beside a synced write of it.
    awaitUnboundSyncWrite(journalID);
    norvel::JournalFileStore temporary(filePaths(), journalID);
    temporary.load();
    return keyedById(temporary.entries);
}

std::optional<std::vector<norvel::JournalLocalSource::EntryText>> JournalLibrary::entryTextsFor(const Uuid& journalID) {
    if (isBound(journalID))
        return syncEntryTexts();
    return std::nullopt;
}

std::optional<JournalEntry> JournalLibrary::entrySnapshotFor(const Uuid& journalID, const Uuid& entryID) {
    if (isBound(journalID))
        return syncEntrySnapshot(entryID);
    awaitUnboundSyncWrite(journalID);
    norvel::JournalFileStore temporary(filePaths(), journalID);
    temporary.load();
    const auto found = findIn(temporary.entries, entryID);
    if (found == temporary.entries.end())
        return std::nullopt;
    return *found;
}

std::set<std::string> JournalLibrary::imageFilenamesFor(const Uuid& journalID) {
    const auto namesOf = [](const auto& entries, const auto& entryOf) {
        std::vector<std::string_view> referenced;
        for (const auto& held : entries)
            for (const auto& item : entryOf(held).items)
                referenced.insert(referenced.end(), item.imageFilenames.begin(), item.imageFilenames.end());
        std::sort(referenced.begin(), referenced.end());
        std::set<std::string> names;
        for (const std::string_view name : referenced)
            names.emplace_hint(names.end(), name);
        return names;
    };
    // The active journal's entries are read where they are, without a copy, unless an id occurs
    // twice: then only the later of the two counts, as in the snapshots.
    if (isBound(journalID)) {
        std::vector<Uuid> ids;
        ids.reserve(store->entries.size());
        for (const auto& entry : store->entries)
            ids.push_back(entry.id);
        std::sort(ids.begin(), ids.end());
        if (std::adjacent_find(ids.begin(), ids.end()) == ids.end())
            return namesOf(store->entries, [](const JournalEntry& entry) -> const JournalEntry& { return entry; });
    }
    return namesOf(entrySnapshotsFor(journalID),
                   [](const auto& keyed) -> const JournalEntry& { return keyed.second; });
}

std::optional<std::string> JournalLibrary::imageDataFor(const Uuid& journalID, const std::string& name) const {
    if (!norvel::JournalImageFilename::isValid(name))
        return std::nullopt;
    return norvel::readFileBytes(filePaths().imagesDirectory(journalID) / name);
}

bool JournalLibrary::hasImageFor(const Uuid& journalID, const std::string& name) const {
    if (!norvel::JournalImageFilename::isValid(name))
        return false;
    std::error_code error;
    return fs::exists(filePaths().imagesDirectory(journalID) / name, error);
}

std::string JournalLibrary::journalNameFor(const Uuid& journalID) const {
    for (const auto& info : catalog.journals)
        if (info.id == journalID)
            return info.name;
    return {};
}

bool JournalLibrary::journalWritable(const Uuid& journalID) const {
    if (catalogReadOnly())
        return false;
    if (isBound(journalID))
        return !store->readOnly;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The engine's view of the active journal

std::optional<Uuid> JournalLibrary::syncJournalID() const {
    if (catalog.journals.empty())
        return std::nullopt;
    return catalog.activeJournalID;
}

std::string JournalLibrary::syncJournalName() const {
    return journalNameFor(catalog.activeJournalID);
}

bool JournalLibrary::syncIsWritable() const {
    return journalWritable(catalog.activeJournalID);
}

std::map<Uuid, JournalEntry> JournalLibrary::syncEntrySnapshots() {
    if (!store)
        return {};
    return keyedById(store->entries);
}

std::optional<std::vector<norvel::JournalLocalSource::EntryText>> JournalLibrary::syncEntryTexts() {
    if (!store)
        return std::vector<EntryText>{};
    auto byID = store->entryTexts();
    std::vector<EntryText> texts;
    texts.reserve(byID.size());
    for (auto& [id, text] : byID)
        texts.push_back({id, std::move(text)});
    return texts;
}

std::optional<JournalEntry> JournalLibrary::syncEntrySnapshot(const Uuid& entryID) {
    if (!store)
        return std::nullopt;
    const auto found = findIn(store->entries, entryID);
    if (found == store->entries.end())
        return std::nullopt;
    return *found;
}

std::vector<norvel::DeletedDaysRecord::Day>
JournalLibrary::daysDeletedThisRunFrom(const Uuid& journalID) const {
    const auto found = deletedThisRun.find(journalID);
    return found == deletedThisRun.end() ? std::vector<norvel::DeletedDaysRecord::Day>() : found->second;
}

std::map<Uuid, std::string> JournalLibrary::syncDeletedEntryHashes() {
    const std::optional<Uuid> journalID = syncJournalID();
    if (!journalID)
        return {};
    return norvel::DeletedDaysRecord(filePaths().journalDirectory(*journalID)).hashes(daysDeletedThisRunFrom(*journalID));
}

void JournalLibrary::prepareForRemoteApply(const Uuid&) {
    awaitWrite(queuePendingEdits());
}

std::uint64_t JournalLibrary::queuePendingEdits() {
    writePendingEdits();
    return submittedWrite > takenWrite ? submittedWrite : 0;
}

UnboundSyncWrites::Claim JournalLibrary::claimUnboundSyncTarget(const Uuid& journalID) {
    // A journal on its way out takes no more writes.
    if (catalogReadOnly() || isBound(journalID) || !hasJournal(journalID) ||
        (changeUnderWayIs(JournalChange::Kind::remove) && journalChange->target == journalID))
        return {};
    return unboundWrites->claim(journalID, filePaths());
}

std::set<Uuid>
JournalLibrary::applyUnboundSyncedChanges(JournalLibrary* library, const UnboundSyncWrites::Claim& claim,
                                          const std::vector<norvel::JournalSyncMutation>& mutations) {
    std::set<Uuid> applied;
    const bool written = writeUnbound(library, claim, [&](std::vector<JournalEntry>& entries) {
        applied = applyMutations(entries, mutations, nullptr);
        return !applied.empty();
    });
    // What the journal could not take was not applied.
    return written ? applied : std::set<Uuid>();
}

void JournalLibrary::applyUnboundSyncedEntry(JournalLibrary* library, const UnboundSyncWrites::Claim& claim,
                                             const JournalEntry& entry) {
    writeUnbound(library, claim, [&](std::vector<JournalEntry>& entries) {
        upsert(entries, entry);
        return true;
    });
}

void JournalLibrary::removeUnboundSyncedEntry(JournalLibrary* library, const UnboundSyncWrites::Claim& claim,
                                              const Uuid& entryID) {
    writeUnbound(library, claim, [&](std::vector<JournalEntry>& entries) {
        const auto found = findIn(entries, entryID);
        if (found == entries.end())
            return false;
        entries.erase(found);
        return true;
    });
}

std::uint64_t JournalLibrary::queueSyncedWrite(SyncedWrite record) {
    const std::uint64_t handedBefore = submittedWrite;
    persistActive(false);
    // A day removed from another computer must not stay selected.
    ensureSelection();
    showSyncedChange(daysOf(record));
    if (submittedWrite == handedBefore)
        return 0; // nothing is written (writes are off): nothing to wait for
    record.write = submittedWrite;
    const std::uint64_t write = record.write;
    pendingSyncedWrites.push_back(std::move(record));
    return write;
}

void JournalLibrary::takeBack(const SyncedWrite& record) {
    if (!store)
        return;
    auto& entries = store->entries;
    bool changed = false;
    for (auto change = record.changes.rbegin(); change != record.changes.rend(); ++change) {
        const auto found = findIn(entries, change->id);
        if (change->after) {
            // A day the trader edited since keeps the trader's words.
            if (found == entries.end() || !(*found == *change->after))
                continue;
            if (change->before) {
                *found = *change->before;
                store->entryEdited(change->id);
            } else {
                entries.erase(found);
            }
        } else {
            if (found != entries.end() || !change->before)
                continue;
            entries.insert(entries.begin() + std::ptrdiff_t(std::min(change->position, entries.size())), *change->before);
            store->entryEdited(change->id);
        }
        changed = true;
    }
    if (changed) {
        // A later write may hold what was taken back: the journal stays pending until one that
        // does not is written.
        ++editSerial;
        dirty = true;
        ensureSelection();
        showSyncedChange(daysOf(record));
    }
}

void JournalLibrary::showSyncedChange(const std::vector<Uuid>& days) {
    invalidateDaysCache();
    // A tag being typed is in the journal as typed, as the save timer keeps it, and the synced days
    // were weighed against it: it stays being typed, its day's rows, the tag list and the positions
    // waiting for its editing to finish. Unless the page makes its field afresh: the change is to
    // its day, or the day list starts over.
    if (!typedTags.empty() && (typedTagAmong(days) || dayListStartsAfresh()))
        takeViewEdits();
    showStructuralChange();
}

bool JournalLibrary::awaitWrite(std::uint64_t write) {
    if (write == 0 || !writer)
        return true;
    // On this library's thread the outcomes are taken in first, a failed one's taking back included.
    if (QThread::currentThread() == thread())
        waitForWrites();
    return writer->waitFor(write).written;
}

void JournalLibrary::awaitSyncedWrite(std::uint64_t write) {
    if (write == 0 || !writer)
        return;
    if (QThread::currentThread() == thread())
        waitForWrites();
    const norvel::JournalFileStore::WriteResult result = writer->waitFor(write);
    if (!result.written)
        throw std::runtime_error("journal.json could not be written: " + result.failure);
}

JournalLibrary::QueuedSyncedChanges JournalLibrary::queueSyncedChanges(
    const std::vector<norvel::JournalSyncMutation>& mutations, const Uuid& journalID) {
    QueuedSyncedChanges queued;
    if (catalogReadOnly())
        return queued;
    if (isBound(journalID)) {
        if (isReadOnly())
            return queued;
        // The hashes are compared with the day as the trader sees it: the fields hand over their words
        // as they are typed, a tag's included.
        std::vector<AppliedChange> changes;
        queued.applied = applyMutations(store->entries, mutations, &changes);
        if (queued.applied.empty())
            return queued;
        SyncedWrite record;
        for (auto& change : changes) {
            store->entryEdited(change.id);
            record.changes.push_back(
                SyncedChange{change.id, std::move(change.before), std::move(change.after), change.position});
        }
        queued.write = queueSyncedWrite(std::move(record));
        return queued;
    }
    queued.applied = applyUnboundSyncedChanges(this, claimUnboundSyncTarget(journalID), mutations);
    return queued;
}

std::uint64_t JournalLibrary::queueSyncedEntry(const JournalEntry& entry, const Uuid& journalID) {
    if (catalogReadOnly())
        return 0;
    if (isBound(journalID)) {
        if (isReadOnly())
            return 0;
        auto& entries = store->entries;
        const auto existing = findIn(entries, entry.id);
        SyncedChange change{entry.id, std::nullopt, std::nullopt, std::size_t(existing - entries.begin())};
        if (existing != entries.end())
            change.before = *existing;
        upsert(entries, entry);
        change.after = *findIn(entries, entry.id);
        store->entryEdited(entry.id);
        SyncedWrite record;
        record.changes.push_back(std::move(change));
        return queueSyncedWrite(std::move(record));
    }
    applyUnboundSyncedEntry(this, claimUnboundSyncTarget(journalID), entry);
    return 0;
}

std::uint64_t JournalLibrary::queueSyncedRemoval(const Uuid& entryID, const Uuid& journalID) {
    if (catalogReadOnly())
        return 0;
    if (isBound(journalID)) {
        if (isReadOnly())
            return 0;
        auto& entries = store->entries;
        const auto found = findIn(entries, entryID);
        if (found == entries.end())
            return 0;
        SyncedWrite record;
        record.changes.push_back(SyncedChange{entryID, *found, std::nullopt, std::size_t(found - entries.begin())});
        entries.erase(found);
        return queueSyncedWrite(std::move(record));
    }
    removeUnboundSyncedEntry(this, claimUnboundSyncTarget(journalID), entryID);
    return 0;
}

std::set<Uuid> JournalLibrary::applySyncedChanges(const std::vector<norvel::JournalSyncMutation>& mutations,
                                                  const Uuid& journalID) {
    QueuedSyncedChanges queued = queueSyncedChanges(mutations, journalID);
    awaitSyncedWrite(queued.write);
    return std::move(queued.applied);
}

void JournalLibrary::applySyncedEntry(const JournalEntry& entry, const Uuid& journalID) {
    awaitSyncedWrite(queueSyncedEntry(entry, journalID));
}

void JournalLibrary::removeSyncedEntry(const Uuid& entryID, const Uuid& journalID) {
    awaitSyncedWrite(queueSyncedRemoval(entryID, journalID));
}

std::string JournalLibrary::applySyncedJournalName(const std::string& name, const Uuid& journalID) {
    const QString trimmed = fromUtf8(name).trimmed();
    auto found = std::find_if(catalog.journals.begin(), catalog.journals.end(),
                              [&](const norvel::JournalInfo& info) { return info.id == journalID; });
    if (found == catalog.journals.end())
        return syncJournalName();
    const std::string candidate =
        trimmed.isEmpty() ? found->name : uniquifyName(trimmed, journalID).toStdString();
    if (candidate != found->name) {
        found->name = candidate;
        found->updatedAt = nowTp();
        writeCatalog();
        emit journalsChanged();
    }
    return found->name;
}

// ---------------------------------------------------------------------------------------------
// Images

std::set<std::string> JournalLibrary::syncedImageFilenames() {
    const auto id = syncJournalID();
    return id ? imageFilenamesFor(*id) : std::set<std::string>{};
}

std::optional<std::string> JournalLibrary::syncedImageData(const std::string& filename) {
    const auto id = syncJournalID();
    return id ? imageDataFor(*id, filename) : std::nullopt;
}

bool JournalLibrary::hasSyncedImage(const std::string& filename) {
    const auto id = syncJournalID();
    return id && hasImageFor(*id, filename);
}

// The images folder read once for the whole question rather than a look per picture.
std::vector<std::string> JournalLibrary::syncedImagesMissing(const std::vector<std::string_view>& filenames) {
    const auto id = syncJournalID();
    if (!id)
        return {filenames.begin(), filenames.end()};
    return norvel::imageFilesMissing(filePaths().imagesDirectory(*id), filenames);
}

void JournalLibrary::storeSyncedImage(const std::string& filename, std::string_view bytes, const Uuid& journalID) {
    if (!norvel::JournalImageFilename::isValid(filename))
        return;
    // images/ may be made afresh, the journal's folder never: it was made when the journal arrived.
    const norvel::JournalPaths files = filePaths();
    if (files.isAway())
        return;
    std::error_code ignored;
    fs::create_directory(files.imagesDirectory(journalID), ignored);
    norvel::atomicWriteFile(files.imagesDirectory(journalID) / filename, bytes);
}

// ---------------------------------------------------------------------------------------------
// Trading snapshots

bool JournalLibrary::syncTradingSnapshotEnabled() const {
    return tradingSyncEnabled.load(std::memory_order_acquire);
}

std::optional<norvel::JournalTradingSnapshotDocument> JournalLibrary::syncedTradingSnapshot(const Uuid& journalID) {
    auto bytes = norvel::readFileBytes(filePaths().tradingJSON(journalID));
    if (!bytes)
        return std::nullopt;
    return tradingSnapshotDocument(std::move(*bytes), journalID);
}

std::optional<norvel::JournalTradingSnapshotDocument> JournalLibrary::tradingSnapshotDocument(std::string bytes,
                                                                                           const Uuid& journalID) {
    const auto snapshot = norvel::TradingPositionSnapshot::decode(bytes);
    if (!snapshot)
        return std::nullopt;
    norvel::JournalTradingSnapshotDocument document;
    document.formatVersion = 1;
    document.journalID = journalID;
    document.venue = snapshot->sourceVenue.value_or("unknown");
    document.accountLabel = snapshot->sourceAccountLabel.value_or("");
    document.fetchedAtMilliseconds = snapshot->fetchedAt;
    document.payload = std::move(bytes);
    return document;
}

namespace {

// Whether trading.json is still the snapshot the engine decided from: `expected` is the content hash
// of the one it read, absent when it found none that decodes. Bytes of that hash decoded then.
bool tradingFileHolds(const fs::path& file, const std::optional<std::string>& expected) {
    const auto bytes = norvel::readFileBytes(file);
    if (expected)
        return bytes && norvel::JournalSyncEncoding::contentHash(*bytes) == *expected;
    return !bytes || !norvel::TradingPositionSnapshot::decode(*bytes);
}

// The caller holds the trading files' lock. Never replaces a readable snapshot with one that is not:
// the engine records that as a failed trading phase instead of an applied one.
void writeTradingFile(const norvel::JournalPaths& paths, const Uuid& journalID, const std::string& payload,
                      bool readable) {
    if (!readable)
        throw std::runtime_error("incoming trading snapshot does not decode; trading.json kept");
    // Into the journal's folder as it is: one that is gone fails the phase, which comes again.
    if (paths.isAway() || !norvel::atomicWriteFile(paths.tradingJSON(journalID), payload))
        throw std::runtime_error("trading.json could not be written");
}

} // namespace

void JournalLibrary::applySyncedTradingSnapshot(const norvel::JournalTradingSnapshotDocument& document,
                                                const Uuid& journalID) {
    if (catalogReadOnly() || document.payload.empty())
        return;
    const bool readable = norvel::TradingPositionSnapshot::decode(document.payload).has_value();
    {
        const std::lock_guard lock(norvel::tradingFilesLock());
        writeTradingFile(filePaths(), journalID, document.payload, readable);
    }
    if (journalID == catalog.activeJournalID)
        refreshTradingPositions();
}

void JournalLibrary::removeSyncedTradingSnapshot(const Uuid& journalID) {
    if (catalogReadOnly())
        return;
    {
        const std::lock_guard lock(norvel::tradingFilesLock());
        std::error_code ignored;
        if (const auto files = filePaths(); !files.isAway())
            fs::remove(files.tradingJSON(journalID), ignored);
    }
    if (journalID == catalog.activeJournalID)
        refreshTradingPositions();
}

bool JournalLibrary::applySyncedTradingSnapshotIfUnchanged(const norvel::JournalTradingSnapshotDocument& document,
                                                           const Uuid& journalID,
                                                           const std::optional<std::string>& expected) {
    const bool acts = !catalogReadOnly() && !document.payload.empty();
    // Decoded before the file is taken: an import waiting to put its own in place does not wait for this.
    const bool readable = acts && norvel::TradingPositionSnapshot::decode(document.payload).has_value();
    return changeTradingFileIfUnchanged(journalID, expected, acts,
                                        [&] { writeTradingFile(filePaths(), journalID, document.payload, readable); });
}

bool JournalLibrary::removeSyncedTradingSnapshotIfUnchanged(const Uuid& journalID,
                                                            const std::optional<std::string>& expected) {
    return changeTradingFileIfUnchanged(journalID, expected, !catalogReadOnly(), [&] {
        std::error_code ignored;
        if (const auto files = filePaths(); !files.isAway())
            fs::remove(files.tradingJSON(journalID), ignored);
    });
}

bool JournalLibrary::changeTradingFileIfUnchanged(const Uuid& journalID, const std::optional<std::string>& expected,
                                                  bool acts, const std::function<void()>& change) {
    {
        std::unique_lock lock(norvel::tradingFilesLock(), std::try_to_lock);
        if (!lock.owns_lock() || !tradingFileHolds(filePaths().tradingJSON(journalID), expected))
            return false;
        if (!acts)
            return true;
        change();
    }
    if (journalID == catalog.activeJournalID)
        refreshTradingPositions();
    return true;
}
