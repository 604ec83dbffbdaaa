#pragma once

// A simulated device for engine tests: its own journals in memory, its own state directory
// and engine, and a fault-injecting view of a store that several devices may share.

#include "SyncTestFiles.h"
#include "support/FaultInjectingSyncBackend.h"
#include "support/InMemoryJournalLocalSource.h"
#include "sync/JournalSyncEngine.h"
#include "sync/JournalSyncLayout.h"
#include "sync/transport/FakeSyncBackend.h"

#include "core/JournalSyncEncoding.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvel::test {

// The in-memory source with one more race: an edit that lands while the engine looks at an
// entry again during a pass (after its snapshot, before the batch).
class ScriptedLocalSource : public InMemoryJournalLocalSource {
  public:
    std::function<void(const Uuid&)> onEntrySnapshot; // runs once, then clears itself

    std::optional<JournalEntry> syncEntrySnapshot(const Uuid& entryID) override {
        if (onEntrySnapshot) {
            auto action = std::move(onEntrySnapshot);
            onEntrySnapshot = nullptr;
            action(entryID);
        }
        return InMemoryJournalLocalSource::syncEntrySnapshot(entryID);
    }
};

// Runs a test's action right before a store call reaches the store: another device acting
// in the middle of this device's pass. Each action runs once.
class InterleavingSyncBackend : public JournalSyncBackend {
  public:
    explicit InterleavingSyncBackend(JournalSyncBackend& inner) : inner_(inner) {}

    std::function<void()> afterListing;
    // While set, a listing from a cursor has not caught up with the store: it reports nothing
    // new and hands the same cursor back.
    bool listingLags = false;
    std::function<void(const std::string&)> beforeUpload;
    std::function<void(const std::string&)> beforeDownload;
    std::function<void(const std::string&)> beforeDelete;

    bool isAuthorized() const override { return inner_.isAuthorized(); }
    std::optional<std::string> accountEmail() const override { return inner_.accountEmail(); }
    std::string authorize() override { return inner_.authorize(); }
    void signOut() override { inner_.signOut(); }
    RemoteChangeList listChanges(const std::optional<std::string>& cursor) override {
        if (listingLags && cursor)
            return RemoteChangeList{{}, *cursor};
        RemoteChangeList changes = inner_.listChanges(cursor);
        if (afterListing) {
            auto action = std::move(afterListing);
            afterListing = nullptr;
            action();
        }
        return changes;
    }
    RemoteFileData download(const std::string& path) override {
        fire(beforeDownload, path);
        return inner_.download(path);
    }
    std::string upload(const std::string& path, std::string_view data,
                       const std::optional<std::string>& parentRev) override {
        fire(beforeUpload, path);
        return inner_.upload(path, data, parentRev);
    }
    void deletePath(const std::string& path) override {
        fire(beforeDelete, path);
        inner_.deletePath(path);
    }

  private:
    static void fire(std::function<void(const std::string&)>& hook, const std::string& path) {
        if (hook) {
            auto action = std::move(hook);
            hook = nullptr;
            action(path);
        }
    }

    JournalSyncBackend& inner_;
};

inline TimePoint at(std::int64_t seconds) {
    return timeFromUnix(seconds);
}

// A whole second the given number of seconds before now: records this recent are not yet
// collected as old tombstones.
inline TimePoint recentlyAt(std::int64_t secondsAgo) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return TimePoint(now - std::chrono::seconds(secondsAgo));
}

inline JournalItem makeItem(const std::string& tag, const std::string& body, Uuid id = Uuid::generate()) {
    JournalItem item;
    item.id = id;
    item.tag = tag;
    item.body = body;
    return item;
}

// 2024-05-01 as the day; times count from there.
inline JournalEntry makeEntry(const Uuid& id, std::vector<JournalItem> items,
                              std::int64_t updatedOffset = 100, std::string title = {},
                              std::int64_t createdOffset = 0) {
    const std::int64_t day = 1714521600;
    JournalEntry entry;
    entry.id = id;
    entry.date = at(day);
    entry.title = std::move(title);
    entry.items = std::move(items);
    entry.createdAt = at(day + createdOffset);
    entry.updatedAt = at(day + updatedOffset);
    return entry;
}

inline std::string hashOf(const JournalEntry& entry) {
    return JournalSyncEncoding::contentHash(entry);
}

inline std::string bytesOf(const JournalEntry& entry) {
    return JournalSyncEncoding::canonicalData(entry);
}

class SyncDevice {
  public:
    SyncDevice(JournalSyncBackend& store, const Uuid& journalID, std::string deviceID = "device-a")
        : deviceID_(std::move(deviceID)), journalID_(journalID), interleave(store), backend(interleave) {
        source.addJournal(journalID, "Journal");
        restart();
    }

    // A new engine on the same state files, as after a restart of the program.
    void restart() {
        engine.reset();
        engine = std::make_unique<JournalSyncEngine>(backend, source, deviceID_,
                                                     JournalSyncStateStore(stateDir.path()));
    }

    void sync() { engine->syncOnce(); }
    JournalSyncStateStore store() const { return JournalSyncStateStore(stateDir.path()); }
    // Writes a state file the next engine (or the first pass of this one) picks up.
    void writeState(const JournalSyncState& state) const { store().save(state, journalID_); }

    std::map<Uuid, JournalEntry>& entries() { return source.journal(journalID_).entries; }
    const JournalSyncState& state() const { return engine->state(); }
    const Uuid& journalID() const { return journalID_; }
    std::string entryPath(const Uuid& entryID) const {
        return JournalSyncLayout::entryPath(journalID_, entryID);
    }
    std::string tombstonePath(const Uuid& entryID) const {
        return JournalSyncLayout::entryTombstonePath(journalID_, entryID);
    }

  private:
    std::string deviceID_;
    Uuid journalID_;

  public:
    TempDir stateDir;
    ScriptedLocalSource source;
    InterleavingSyncBackend interleave;
    FaultInjectingSyncBackend backend;
    std::unique_ptr<JournalSyncEngine> engine;
};

// Entries as the remote folder holds them.
inline std::optional<JournalEntry> remoteEntry(const FakeSyncBackend& store, const std::string& path) {
    const auto bytes = store.fileData(path);
    if (!bytes)
        return std::nullopt;
    return JournalSyncEncoding::decodeEntry(*bytes);
}

inline std::vector<std::string> pathsUnder(const FakeSyncBackend& store, const std::string& folder) {
    std::vector<std::string> paths;
    for (const std::string& path : store.allPaths()) {
        if (path.starts_with(folder))
            paths.push_back(path);
    }
    return paths;
}

} // namespace norvel::test
