// The library as the sync engine's local source: the active journal in memory, the others on disk.
#include "core/JournalFiles.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "library/JournalLibrary.h"
#include "library/LibraryText.h"
#include "trading/TradingModels.h"

#include <stdexcept>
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

} // namespace

// ---------------------------------------------------------------------------------------------
// Per-journal accessors

std::map<Uuid, JournalEntry> JournalLibrary::entrySnapshotsFor(const Uuid& journalID) {
    if (isBound(journalID))
        return syncEntrySnapshots();
    norvel::JournalFileStore temporary(paths.journalDirectory(journalID));
    temporary.load();
    return keyedById(temporary.entries);
}

std::optional<JournalEntry> JournalLibrary::entrySnapshotFor(const Uuid& journalID, const Uuid& entryID) {
    if (isBound(journalID))
        return syncEntrySnapshot(entryID);
    norvel::JournalFileStore temporary(paths.journalDirectory(journalID));
    temporary.load();
    const auto found = findIn(temporary.entries, entryID);
    if (found == temporary.entries.end())
        return std::nullopt;
    return *found;
}

std::set<std::string> JournalLibrary::imageFilenamesFor(const Uuid& journalID) {
    std::set<std::string> names;
    for (const auto& [id, entry] : entrySnapshotsFor(journalID))
        for (const auto& item : entry.items)
            names.insert(item.imageFilenames.begin(), item.imageFilenames.end());
    return names;
}

std::optional<std::string> JournalLibrary::imageDataFor(const Uuid& journalID, const std::string& name) const {
    if (!norvel::JournalImageFilename::isValid(name))
        return std::nullopt;
    return norvel::readFileBytes(paths.imagesDirectory(journalID) / name);
}

bool JournalLibrary::hasImageFor(const Uuid& journalID, const std::string& name) const {
    if (!norvel::JournalImageFilename::isValid(name))
        return false;
    std::error_code error;
    return fs::exists(paths.imagesDirectory(journalID) / name, error);
}

std::string JournalLibrary::journalNameFor(const Uuid& journalID) const {
    for (const auto& info : catalog.journals)
        if (info.id == journalID)
            return info.name;
    return {};
}

