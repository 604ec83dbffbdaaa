#include "sync/transport/LocalSourceProxy.h"

#include "core/DeletedDaysRecord.h"
#include "core/JournalFiles.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "library/JournalLibrary.h"

#include <algorithm>
#include <filesystem>

using norvel::JournalEntry;
using norvel::Uuid;

LocalSourceProxy::LocalSourceProxy(JournalLibrary* library) : library(library) {}

QObject* LocalSourceProxy::libraryObject() const {
    return library;
}

template <typename Call, typename Result> Result LocalSourceProxy::onTarget(Call&& call, Result none) const {
    const std::optional<Uuid> pinned = journalOverride;
    return blocking([&]() -> Result {
        const std::optional<Uuid> journalID = pinned ? pinned : library->syncJournalID();
        if (!journalID)
            return none;
        return call(*journalID);
    });
}

std::optional<Uuid> LocalSourceProxy::syncJournalID() const {
    if (journalOverride)
        return journalOverride;
    return blocking([&] { return library->syncJournalID(); });
}

std::string LocalSourceProxy::syncJournalName() const {
    return onTarget([&](const Uuid& journalID) { return library->journalNameFor(journalID); }, std::string());
}

// A journal not on screen is read here rather than on the library's thread: a long one takes tens of
// milliseconds to decode, and every pass reads every journal.
const std::vector<JournalEntry>* LocalSourceProxy::unboundDays() const {
    if (!journalOverride)
        return nullptr;
    const Uuid journalID = *journalOverride;
    // The journals' folder the library holds, kept open while it is read here.
    const std::optional<norvel::JournalPaths> files = blocking([&]() -> std::optional<norvel::JournalPaths> {
        if ((library->activeStore() && library->syncJournalID() == journalID) || !library->hasJournal(journalID))
            return std::nullopt;
        return library->filePaths();
    });
    if (!files)
        return nullptr;
    const std::optional<std::filesystem::path> directory = files->journalDirectory(journalID);
    if (unboundRead && unboundRead->journalID == journalID &&
        norvel::JournalFileStore::journalStamp(*directory) == unboundRead->stamp)
        return &unboundRead->entries;
    unboundRead.reset();
    std::optional<norvel::JournalFileStore::CleanRead> read = norvel::JournalFileStore::readCleanly(*directory);
    if (!read)
        return nullptr;
    unboundRead = UnboundRead{journalID, read->stamp, std::move(read->entries)};
    return &unboundRead->entries;
}

bool LocalSourceProxy::syncIsWritable() const {
    return writable(nullptr);
}

// Each crossing waits for the window's thread to be given a core: the journal on screen answers the
// pass's first three questions in one.
norvel::JournalLocalSource::PassOpening LocalSourceProxy::syncPassOpening(const Uuid& journalID) {
    PassOpening opening;
    opening.writable = writable(&journalID, &opening.read);
    return opening;
}

bool LocalSourceProxy::writable(const Uuid* passJournal, std::optional<PassOpening::Read>* read) const {
    enum class Answer { no, yes, notOnScreen };
    const Answer answer = onTarget(
        [&](const Uuid& journalID) {
            if (!library->journalWritable(journalID))
                return Answer::no;
            if (library->syncJournalID() != journalID)
                return Answer::notOnScreen;
            // Not when the journal on screen is another than the pass's since it asked: the pass finds
            // that out before it reads either.
            if (passJournal && *passJournal == journalID) {
                try {
                    read->emplace(
                        PassOpening::Read{library->journalNameFor(journalID), library->entryTextsFor(journalID)});
                } catch (...) {
                    // The pass asks again, and meets the failure where it always has.
                }
            }
            return Answer::yes;
        },
        Answer::no);
    if (answer != Answer::notOnScreen)
        return answer == Answer::yes;
    if (unboundDays())
        return true;
    return onTarget(
        [&](const Uuid& journalID) {
            if (!library->journalWritable(journalID))
                return false;
            if (library->syncJournalID() == journalID)
                return true;
            // A journal whose files cannot be read would look empty, and the engine would take its
            // entries for deletions.
            norvel::JournalFileStore files(library->filePaths(), journalID);
            files.load();
            return !files.readOnly;
        },
        false);
}

std::map<Uuid, JournalEntry> LocalSourceProxy::syncEntrySnapshots() {
    if (const std::vector<JournalEntry>* days = unboundDays()) {
        // Keyed as the library keys them: of two days with one id, the later counts.
        std::map<Uuid, JournalEntry> keyed;
        for (const JournalEntry& day : *days)
            keyed.insert_or_assign(day.id, day);
        return keyed;
    }
    return onTarget([&](const Uuid& journalID) { return library->entrySnapshotsFor(journalID); },
                    std::map<Uuid, JournalEntry>());
}

