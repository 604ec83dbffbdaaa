// Each journal's trading snapshot follows it as one document; the newest fetch time wins (in a journal
// kept for a deleted one, position by position), and a removal travels as a tombstone that wins over
// anything not newer than itself.
#include "sync/JournalSyncEngine.h"

#include "core/JournalSyncEncoding.h"
#include "sync/JournalSyncError.h"
#include "sync/JournalSyncLayout.h"
#include "sync/JournalTradingSnapshotTombstoneFile.h"

#include <algorithm>

namespace norvel {

namespace {

constexpr std::int32_t currentTradingSnapshotFormat = 1;

JournalSyncError invalidTradingSnapshot(const char* message) {
    return JournalSyncError(JournalSyncError::Kind::invalidTradingSnapshot, message);
}

} // namespace

void JournalSyncEngine::validateTradingSnapshot(const JournalTradingSnapshotDocument& document,
                                                const Uuid& journalID) {
    if (document.formatVersion > currentTradingSnapshotFormat)
        throw JournalSyncError(JournalSyncError::Kind::unsupportedTradingSnapshotFormat,
                               "Unsupported trading snapshot format");
    if (document.journalID != journalID)
        throw invalidTradingSnapshot("Trading snapshot journal ID mismatch");
}

void JournalSyncEngine::recordTradingSnapshotUpload(const std::string& bytes, const std::string& rev,
                                                    const JournalTradingSnapshotDocument& document,
                                                    const std::string& path) {
    edit().remoteFiles.insert_or_assign(path, RemoteFileRecord{rev, JournalSyncEncoding::contentHash(bytes)});
    edit().tradingSnapshotRev = rev;
    edit().tradingSnapshotFetchedAtMilliseconds = document.fetchedAtMilliseconds;
}

void JournalSyncEngine::deleteTradingSnapshotDocument(const std::string& path) {
    // Best effort; a document that could not be deleted stays in the index. Forgotten there, it
    // would never be listed again, and every later upload without a parent would meet it.
    try {
        backend_.deletePath(path);
        edit().remoteFiles.erase(path);
    } catch (...) {
    }
}

void JournalSyncEngine::flushPendingTradingSnapshotDeletions() {
    // With trading sync off, a queued removal would still delete another computer's snapshot:
    // it waits, kept, until the switch is on again.
    if (deviceState_.pendingTradingSnapshotDeletions.empty() || !source_.syncTradingSnapshotEnabled())
        return;
    std::vector<JournalTradingSnapshotTombstone> kept;
    for (const JournalTradingSnapshotTombstone& pending : deviceState_.pendingTradingSnapshotDeletions) {
        try {
            const std::string bytes = encodeTradingSnapshotTombstone(pending);
            const std::string tombstonePath =
                JournalSyncLayout::tradingSnapshotTombstonePath(pending.journalID);
            std::optional<std::string> parent;
            if (const auto it = state_.remoteFiles.find(tombstonePath); it != state_.remoteFiles.end())
                parent = it->second.rev;
            const std::string rev = backend_.upload(tombstonePath, bytes, parent);
            const std::string documentPath = JournalSyncLayout::tradingSnapshotPath(pending.journalID);
            deleteTradingSnapshotDocument(documentPath);
            edit().remoteFiles.insert_or_assign(
                tombstonePath, RemoteFileRecord{rev, JournalSyncEncoding::contentHash(bytes)});
            if (loadedJournalID_ && *loadedJournalID_ == pending.journalID) {
                edit().tradingSnapshotRev.reset();
                edit().tradingSnapshotFetchedAtMilliseconds.reset();
                edit().tradingSnapshotTombstoneRev = rev;
                edit().tradingSnapshotDeletedAtMilliseconds = pending.deletedAtMilliseconds;
            }
        } catch (...) {
            kept.push_back(pending);
        }
    }
    deviceState_.pendingTradingSnapshotDeletions = std::move(kept);
    saveDeviceStateAndPublish();
}

void JournalSyncEngine::reconcileTradingSnapshot(const Uuid& journalID) {
    if (!source_.syncTradingSnapshotEnabled())
        return;
    const auto& pendingRemovals = deviceState_.pendingTradingSnapshotDeletions;
    if (std::any_of(
            pendingRemovals.begin(), pendingRemovals.end(),
            [&](const JournalTradingSnapshotTombstone& pending) { return pending.journalID == journalID; }))
        return; // the removal is published first
    requireJournal(journalID);
    const std::optional<JournalTradingSnapshotDocument> local = source_.syncedTradingSnapshot(journalID);
    // Every local change below is made only while trading.json is still what was read here.
    const std::optional<std::string> localHash = JournalLocalSource::tradingSnapshotHash(local);
    const std::string documentPath = JournalSyncLayout::tradingSnapshotPath(journalID);
    const std::string tombstonePath = JournalSyncLayout::tradingSnapshotTombstonePath(journalID);

    const auto upload = [&](const JournalTradingSnapshotDocument& document,
                            const std::optional<std::string>& parent) {
        validateTradingSnapshot(document, journalID);
        const std::string bytes = encodeTradingSnapshotDocument(document);
        const std::string rev = backend_.upload(documentPath, bytes, parent);
        requireJournal(journalID);
        recordTradingSnapshotUpload(bytes, rev, document, documentPath);
    };
    const auto download = [&](const RemoteFileRecord& indexed) {
        RemoteFileData data = backend_.download(documentPath);
        std::optional<JournalTradingSnapshotDocument> remote = decodeTradingSnapshotDocument(data.data);
        if (!remote)
            throw invalidTradingSnapshot("Failed to decode trading snapshot document");
        validateTradingSnapshot(*remote, journalID);
        requireJournal(journalID);
        if (data.rev.empty())
            data.rev = indexed.rev;
        return std::make_pair(std::move(*remote), std::move(data.rev));
    };
    // Most passes find nothing to forget: the state is then left alone.
    const auto forgetDocument = [&] {
        if (state_.tradingSnapshotRev || state_.tradingSnapshotFetchedAtMilliseconds) {
            edit().tradingSnapshotRev.reset();
            edit().tradingSnapshotFetchedAtMilliseconds.reset();
        }
    };
    const auto apply = [&](const JournalTradingSnapshotDocument& remote, const std::string& rev) {
        // Not applied: a newer import landed meanwhile; the next pass decides with it.
        if (!source_.applySyncedTradingSnapshotIfUnchanged(remote, journalID, localHash))
            return;
        edit().tradingSnapshotRev = rev;
        edit().tradingSnapshotFetchedAtMilliseconds = remote.fetchedAtMilliseconds;
    };

    if (const auto it = state_.remoteFiles.find(tombstonePath); it != state_.remoteFiles.end()) {
        std::int64_t deletedAt = 0;
        if (state_.tradingSnapshotTombstoneRev == it->second.rev &&
            state_.tradingSnapshotDeletedAtMilliseconds) {
            deletedAt = *state_.tradingSnapshotDeletedAtMilliseconds;
        } else {
            const RemoteFileData data = backend_.download(tombstonePath);
            const RemoteTradingSnapshotTombstone tombstone = decodeTradingSnapshotTombstone(data.data);
            if (!tombstone.journalID || *tombstone.journalID != journalID)
                throw invalidTradingSnapshot("Trading snapshot tombstone journalID mismatch");
            edit().tradingSnapshotTombstoneRev = data.rev;
            deletedAt = tombstone.deletedAtMilliseconds;
            edit().tradingSnapshotDeletedAtMilliseconds = deletedAt;
        }
        if (!local || deletedAt >= local->fetchedAtMilliseconds) {
            // A tie removes; an import landed meanwhile is newer, and the next pass decides.
            if (!source_.removeSyncedTradingSnapshotIfUnchanged(journalID, localHash))
                return;
            if (state_.remoteFiles.contains(documentPath))
                deleteTradingSnapshotDocument(documentPath);
            forgetDocument();
            return;
        }
        // The local snapshot is newer than its removal elsewhere.
        backend_.deletePath(tombstonePath);
        edit().remoteFiles.erase(tombstonePath);
        edit().tradingSnapshotTombstoneRev.reset();
        edit().tradingSnapshotDeletedAtMilliseconds.reset();
    }

    const auto indexed = state_.remoteFiles.find(documentPath);
    if (indexed == state_.remoteFiles.end()) {
        forgetDocument();
        if (local)
            upload(*local, std::nullopt);
        return;
    }
    const RemoteFileRecord record = indexed->second;

    // In a journal kept for a deleted one, each keeper brings the positions it fetched that no deleter
    // held: every one of them stays, whichever fetch is newer.
    const std::optional<Uuid> keptFor = local ? journalKeptFor(journalID) : std::nullopt;
    const auto join = [&](const JournalTradingSnapshotDocument& remote, const std::string& rev) {
        const std::optional<JournalTradingSnapshotDocument> joined =
            joinedKeptTradingSnapshot(*local, remote, positionsDeletersHeld(*keptFor));
        if (!joined || joined->payload == remote.payload) {
            apply(remote, rev);
        } else if (joined->payload == local->payload) {
            upload(*local, rev);
        } else if (source_.applySyncedTradingSnapshotIfUnchanged(*joined, journalID, localHash)) {
            upload(*joined, rev);
        }
    };

    if (!state_.tradingSnapshotRev || *state_.tradingSnapshotRev != record.rev) {
        const auto [remote, rev] = download(record);
        if (keptFor)
            join(remote, rev);
        else if (local && remote.fetchedAtMilliseconds < local->fetchedAtMilliseconds)
            upload(*local, rev);
        else
            apply(remote, rev); // a tie goes to the remote document
        return;
    }

    const std::optional<std::int64_t>& synced = state_.tradingSnapshotFetchedAtMilliseconds;
    if (local && (!synced || *synced < local->fetchedAtMilliseconds) && !keptFor) {
        upload(*local, record.rev);
        return;
    }
    if (local && synced && *synced == local->fetchedAtMilliseconds)
        return;
    const auto [remote, rev] = download(record);
    if (keptFor)
        join(remote, rev);
    else
        apply(remote, rev);
}

} // namespace norvel
