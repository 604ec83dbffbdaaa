#pragma once

#include "core/JournalModels.h"
#include "core/JournalSyncEncoding.h"
#include "sync/JournalSyncMutation.h"
#include "sync/JournalTradingSnapshotDocument.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// The local journals as the engine sees them. The synced journal is the one `syncJournalID`
// names; operations taking a journalID act on the journal so named, which need not be the
// one shown in the window.
class JournalLocalSource {
  public:
    // A day's text exactly as journal.json holds it (one level in, as JournalFileStore encodes
    // it), shared with the journal's own write cache rather than copied.
    struct EntryText {
        Uuid id;
        std::shared_ptr<const std::string> text;
    };

    virtual ~JournalLocalSource() = default;

    virtual std::optional<Uuid> syncJournalID() const = 0;
    virtual std::string syncJournalName() const = 0;
    virtual bool syncIsWritable() const = 0;
    virtual std::map<Uuid, JournalEntry> syncEntrySnapshots() = 0;
    // The synced journal's days as their texts, in any order: a pass then copies no day and
    // decodes only those it must reconcile. No value from a source that keeps no texts, whose
    // days the pass takes from syncEntrySnapshots.
    virtual std::optional<std::vector<EntryText>> syncEntryTexts() { return std::nullopt; }
    virtual std::optional<JournalEntry> syncEntrySnapshot(const Uuid& entryID) = 0;

    // What a pass asks first of `journalID`, the journal syncJournalID named: whether it may be
    // written and, only when it may, its name and its days' texts. `read` holds those two when the
    // source took them in the same look as the first, which a source whose calls cross threads makes
    // one crossing; without it the pass asks for them itself, where it always has.
    struct PassOpening {
        struct Read {
            std::string name;
            std::optional<std::vector<EntryText>> texts;
        };
        bool writable = false;
        std::optional<Read> read;
    };
    virtual PassOpening syncPassOpening(const Uuid& journalID) {
        (void)journalID;
        return {syncIsWritable(), std::nullopt};
    }
    // The content hash each day of the synced journal had when it was deleted on this computer,
    // as kept through a stop; none from a source that keeps no such record.
    virtual std::map<Uuid, std::string> syncDeletedEntryHashes() { return {}; }
    // Writes pending local edits so that the next snapshot reflects them.
    virtual void prepareForRemoteApply(const Uuid& entryID) = 0;
    // Applies, in order, the mutations whose hash precondition still holds and returns the
    // ids it changed; the engine commits its state for exactly those.
    virtual std::set<Uuid> applySyncedChanges(const std::vector<JournalSyncMutation>& mutations,
                                              const Uuid& journalID) = 0;
    // Unconditional; only a conflict resolved in favour of a version uses it.
    virtual void applySyncedEntry(const JournalEntry& entry, const Uuid& journalID) = 0;
    virtual void removeSyncedEntry(const Uuid& entryID, const Uuid& journalID) = 0;
    // Returns the name the journal has afterwards.
    virtual std::string applySyncedJournalName(const std::string& name, const Uuid& journalID) = 0;
    virtual std::set<std::string> syncedImageFilenames() = 0;
    virtual std::optional<std::string> syncedImageData(const std::string& filename) = 0;
    virtual bool hasSyncedImage(const std::string& filename) = 0;
    // Of the given names, those the synced journal holds no image file for, in their order: the
    // whole pass's question at once, which a source whose calls cross threads asks in one crossing.
    virtual std::vector<std::string> syncedImagesMissing(const std::vector<std::string_view>& filenames) {
        std::vector<std::string> missing;
        for (const std::string_view filename : filenames) {
            if (!hasSyncedImage(std::string(filename)))
                missing.emplace_back(filename);
        }
        return missing;
    }
    virtual void storeSyncedImage(const std::string& filename, std::string_view bytes,
                                  const Uuid& journalID) = 0;

    virtual bool syncTradingSnapshotEnabled() const { return true; }
    virtual std::optional<JournalTradingSnapshotDocument> syncedTradingSnapshot(const Uuid& journalID) {
        (void)journalID;
        return std::nullopt;
    }
    virtual void applySyncedTradingSnapshot(const JournalTradingSnapshotDocument& document,
                                            const Uuid& journalID) {
        (void)document;
        (void)journalID;
    }
    virtual void removeSyncedTradingSnapshot(const Uuid& journalID) { (void)journalID; }

    // The engine decides from the snapshot it read; these act only while the journal's snapshot
    // is still that one (`expected`: `tradingSnapshotHash` of what was read), so that an import
    // landing meanwhile is never replaced by an older snapshot. They return whether they acted; a
    // source may also decline while another writer has the file, and the next pass decides again.
    // A source whose calls cross threads makes each one a single crossing.
    virtual bool applySyncedTradingSnapshotIfUnchanged(const JournalTradingSnapshotDocument& document,
                                                       const Uuid& journalID,
                                                       const std::optional<std::string>& expected) {
        if (tradingSnapshotHash(syncedTradingSnapshot(journalID)) != expected)
            return false;
        applySyncedTradingSnapshot(document, journalID);
        return true;
    }
    virtual bool removeSyncedTradingSnapshotIfUnchanged(const Uuid& journalID,
                                                        const std::optional<std::string>& expected) {
        if (tradingSnapshotHash(syncedTradingSnapshot(journalID)) != expected)
            return false;
        removeSyncedTradingSnapshot(journalID);
        return true;
    }

    // The content hash of a snapshot's payload (trading.json's bytes), absent for none.
    static std::optional<std::string>
    tradingSnapshotHash(const std::optional<JournalTradingSnapshotDocument>& snapshot) {
        if (!snapshot)
            return std::nullopt;
        return JournalSyncEncoding::contentHash(snapshot->payload);
    }
};

} // namespace norvel