std::optional<std::vector<norvel::JournalLocalSource::EntryText>> LocalSourceProxy::syncEntryTexts() {
    return onTarget([&](const Uuid& journalID) { return library->entryTextsFor(journalID); },
                    std::optional<std::vector<EntryText>>());
}

std::optional<JournalEntry> LocalSourceProxy::syncEntrySnapshot(const Uuid& entryID) {
    if (const std::vector<JournalEntry>* days = unboundDays()) {
        const auto found = std::find_if(days->rbegin(), days->rend(),
                                        [&](const JournalEntry& day) { return day.id == entryID; });
        return found == days->rend() ? std::nullopt : std::optional<JournalEntry>(*found);
    }
    return onTarget([&](const Uuid& journalID) { return library->entrySnapshotFor(journalID, entryID); },
                    std::optional<JournalEntry>());
}

std::map<Uuid, std::string> LocalSourceProxy::syncDeletedEntryHashes() {
    struct Where {
        norvel::JournalPaths files;
        std::filesystem::path directory;
        std::vector<norvel::DeletedDaysRecord::Day> thisRun;
    };
    const std::optional<Where> where = onTarget(
        [&](const Uuid& journalID) -> std::optional<Where> {
            if (!library->hasJournal(journalID))
                return std::nullopt;
            const norvel::JournalPaths files = library->filePaths();
            return Where{files, files.journalDirectory(journalID), library->daysDeletedThisRunFrom(journalID)};
        },
        std::optional<Where>());
    if (!where)
        return {};
    // The file is read on this thread: a drive that hangs keeps the pass waiting, never the window.
    return norvel::DeletedDaysRecord(where->directory).hashes(where->thisRun);
}

void LocalSourceProxy::prepareForRemoteApply(const Uuid&) {
    const std::optional<Uuid> pinned = journalOverride;
    const std::uint64_t write = blocking([&]() -> std::uint64_t {
        // Pending edits belong to the active journal only.
        if (pinned && library->syncJournalID() != pinned)
            return 0;
        return library->queuePendingEdits();
    });
    // Their write is waited for on this thread, not on the library's.
    library->awaitWrite(write);
}

// The active journal's write is waited for here, on the engine's thread, rather than on the library's;
// another journal is loaded, changed and written here, the library's thread only checking and
// claiming it first (see JournalLibrary::claimUnboundSyncTarget), so the window never waits for it.
template <typename Queue, typename WriteHere>
auto LocalSourceProxy::applySynced(const Uuid& journalID, Queue&& queue, WriteHere&& writeHere) {
    UnboundSyncWrites::Claim claim;
    auto queued = blocking([&] {
        claim = library->claimUnboundSyncTarget(journalID);
        return claim ? decltype(queue())() : queue();
    });
    if (!claim)
        return queued;
    // The days read before are not the journal's once this write is on disk, even within one tick
    // of the file system's clock.
    if (unboundRead && unboundRead->journalID == journalID)
        unboundRead.reset();
    writeHere(claim);
    return queued;
}

std::set<Uuid> LocalSourceProxy::applySyncedChanges(const std::vector<norvel::JournalSyncMutation>& mutations,
                                                    const Uuid& journalID) {
    std::set<Uuid> written;
    auto queued = applySynced(
        journalID, [&] { return library->queueSyncedChanges(mutations, journalID); },
        [&](const UnboundSyncWrites::Claim& claim) {
            written = JournalLibrary::applyUnboundSyncedChanges(library, claim, mutations);
        });
    if (!written.empty())
        return written;
    library->awaitSyncedWrite(queued.write);
    return std::move(queued.applied);
}

void LocalSourceProxy::applySyncedEntry(const JournalEntry& entry, const Uuid& journalID) {
    const std::uint64_t write = applySynced(
        journalID, [&] { return library->queueSyncedEntry(entry, journalID); },
        [&](const UnboundSyncWrites::Claim& claim) {
            JournalLibrary::applyUnboundSyncedEntry(library, claim, entry);
        });
    library->awaitSyncedWrite(write);
}

void LocalSourceProxy::removeSyncedEntry(const Uuid& entryID, const Uuid& journalID) {
    const std::uint64_t write = applySynced(
        journalID, [&] { return library->queueSyncedRemoval(entryID, journalID); },
        [&](const UnboundSyncWrites::Claim& claim) {
            JournalLibrary::removeUnboundSyncedEntry(library, claim, entryID);
        });
    library->awaitSyncedWrite(write);
}