bool JournalLibrary::journalWritable(const Uuid& journalID) const {
    if (catalogReadOnly)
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

std::optional<JournalEntry> JournalLibrary::syncEntrySnapshot(const Uuid& entryID) {
    if (!store)
        return std::nullopt;
    const auto found = findIn(store->entries, entryID);
    if (found == store->entries.end())
        return std::nullopt;
    return *found;
}

void JournalLibrary::prepareForRemoteApply(const Uuid&) {
    flushNow();
}

norvel::JournalFileStore* JournalLibrary::syncTarget(const Uuid& journalID,
                                                     std::unique_ptr<norvel::JournalFileStore>& temporary) {
    if (catalogReadOnly)
        return nullptr;
    if (isBound(journalID)) {
        if (isReadOnly())
            return nullptr;
        flushNow();
        return store.get();
    }
    temporary = std::make_unique<norvel::JournalFileStore>(paths.journalDirectory(journalID));
    temporary->load();
    if (temporary->readOnly)
        return nullptr;
    return temporary.get();
}

// A synced change that journal.json cannot hold is not applied: the entries go back to what they
// were and the engine is told, so that it records nothing and fetches the change again.
void JournalLibrary::writeSyncedChange(norvel::JournalFileStore& target, std::vector<JournalEntry> before) {
    if (target.persist())
        return;
    target.entries = std::move(before);
    const std::string reason = target.lastPersistError.value_or(std::string());
    if (&target == store.get()) {
        saveError = fromUtf8(reason);
        emit savedStateChanged();
    }
    throw std::runtime_error("journal.json could not be written: " + reason);
}

void JournalLibrary::afterSyncedWrite(bool active, bool setSaved) {
    if (!active) {
        emit journalsChanged(); // its entry count may have changed
        return;
    }
    // The write took every pending edit along.
    dirty = false;
    saveError.clear();
    if (setSaved && !store->readOnly && !store->lastPersistError)
        savedState = QStringLiteral("已自动保存");
    // A day removed from another computer must not stay selected.
    ensureSelection();
    rebuildAfterStructuralChange();
}

std::set<Uuid> JournalLibrary::applySyncedChanges(const std::vector<norvel::JournalSyncMutation>& mutations,
                                                  const Uuid& journalID) {
    std::unique_ptr<norvel::JournalFileStore> temporary;
    norvel::JournalFileStore* target = syncTarget(journalID, temporary);
    if (!target)
        return {};
    std::vector<JournalEntry> before = target->entries;
    std::set<Uuid> applied;
    for (const auto& mutation : mutations) {
        const auto existing = findIn(target->entries, mutation.entryID);
        const bool exists = existing != target->entries.end();
        const bool upserting = mutation.kind == norvel::JournalSyncMutation::Kind::upsert;
        bool holds;
        if (mutation.expectedLocalHash)
            holds = exists && norvel::JournalSyncEncoding::contentHash(*existing) == *mutation.expectedLocalHash;
        else
            holds = !exists && upserting;
        if (!holds)
            continue;
        if (upserting)
            upsert(target->entries, mutation.entry);
        else
            target->entries.erase(existing);
        applied.insert(mutation.entryID);
    }
    if (applied.empty())
        return applied;
    writeSyncedChange(*target, std::move(before));
    afterSyncedWrite(target == store.get(), true);
    return applied;
}

void JournalLibrary::applySyncedEntry(const JournalEntry& entry, const Uuid& journalID) {
    std::unique_ptr<norvel::JournalFileStore> temporary;
    norvel::JournalFileStore* target = syncTarget(journalID, temporary);
    if (!target)
        return;
    std::vector<JournalEntry> before = target->entries;
    upsert(target->entries, entry);
    writeSyncedChange(*target, std::move(before));
    afterSyncedWrite(target == store.get(), false);
}

void JournalLibrary::removeSyncedEntry(const Uuid& entryID, const Uuid& journalID) {
    if (catalogReadOnly)
        return;
    std::unique_ptr<norvel::JournalFileStore> temporary;
    norvel::JournalFileStore* target = nullptr;
    if (isBound(journalID)) {
        if (isReadOnly())
            return;
        target = store.get(); // pending text edits stay pending
    } else {
        temporary = std::make_unique<norvel::JournalFileStore>(paths.journalDirectory(journalID));
        temporary->load();
        if (temporary->readOnly)
            return;
        target = temporary.get();
    }
    const auto found = findIn(target->entries, entryID);
    if (found == target->entries.end())
        return;
    std::vector<JournalEntry> before = target->entries;
    target->entries.erase(found);
    writeSyncedChange(*target, std::move(before));
    if (target == store.get()) {
        ensureSelection();
        rebuildAfterStructuralChange();
    } else {
        emit journalsChanged();
    }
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

void JournalLibrary::storeSyncedImage(const std::string& filename, std::string_view bytes, const Uuid& journalID) {
    if (!norvel::JournalImageFilename::isValid(filename))
        return;
    norvel::atomicWriteFile(paths.imagesDirectory(journalID) / filename, bytes);
}

// ---------------------------------------------------------------------------------------------
// Trading snapshots

bool JournalLibrary::syncTradingSnapshotEnabled() const {
    return tradingSyncEnabled.load(std::memory_order_acquire);
}

std::optional<norvel::JournalTradingSnapshotDocument> JournalLibrary::syncedTradingSnapshot(const Uuid& journalID) {
    const auto bytes = norvel::readFileBytes(paths.tradingJSON(journalID));
    if (!bytes)
        return std::nullopt;
    const auto snapshot = norvel::TradingPositionSnapshot::decode(*bytes);
    if (!snapshot)
        return std::nullopt;
    norvel::JournalTradingSnapshotDocument document;
    document.formatVersion = 1;
    document.journalID = journalID;
    document.venue = snapshot->sourceVenue.value_or("unknown");
    document.accountLabel = snapshot->sourceAccountLabel.value_or("");
    document.fetchedAtMilliseconds = snapshot->fetchedAt;
    document.payload = *bytes;
    return document;
}

void JournalLibrary::applySyncedTradingSnapshot(const norvel::JournalTradingSnapshotDocument& document,
                                                const Uuid& journalID) {
    if (catalogReadOnly || document.payload.empty())
        return;
    // Never replace a readable snapshot with one that is not: the engine records this as a failed
    // trading phase instead of an applied one.
    if (!norvel::TradingPositionSnapshot::decode(document.payload))
        throw std::runtime_error("incoming trading snapshot does not decode; trading.json kept");
    try {
        paths.ensureJournalDirectories(journalID);
    } catch (const std::exception&) {
    }
    if (!norvel::atomicWriteFile(paths.tradingJSON(journalID), document.payload))
        throw std::runtime_error("trading.json could not be written");
    if (journalID == catalog.activeJournalID)
        refreshTradingPositions();
}

void JournalLibrary::removeSyncedTradingSnapshot(const Uuid& journalID) {
    if (catalogReadOnly)
        return;
    std::error_code ignored;
    fs::remove(paths.tradingJSON(journalID), ignored);
    if (journalID == catalog.activeJournalID)
        refreshTradingPositions();
}
