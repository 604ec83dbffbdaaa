#pragma once

#include "sync/JournalLocalSource.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvel::test {

// The local journals in memory. `activeJournal` is the synced journal; operations that take
// a journal id act on that journal, as the real source does for journals not on screen.
class InMemoryJournalLocalSource : public JournalLocalSource {
  public:
    struct Journal {
        std::string name;
        bool writable = true;
        std::map<Uuid, JournalEntry> entries;
        std::map<std::string, std::string> images; // file name -> bytes
        std::optional<JournalTradingSnapshotDocument> tradingSnapshot;
        // The days the trader deleted, with their content hash as they went, as the library keeps
        // them beside journal.json (without `deletedDaysFolder`).
        std::map<Uuid, std::string> deletedHashes;
    };

    // Adds (or replaces) a journal; the first one added becomes the synced journal.
    Journal& addJournal(const Uuid& id, std::string name);
    Journal& journal(const Uuid& id);
    Journal& active();
    // Stores an entry in the synced journal as a user edit would.
    void putEntry(const JournalEntry& entry);
    // Deletes a day as the trader does, keeping its hash.
    void deleteEntry(const Uuid& journalID, const Uuid& entryID);

    std::map<Uuid, Journal> journals;
    std::optional<Uuid> activeJournal;
    bool tradingSnapshotsEnabled = true;
    // Serves the days as texts, as the journal window's library does; off, as copies of the days,
    // as a journal read from its files for the pass.
    bool serveTexts = true;
    // When set, the days the trader deletes are noted in the library's own record of deleted days,
    // one for each journal in a folder named by its id here, written and read at `clock` (the system
    // clock when unset).
    std::optional<std::filesystem::path> deletedDaysFolder;
    std::function<TimePoint()> clock;

    // Runs at the start of every applySyncedChanges call: an edit racing the engine.
    std::function<void()> beforeApply;
    std::int32_t prepareForRemoteApplyCalls = 0;
    std::vector<std::vector<JournalSyncMutation>> appliedBatches; // every batch as received
    std::vector<JournalEntry> unconditionalWrites;                // every applySyncedEntry
    std::vector<std::vector<std::string>> imageQuestions;         // every syncedImagesMissing

    std::optional<Uuid> syncJournalID() const override;
    std::string syncJournalName() const override;
    bool syncIsWritable() const override;
    std::map<Uuid, JournalEntry> syncEntrySnapshots() override;
    std::optional<std::vector<EntryText>> syncEntryTexts() override;
    std::optional<JournalEntry> syncEntrySnapshot(const Uuid& entryID) override;
    std::map<Uuid, std::string> syncDeletedEntryHashes() override;
    void prepareForRemoteApply(const Uuid& entryID) override;
    std::set<Uuid> applySyncedChanges(const std::vector<JournalSyncMutation>& mutations,
                                      const Uuid& journalID) override;
    void applySyncedEntry(const JournalEntry& entry, const Uuid& journalID) override;
    void removeSyncedEntry(const Uuid& entryID, const Uuid& journalID) override;
    std::string applySyncedJournalName(const std::string& name, const Uuid& journalID) override;
    std::set<std::string> syncedImageFilenames() override;
    std::optional<std::string> syncedImageData(const std::string& filename) override;
    bool hasSyncedImage(const std::string& filename) override;
    std::vector<std::string> syncedImagesMissing(const std::vector<std::string_view>& filenames) override;
    void storeSyncedImage(const std::string& filename, std::string_view bytes,
                          const Uuid& journalID) override;
    bool syncTradingSnapshotEnabled() const override;
    std::optional<JournalTradingSnapshotDocument> syncedTradingSnapshot(const Uuid& journalID) override;
    void applySyncedTradingSnapshot(const JournalTradingSnapshotDocument& document,
                                    const Uuid& journalID) override;
    void removeSyncedTradingSnapshot(const Uuid& journalID) override;

  private:
    // As the library does, a day's text is encoded again only when the day changed: an unchanged
    // day is served the very same text as before.
    std::map<Uuid, std::pair<JournalEntry, std::shared_ptr<const std::string>>> textCache;
    const Journal* activeOrNull() const;
    Journal* writableJournal(const Uuid& id);
};

} // namespace norvel::test