std::string LocalSourceProxy::applySyncedJournalName(const std::string& name, const Uuid& journalID) {
    return blocking([&] { return library->applySyncedJournalName(name, journalID); });
}

std::set<std::string> LocalSourceProxy::syncedImageFilenames() {
    return onTarget([&](const Uuid& journalID) { return library->imageFilenamesFor(journalID); },
                    std::set<std::string>());
}

std::optional<std::string> LocalSourceProxy::syncedImageData(const std::string& filename) {
    return onTarget([&](const Uuid& journalID) { return library->imageDataFor(journalID, filename); },
                    std::optional<std::string>());
}

bool LocalSourceProxy::hasSyncedImage(const std::string& filename) {
    return onTarget([&](const Uuid& journalID) { return library->hasImageFor(journalID, filename); }, false);
}

// The folder is learnt in one crossing and read here, so the window's thread is not held while the
// pictures are looked for.
std::vector<std::string>
LocalSourceProxy::syncedImagesMissing(const std::vector<std::string_view>& filenames) {
    if (filenames.empty())
        return {};
    std::optional<norvel::JournalPaths> files;
    const std::optional<std::filesystem::path> folder = onTarget(
        [&](const Uuid& journalID) {
            files = library->filePaths();
            return std::optional<std::filesystem::path>(files->imagesDirectory(journalID));
        },
        std::optional<std::filesystem::path>());
    // Without a journal there is no picture to hold.
    if (!folder)
        return {filenames.begin(), filenames.end()};
    return norvel::imageFilesMissing(*folder, filenames);
}

void LocalSourceProxy::storeSyncedImage(const std::string& filename, std::string_view bytes,
                                        const Uuid& journalID) {
    blocking([&] { library->storeSyncedImage(filename, bytes, journalID); });
}

// Kept by the library for other threads to read: asked here, without a crossing.
bool LocalSourceProxy::syncTradingSnapshotEnabled() const {
    return library->syncTradingSnapshotEnabled();
}

// Every pass reads trading.json, and decoding a long history takes tens of milliseconds: the file
// is read and decoded here rather than on the library's thread, and when its bytes are those the
// last document was made of, that document is the answer. The file is only ever replaced whole, so
// a read sees one version.
std::optional<norvel::JournalTradingSnapshotDocument>
LocalSourceProxy::syncedTradingSnapshot(const Uuid& journalID) {
    const norvel::JournalPaths files = blocking([&] { return library->filePaths(); });
    const std::filesystem::path file = files.tradingJSON(journalID);
    std::optional<std::string> bytes = norvel::readFileBytes(file);
    if (!bytes)
        return std::nullopt;
    std::string hash = norvel::JournalSyncEncoding::contentHash(*bytes);
    if (tradingSnapshotSeen && tradingSnapshotSeen->document.journalID == journalID &&
        tradingSnapshotSeen->payloadHash == hash) {
        norvel::JournalTradingSnapshotDocument document = tradingSnapshotSeen->document;
        document.payload = std::move(*bytes);
        return document;
    }
    std::optional<norvel::JournalTradingSnapshotDocument> document =
        JournalLibrary::tradingSnapshotDocument(std::move(*bytes), journalID);
    tradingSnapshotSeen.reset();
    if (document) {
        std::string payload = std::move(document->payload);
        tradingSnapshotSeen = TradingSnapshotSeen{std::move(hash), *document};
        document->payload = std::move(payload);
    }
    return document;
}

void LocalSourceProxy::applySyncedTradingSnapshot(const norvel::JournalTradingSnapshotDocument& document,
                                                  const Uuid& journalID) {
    blocking([&] { library->applySyncedTradingSnapshot(document, journalID); });
}

void LocalSourceProxy::removeSyncedTradingSnapshot(const Uuid& journalID) {
    blocking([&] { library->removeSyncedTradingSnapshot(journalID); });
}

// The look and the write in one crossing, and one step of the library's: an import puts its file in
// place on the exchange thread, under the lock the library holds from the one to the other.
bool LocalSourceProxy::applySyncedTradingSnapshotIfUnchanged(const norvel::JournalTradingSnapshotDocument& document,
                                                             const Uuid& journalID,
                                                             const std::optional<std::string>& expected) {
    return blocking([&] { return library->applySyncedTradingSnapshotIfUnchanged(document, journalID, expected); });
}

bool LocalSourceProxy::removeSyncedTradingSnapshotIfUnchanged(const Uuid& journalID,
                                                              const std::optional<std::string>& expected) {
    return blocking([&] { return library->removeSyncedTradingSnapshotIfUnchanged(journalID, expected); });
}
