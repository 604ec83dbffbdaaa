#pragma once

#include "core/JournalModels.h"
#include "sync/JournalSyncState.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace norvel {

// The engine's memory on disk: "<journal id>-v2.json" per journal and "device-v2.json".
// A file that cannot be read loads as an empty state (the journal is then reconciled from
// scratch); a failed save leaves the previous file, says so on standard error and returns false.
class JournalSyncStateStore {
  public:
    // Makes the state folder before a write; true when it is there. By default the folder alone is
    // made unless it is there: a data folder gone with its drive is not made anew.
    using FolderMaker = std::function<bool(const std::filesystem::path& directory)>;

    explicit JournalSyncStateStore(std::filesystem::path directory, FolderMaker makeFolder = {});

    std::filesystem::path stateURL(const Uuid& journalID) const;
    std::filesystem::path deviceStateURL() const;

    bool stateExists(const Uuid& journalID) const;
    void clear(const Uuid& journalID) const;

    JournalSyncState load(const Uuid& journalID) const;
    // The same, with the ids ListedEntryIDs takes from its index (none when the state is empty).
    JournalSyncState load(const Uuid& journalID, std::vector<Uuid>* listedEntryIDs) const;
    bool save(const JournalSyncState& state, const Uuid& journalID) const;
    // The state only as its file holds it: none when there is no file, or one that cannot be read as
    // a state (where load would answer with the empty state).
    std::optional<JournalSyncState> loadIfReadable(const Uuid& journalID) const;

    JournalDeviceSyncState loadDeviceState() const;
    bool saveDeviceState(const JournalDeviceSyncState& state) const;

    // A journal state file's text as the JSON reader alone reads it (the empty state when it
    // cannot). load reads the large members without it where it is sure of them, and gives this
    // state for every text: the reference load is checked against.
    static JournalSyncState readWithJsonReader(std::string_view text);

  private:
    std::filesystem::path directory_;
    FolderMaker makeFolder_;
};

} // namespace norvel
